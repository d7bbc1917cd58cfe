# Format descriptions from H.264 and HEVC parameter sets (sequence parameter set
# parsing, decoder configuration records).
zuno_add_fuzzer(NAME fuzz_media_parameter_sets
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaFuzzer.cpp
  LIBS platform_media)
