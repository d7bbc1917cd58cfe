#pragma once
// Our placeholder animation: the pictures (a small figure circling the centre on
// video-range black) and the encoder that writes them in the tile-coded file the
// application decodes.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace animation {

constexpr uint32_t kAnimationFrames = 239;  // about 8 s at 29.97 frames a second
constexpr uint32_t kBlackPair = 0x80108010;  // Y0 16, Cb 128, Y1 16, Cr 128

// Picture `frame` of `frameCount` at 2 bytes a pixel (Y0 Cb Y1 Cr), rows 2 x width apart.
std::vector<uint8_t> RenderAnimationFrame(uint32_t width, uint32_t height, uint32_t frame, uint32_t frameCount);

// The whole file for pictures of width x height (rows 2 x width apart).
std::vector<uint8_t> EncodeAnimation(uint32_t width, uint32_t height, const std::vector<std::vector<uint8_t>>& pictures);

}  // namespace animation
