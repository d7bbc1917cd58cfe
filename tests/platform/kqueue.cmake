zuno_add_test(NAME test_kqueue
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/KQueueTest.cpp
  LIBS platform_kqueue
  LABELS threaded)
