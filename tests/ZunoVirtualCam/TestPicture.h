#pragma once
// The pictures the test application sends: 1080p '420f' whose bytes follow from
// the picture's number, which its first eight luma bytes carry.
#include <cstdint>
#include <vector>

#include "platform/media/CoreMediaExtras.h"

namespace daltest {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Fills the pixel buffer's planes for picture `index`.
void FillPicture(CVPixelBufferRef pixels, uint64_t index);
// The packed planes (luma rows, then Cb/Cr rows) of picture `index`, as camera-user writes them.
std::vector<uint8_t> PackedPicture(uint64_t index);
// The picture number packed planes carry.
uint64_t PictureIndex(const std::vector<uint8_t>& planes);

}  // namespace daltest
