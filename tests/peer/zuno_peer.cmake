# The simulated camera as a program: media sender and clock-sync responder.
add_executable(zuno-peer ${CMAKE_CURRENT_LIST_DIR}/ZunoPeerMain.cpp)
target_link_libraries(zuno-peer PRIVATE peer_zvtp peer_cmrp tests_common)
