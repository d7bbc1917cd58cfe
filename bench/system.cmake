# The whole system in network namespaces, both camera sides: glass-to-glass
# latency to a camera user at two latency settings, CPU per picture against
# ffmpeg and against a paced libavcodec beside the system, and the pictures
# that arrive under CPU contention.
zuno_add_bench(NAME bench_system
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/system/SystemLatencyBench.cpp ${CMAKE_CURRENT_LIST_DIR}/system/ProcessCpu.cpp
    ${CMAKE_CURRENT_LIST_DIR}/system/PacedDecode.cpp
  LIBS system_run peer_streams camera_user_frames media_test_streams tests_common)
