# Property-list values from untrusted bytes: keyed archives, commands, messages.
zuno_add_fuzzer(NAME fuzz_cf_decode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CfDecodeFuzzer.cpp
  LIBS Utils)
