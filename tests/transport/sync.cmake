zuno_add_test(NAME test_sync_packets
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SyncPacketsTest.cpp
  LIBS transport)
zuno_add_test(NAME test_sync_manager
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/SynchroPacketsManagerTest.cpp
  LIBS transport peer_cmrp tests_common
  LABELS threaded)
