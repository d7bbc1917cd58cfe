#include "platform/videotoolbox/RangeExpand.h"

namespace vt {
namespace {

// (clamp(y, 16, 235) - 16) x 298/256, rounded: at most 219 x 298 + 128 < 65536.
inline uint8_t Luma(uint8_t y) {
  const uint16_t v = static_cast<uint16_t>((y < 16 ? 16 : y > 235 ? 235 : y) - 16);
  return static_cast<uint8_t>((v * 298u + 128u) >> 8);
}

// (clamp(c, 16, 240) - 16) x 291/256 + 1/2 keeps 128 at 128: at most 224 x 291 + 256 < 65536.
inline uint8_t Chroma(uint8_t c) {
  const uint16_t v = static_cast<uint16_t>((c < 16 ? 16 : c > 240 ? 240 : c) - 16);
  return static_cast<uint8_t>((v * 291u + 256u) >> 8);
}

}  // namespace

void ExpandLuma(const uint8_t* src, uint8_t* dst, size_t count) {
  for (size_t i = 0; i < count; ++i) dst[i] = Luma(src[i]);
}

void ExpandChroma(const uint8_t* src, uint8_t* dst, size_t count) {
  for (size_t i = 0; i < count; ++i) dst[i] = Chroma(src[i]);
}

void InterleaveChroma(const uint8_t* cb, const uint8_t* cr, uint8_t* dst, size_t count, bool expand) {
  if (expand) {
    for (size_t i = 0; i < count; ++i) {
      dst[2 * i] = Chroma(cb[i]);
      dst[2 * i + 1] = Chroma(cr[i]);
    }
  } else {
    for (size_t i = 0; i < count; ++i) {
      dst[2 * i] = cb[i];
      dst[2 * i + 1] = cr[i];
    }
  }
}

}  // namespace vt
