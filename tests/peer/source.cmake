# The simulated source as a program: control server, announcement, and media
# sessions with pictures and sound encoded at start.
add_library(peer_streams STATIC ${CMAKE_CURRENT_LIST_DIR}/EncodedStreams.cpp)
target_link_libraries(peer_streams PUBLIC media_test_streams)

# Its TXT record and the commands that change it.
add_library(peer_source_txt STATIC ${CMAKE_CURRENT_LIST_DIR}/SourceTxt.cpp)

add_executable(zuno-source
  ${CMAKE_CURRENT_LIST_DIR}/ZunoSourceMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SourceMedia.cpp)
target_link_libraries(zuno-source PRIVATE peer_streams peer_cman peer_zvtp peer_cmrp peer_mdns_avahi peer_source_txt
  tests_common)

zuno_add_test(NAME zuno_source_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZunoSourceTest.cpp
  LIBS bonjour program_run peer_source_txt tests_common
  LABELS threaded)
target_compile_definitions(zuno_source_test PRIVATE ZUNO_SOURCE_PATH="$<TARGET_FILE:zuno-source>")
add_dependencies(zuno_source_test zuno-source)
