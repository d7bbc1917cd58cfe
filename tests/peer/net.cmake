# Loopback UDP socket, host clock and seeded draws shared by the camera's roles.
add_library(peer_net STATIC ${CMAKE_CURRENT_LIST_DIR}/LoopbackSocket.cpp)
target_link_libraries(peer_net PUBLIC Threads::Threads)
