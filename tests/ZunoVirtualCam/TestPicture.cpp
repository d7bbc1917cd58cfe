/*
 * Builds test pictures whose bytes follow from a picture number and row, with the number itself in
 * the first eight luma bytes. FillPicture writes them into a two-plane pixel buffer, PackedPicture
 * builds the same rows as one vector, and PictureIndex reads the number back.
 */
#include "tests/ZunoVirtualCam/TestPicture.h"

#include <cstring>

namespace daltest {
namespace {

// Byte values wrap modulo 256; for example, picture 2, row 3 gives luma 17 and chroma 21.
uint8_t LumaByte(uint64_t index, size_t row) { return static_cast<uint8_t>(index * 7 + row); }
uint8_t ChromaByte(uint64_t index, size_t row) { return static_cast<uint8_t>(index * 3 + row * 5); }

}  // namespace

void FillPicture(CVPixelBufferRef pixels, uint64_t index) {
  CVPixelBufferLockBaseAddress(pixels, 0);
  for (size_t plane = 0; plane < 2; ++plane) {
    auto* base = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pixels, plane));
    const size_t stride = CVPixelBufferGetBytesPerRowOfPlane(pixels, plane);
    for (size_t r = 0; base && r < CVPixelBufferGetHeightOfPlane(pixels, plane); ++r)
      std::memset(base + r * stride, plane ? ChromaByte(index, r) : LumaByte(index, r), kWidth);
    // The index is copied after the rows, so it overwrites the start of luma row 0.
    if (plane == 0 && base) std::memcpy(base, &index, sizeof index);
  }
  CVPixelBufferUnlockBaseAddress(pixels, 0);
}

std::vector<uint8_t> PackedPicture(uint64_t index) {
  std::vector<uint8_t> planes;
  planes.reserve(kWidth * kHeight * 3 / 2);
  for (int r = 0; r < kHeight; ++r) planes.insert(planes.end(), kWidth, LumaByte(index, r));
  for (int r = 0; r < kHeight / 2; ++r) planes.insert(planes.end(), kWidth, ChromaByte(index, r));
  std::memcpy(planes.data(), &index, sizeof index);
  return planes;
}

uint64_t PictureIndex(const std::vector<uint8_t>& planes) {
  uint64_t index = 0;
  if (planes.size() >= sizeof index) std::memcpy(&index, planes.data(), sizeof index);
  return index;
}

}  // namespace daltest
