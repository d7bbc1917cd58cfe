# XPC message decoding from datagrams with descriptors.
if(TARGET platform_xpc)
  zuno_add_fuzzer(NAME fuzz_xpc
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/XpcDecodeFuzzer.cpp
    LIBS platform_xpc)
endif()
