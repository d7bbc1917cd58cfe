# Clock-sync replies: datagram handling of the poller (cut, short, empty, no
# camera time) and the matching with outstanding requests by round trip.
zuno_add_fuzzer(NAME fuzz_cmrp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CmrpFuzzer.cpp
  LIBS transport)
