# ZVTP: the message parser and the receive logic (reassembly, resend tracking,
# output pass, control datagrams) fed datagrams without sockets.
zuno_add_fuzzer(NAME fuzz_zvtp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZvtpFuzzer.cpp
  LIBS transport)
