# Decoder parsers under libFuzzer: the parameter-set finders and start-code
# rewrites, and the placeholder animation decoder. Seeds in corpus/decoder_*.
zuno_add_fuzzer(NAME fuzz_decoder_bitstream
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecoderBitstreamFuzzer.cpp
  LIBS decoder)
zuno_add_fuzzer(NAME fuzz_decoder_animation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecoderAnimationFuzzer.cpp
  LIBS decoder)
