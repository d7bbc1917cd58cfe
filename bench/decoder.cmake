# The decoders end to end (queue, thread, start-code rewrite, session) at 1080p,
# and one tick of the placeholder animation at 1080p.
zuno_add_bench(NAME bench_decoder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoder/DecoderBench.cpp
  LIBS decoder animation_encoder media_test_streams)
