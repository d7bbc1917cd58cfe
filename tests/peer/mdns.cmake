# Announcement of the simulated source by mDNS, through avahi-daemon (entry groups)
# or python3-zeroconf, and the network namespaces the discovery tests run in.
pkg_check_modules(PEER_AVAHI REQUIRED IMPORTED_TARGET avahi-client)

add_library(peer_mdns_avahi STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mdns_service.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mdns_avahi.cpp)
target_link_libraries(peer_mdns_avahi PUBLIC PkgConfig::PEER_AVAHI Threads::Threads)

add_executable(zuno_peer_mdns ${CMAKE_CURRENT_LIST_DIR}/mdns_announce_main.cpp)
target_link_libraries(zuno_peer_mdns PRIVATE peer_mdns_avahi)

add_library(peer_mdns STATIC
  ${CMAKE_CURRENT_LIST_DIR}/mdns_network.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mdns_announcer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LineReader.cpp)
target_link_libraries(peer_mdns PUBLIC peer_mdns_avahi PRIVATE tests_common)
target_compile_definitions(peer_mdns PRIVATE
  ZUNO_PEER_MDNS_PROGRAM="$<TARGET_FILE:zuno_peer_mdns>"
  ZUNO_PEER_MDNS_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/mdns_announce.py")
add_dependencies(peer_mdns zuno_peer_mdns)
# Every program that runs avahi-client against the test daemons gets the
# suppressions, once: a library between them takes no copy.
target_sources(peer_mdns INTERFACE
  "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${CMAKE_CURRENT_LIST_DIR}/mdns_tsan_suppressions.cpp>")
