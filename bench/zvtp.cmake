# ZVTP reassembly throughput against a plain copy of the same bytes.
zuno_add_bench(NAME bench_zvtp
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZvtpBench.cpp
  LIBS transport)
