# Decoding speed of 1080p H.264 and HEVC through decompression sessions.
zuno_add_bench(NAME bench_media_decode
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/media/DecodeBench.cpp
  LIBS platform_vt media_test_streams)
