# The open-source components the application links, as "name|Debian package
# whose copyright file holds the licences|home page". Shared by the build,
# which regenerates the page when a copyright file changes, and the page's script.
set(ZUNO_LICENSED_COMPONENTS
  "Qt 5 (Core, Gui, Widgets, Network)|qtbase5-dev|https://www.qt.io/"
  "FFmpeg (libavcodec, libavutil, libswscale)|libavcodec-dev|https://ffmpeg.org/"
  "OpenSSL|libssl-dev|https://www.openssl.org/"
  "Avahi (avahi-client)|libavahi-client-dev|https://avahi.org/"
  "RapidJSON|rapidjson-dev|https://rapidjson.org/"
  "zlib|zlib1g-dev|https://zlib.net/")

function(zuno_copyright_file package out)
  set(file /usr/share/doc/${package}/copyright)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: the package ${package} must be installed")
  endif()
  set(${out} ${file} PARENT_SCOPE)
endfunction()
