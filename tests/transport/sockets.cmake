zuno_add_test(NAME test_sockets
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SocketsTest.cpp
  LIBS transport)
