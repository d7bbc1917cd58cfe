// Any bytes as an animation file: decoding a few frame numbers into a picture of
// at most 128 x 128 never reads or writes outside the file or the picture.
#include <vector>

#include "decoder/Animation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kSide = 128;
  static std::vector<uint8_t> picture(kSide * kSide * 2);
  for (uint32_t frame : {0u, 1u, 0xFFFFFFFFu})
    AnimationDecodeFrame(picture.data(), picture.size(), kSide * 2, frame, data, size);
  std::vector<uint8_t> luma(kSide * kSide), chroma(kSide * kSide / 2);
  AnimationFrameToBiPlanar(picture.data(), kSide * 2, luma.data(), kSide, chroma.data(), kSide, kSide, kSide);
  return 0;
}
