# Writes the open-source licence page: cmake -DOUTPUT=<file> -P LicensePage.cmake
# Each component's licence texts are its Debian package's copyright file.
include(${CMAKE_CURRENT_LIST_DIR}/LicensedComponents.cmake)

function(html_escaped text out)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(index "")
set(sections "")
set(number 0)
foreach(entry IN LISTS ZUNO_LICENSED_COMPONENTS)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 package)
  list(GET entry 2 home)
  zuno_copyright_file(${package} file)
  file(READ ${file} text)
  html_escaped("${text}" text)
  math(EXPR number "${number} + 1")
  string(APPEND index "<li><a href=\"#c${number}\">${name}</a></li>\n")
  string(APPEND sections "<h2><a name=\"c${number}\"></a>${name}</h2>\n"
    "<p><a href=\"${home}\">${home}</a>, as packaged by Debian (${package}):</p>\n<pre>${text}</pre>\n")
endforeach()

file(WRITE ${OUTPUT} "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Open Source Licenses</title></head>\n<body>\n"
  "<h1>Open Source Licenses</h1>\n<p>Zuno Wireless Webcam uses these open-source components:</p>\n<ul>\n${index}</ul>\n"
  "${sections}</body></html>\n")
