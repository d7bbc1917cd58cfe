# TLS "CMAN" control server of the simulated camera, one per source kind.
find_package(OpenSSL REQUIRED)
set(CMAKE_AUTOMOC ON)
add_library(peer_cman STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cman_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cman_server.h
  ${CMAKE_CURRENT_LIST_DIR}/cman_cert.cpp)
target_link_libraries(peer_cman PUBLIC Qt5::Core Qt5::Network OpenSSL::Crypto)
set(CMAKE_AUTOMOC OFF)
