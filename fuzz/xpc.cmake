# XPC message decoding from datagrams with descriptors.
zuno_add_fuzzer(NAME fuzz_xpc
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/XpcDecodeFuzzer.cpp
  LIBS platform_xpc)
