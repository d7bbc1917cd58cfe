# Loopback ring, one driver IO cycle and one client ring cycle, against a copy of the same bytes.
zuno_add_bench(NAME bench_zunoaudio
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZunoAudioBench.cpp
  LIBS ZunoAudio_core platform_coreaudio_protocol)
