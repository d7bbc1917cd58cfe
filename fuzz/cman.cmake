# Control channel input: CMAN splitting with the reader's carry-over, and received
# messages through GetJsonCommanCode and the worker's dispatch. Seeds in corpus/cman_*.
zuno_add_fuzzer(NAME fuzz_cman_splitter
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CmanSplitterFuzzer.cpp
  LIBS cameraman applog)
zuno_add_fuzzer(NAME fuzz_cman_dispatch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CmanDispatchFuzzer.cpp
  LIBS cameraman applog)
