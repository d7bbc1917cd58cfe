# The simulated source as a program: control server, announcement, and media
# sessions with pictures and sound encoded at start.
add_library(peer_streams STATIC ${CMAKE_CURRENT_LIST_DIR}/EncodedStreams.cpp)
target_link_libraries(peer_streams PUBLIC media_test_streams)

add_executable(zuno-source
  ${CMAKE_CURRENT_LIST_DIR}/ZunoSourceMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SourceMedia.cpp)
target_link_libraries(zuno-source PRIVATE peer_streams peer_cman peer_zvtp peer_cmrp peer_mdns_avahi tests_common)
