#pragma once
// Limited (video) range to full range for 8-bit 4:2:0 pictures, fused with the
// interleaving of the chroma planes into '420f' order. libswscale converts
// ranges only through its general scaler, which costs as much as decoding; these
// loops use the processor's vector units (16-bit fixed point, within one step of
// exact rounding; every path gives the same values).
#include <cstddef>
#include <cstdint>

namespace vt {

// Luma 16..235 to 0..255 (values outside are clamped first).
void ExpandLuma(const uint8_t* src, uint8_t* dst, size_t count);
// Chroma 16..240 to 0..255 around 128.
void ExpandChroma(const uint8_t* src, uint8_t* dst, size_t count);
// dst[2i] = cb[i], dst[2i + 1] = cr[i], expanded to full range when asked.
void InterleaveChroma(const uint8_t* cb, const uint8_t* cr, uint8_t* dst, size_t count, bool expand);

}  // namespace vt
