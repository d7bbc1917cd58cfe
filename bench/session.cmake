# Glass-to-glass latency of a stream session against the simulated camera.
zuno_add_bench(NAME bench_session
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session/SessionLatencyBench.cpp
  LIBS session_test_camera)
