# Loopback ring and one driver IO cycle, against a copy of the same bytes.
if(TARGET ZunoAudio_core)
  zuno_add_bench(NAME bench_zunoaudio
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZunoAudioBench.cpp
    LIBS ZunoAudio_core)
endif()
