# TXT records: item access and the service-record update of each source kind.
zuno_add_fuzzer(NAME fuzz_txt
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TxtFuzzer.cpp
  LIBS bonjour)
