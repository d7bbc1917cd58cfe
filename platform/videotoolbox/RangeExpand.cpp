#include "platform/videotoolbox/RangeExpand.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vt {
namespace {

// (clamp(v, 16, hi) - 16) x k + r, then >> 8: all in 16 bits, since
// 219 x 298 + 128 and 224 x 291 + 256 stay below 65536.
struct SScale {
  uint8_t hi;
  uint16_t k, r;
};
constexpr SScale kLuma = {235, 298, 128};    // 0..219 -> 0..255
constexpr SScale kChroma = {240, 291, 256};  // 0..224 -> 0..255, 112 -> 128

inline uint8_t Scale(uint8_t v, const SScale& s) {
  const uint8_t c = static_cast<uint8_t>((v < 16 ? 16 : v > s.hi ? s.hi : v) - 16);
  return static_cast<uint8_t>(static_cast<uint16_t>(c * s.k + s.r) >> 8);
}

#if defined(__SSE2__)
// Sixteen values at once, the same arithmetic.
inline __m128i Scale16(__m128i v, const SScale& s) {
  const __m128i zero = _mm_setzero_si128(), k = _mm_set1_epi16(static_cast<short>(s.k)),
                r = _mm_set1_epi16(static_cast<short>(s.r));
  v = _mm_subs_epu8(_mm_min_epu8(v, _mm_set1_epi8(static_cast<char>(s.hi))), _mm_set1_epi8(16));
  const __m128i a = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), k), r), 8);
  const __m128i b = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), k), r), 8);
  return _mm_packus_epi16(a, b);
}

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#endif

void ScaleRun(const uint8_t* src, uint8_t* dst, size_t count, const SScale& s) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= count; i += 16) Store(dst + i, Scale16(Load(src + i), s));
#endif
  for (; i < count; ++i) dst[i] = Scale(src[i], s);
}

}  // namespace

void ExpandLuma(const uint8_t* src, uint8_t* dst, size_t count) { ScaleRun(src, dst, count, kLuma); }

void ExpandChroma(const uint8_t* src, uint8_t* dst, size_t count) { ScaleRun(src, dst, count, kChroma); }

void InterleaveChroma(const uint8_t* cb, const uint8_t* cr, uint8_t* dst, size_t count, bool expand) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= count; i += 16) {
    __m128i b = Load(cb + i), r = Load(cr + i);
    if (expand) {
      b = Scale16(b, kChroma);
      r = Scale16(r, kChroma);
    }
    Store(dst + 2 * i, _mm_unpacklo_epi8(b, r));
    Store(dst + 2 * i + 16, _mm_unpackhi_epi8(b, r));
  }
#endif
  for (; i < count; ++i) {
    dst[2 * i] = expand ? Scale(cb[i], kChroma) : cb[i];
    dst[2 * i + 1] = expand ? Scale(cr[i], kChroma) : cr[i];
  }
}

}  // namespace vt
