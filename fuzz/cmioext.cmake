# The camera-extension runtime's decoding of commands and socket messages.
zuno_add_fuzzer(NAME fuzz_cmioext
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CmioextFuzzer.cpp
  LIBS ZunoVirtualWebcam_sources platform_cmioext_wire)
