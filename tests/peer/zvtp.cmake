# ZVTP media sender of the simulated camera, and the frame line both the camera
# program and the probe print.
find_package(ZLIB REQUIRED)
add_library(peer_zvtp STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ZvtpSender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FrameLine.cpp)
target_link_libraries(peer_zvtp PUBLIC peer_net ZLIB::ZLIB)

zuno_add_test(NAME peer_zvtp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZvtpSenderTest.cpp
  LIBS peer_zvtp tests_common
  LABELS threaded)
