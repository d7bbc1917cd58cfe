#include "platform/videotoolbox/RangeExpand.h"

#if defined(__x86_64__)
#include <immintrin.h>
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

#if defined(__x86_64__)
// The same arithmetic on 16 values at once (every x86-64 has SSE2), and on 32
// where the processor has AVX2: the 16-bit multiplies bound the loop, not the
// memory, so the wider registers halve the time of a picture. Unpacking and
// packing both work within 128-bit lanes, so the 32 values keep their order.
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

__attribute__((target("avx2"))) inline __m256i Scale32(__m256i v, const SScale& s) {
  const __m256i zero = _mm256_setzero_si256(), k = _mm256_set1_epi16(static_cast<short>(s.k)),
                r = _mm256_set1_epi16(static_cast<short>(s.r));
  v = _mm256_subs_epu8(_mm256_min_epu8(v, _mm256_set1_epi8(static_cast<char>(s.hi))), _mm256_set1_epi8(16));
  const __m256i a =
      _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(v, zero), k), r), 8);
  const __m256i b =
      _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(v, zero), k), r), 8);
  return _mm256_packus_epi16(a, b);
}

__attribute__((target("avx2"))) inline __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target("avx2"))) inline void Store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// The AVX2 loops, for callers that checked HasAvx2: each returns how many
// values it took (whole 32s).
__attribute__((target("avx2"))) size_t ScaleRun32(const uint8_t* src, uint8_t* dst, size_t count, const SScale& s) {
  size_t i = 0;
  for (; i + 32 <= count; i += 32) Store32(dst + i, Scale32(Load32(src + i), s));
  return i;
}

__attribute__((target("avx2"))) size_t Interleave32(const uint8_t* cb, const uint8_t* cr, uint8_t* dst, size_t count,
                                                    bool expand) {
  size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i b = Load32(cb + i), r = Load32(cr + i);
    if (expand) {
      b = Scale32(b, kChroma);
      r = Scale32(r, kChroma);
    }
    // In-lane unpacking gives pairs 0-7 and 16-23 (low), 8-15 and 24-31 (high).
    const __m256i low = _mm256_unpacklo_epi8(b, r), high = _mm256_unpackhi_epi8(b, r);
    Store32(dst + 2 * i, _mm256_permute2x128_si256(low, high, 0x20));
    Store32(dst + 2 * i + 32, _mm256_permute2x128_si256(low, high, 0x31));
  }
  return i;
}

bool HasAvx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has;
}
#endif

void ScaleRun(const uint8_t* src, uint8_t* dst, size_t count, const SScale& s) {
  size_t i = 0;
#if defined(__x86_64__)
  if (HasAvx2()) i = ScaleRun32(src, dst, count, s);
  for (; i + 16 <= count; i += 16) Store(dst + i, Scale16(Load(src + i), s));
#endif
  for (; i < count; ++i) dst[i] = Scale(src[i], s);
}

}  // namespace

void ExpandLuma(const uint8_t* src, uint8_t* dst, size_t count) { ScaleRun(src, dst, count, kLuma); }

void ExpandChroma(const uint8_t* src, uint8_t* dst, size_t count) { ScaleRun(src, dst, count, kChroma); }

void InterleaveChroma(const uint8_t* cb, const uint8_t* cr, uint8_t* dst, size_t count, bool expand) {
  size_t i = 0;
#if defined(__x86_64__)
  if (HasAvx2()) i = Interleave32(cb, cr, dst, count, expand);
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
