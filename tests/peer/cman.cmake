# TLS "CMAN" control server of the simulated camera, one per source kind.
find_package(OpenSSL REQUIRED)
add_library(peer_cman STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cman_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cman_server.h
  ${CMAKE_CURRENT_LIST_DIR}/cman_cert.cpp)
set_target_properties(peer_cman PROPERTIES AUTOMOC ON)
target_link_libraries(peer_cman PUBLIC Qt5::Core Qt5::Network OpenSSL::Crypto)
