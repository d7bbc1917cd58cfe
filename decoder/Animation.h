#pragma once
// The placeholder animation: a tile-coded file of 2-byte-per-pixel pictures
// (pixel pairs Y0 Cb Y1 Cr), decoded frame by frame into a work picture, and the
// conversion of such a picture into the planes of a '420f' pixel buffer.
#include <cstddef>
#include <cstdint>

#include "base/ByteReader.h"

// File layout: unsigned 32-bit little-endian fields.
namespace animation {
constexpr size_t kWidthOffset = 16;
constexpr size_t kHeightOffset = 20;
constexpr size_t kFrameCountOffset = 28;
constexpr size_t kOffsetTableOffset = 48;
constexpr size_t kSizeTableOffset = 52;
constexpr size_t kPaletteOffset = 64;
constexpr size_t kHeaderSize = 96;
constexpr size_t kPaletteEntries = 8;
constexpr size_t kTile = 32;
constexpr size_t kQuadrant = 16;

// Tile opcodes: 0-7 palette fill, then:
constexpr uint8_t kOpFill = 8;       // a 4-byte pair value follows
constexpr uint8_t kOpRaw = 9;        // the tile's rows of pixels follow
constexpr uint8_t kOpQuadrants = 10;  // four 16 x 16 quadrants follow (full tiles only)
}  // namespace animation

// What a frame decode needs of the file's header.
struct SAnimationContext {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frameCount = 0;
  uint32_t palette[animation::kPaletteEntries] = {};
};

// Decodes frame (frameNumber mod frame count) into `destination` (rows `stride`
// bytes apart, `destinationSize` bytes in all), writing only the tiles' pixels.
// False for a header or frame that does not fit the file or the destination, and
// for an opcode the tile kind does not allow; the picture may then be partly
// updated.
bool AnimationDecodeFrame(uint8_t* destination, size_t destinationSize, size_t stride, uint32_t frameNumber,
                          const uint8_t* file, size_t fileSize);

// One 16 x 16 quadrant read from `reader` into `destination`.
bool AnimationDecodeQuadrant(const SAnimationContext& context, base::CByteReader& reader, uint8_t* destination,
                             size_t stride);

// Luma and averaged chroma of a decoded picture into the two planes of a '420f'
// pixel buffer; a last odd row or column is not written.
void AnimationFrameToBiPlanar(const uint8_t* source, size_t sourceStride, uint8_t* luma, size_t lumaBytesPerRow,
                              uint8_t* chroma, size_t chromaBytesPerRow, size_t width, size_t height);
