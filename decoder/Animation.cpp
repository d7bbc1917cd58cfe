/*
 * Decodes one frame of the tile-coded animation into a 2-byte-per-pixel picture, and splits such a
 * picture into luma and chroma planes. AnimationDecodeFrame reads the header through ReadContext
 * and checks that the destination can hold the picture. It then reads 32 x 32 tiles in file order
 * from one shared reader. Tiles and quadrants use the same DecodeFill and CopyRaw helpers, and
 * only full tiles may split into quadrants.
 */
#include "decoder/Animation.h"

#include <cstring>

using namespace animation;

namespace {

// Pair values are kept as the file stores them (Y0 Cb Y1 Cr) and written back as such.
bool ReadPair(base::CByteReader& reader, uint32_t& pair) {
  return reader.Bytes(&pair, sizeof(pair));
}

// Writes width / 2 pairs per row, with one pair covering two pixels, so with an odd width the last
// pixel of each row keeps its old value.
void Fill(uint8_t* destination, size_t stride, size_t width, size_t height, uint32_t pair) {
  for (size_t y = 0; y < height; ++y) {
    uint8_t* row = destination + y * stride;
    for (size_t k = 0; k < width / 2; ++k) std::memcpy(row + 4 * k, &pair, sizeof(pair));
  }
}

bool CopyRaw(base::CByteReader& reader, uint8_t* destination, size_t stride, size_t width, size_t height) {
  const size_t rowBytes = 2 * width;
  // The whole block is taken at once, so a short file fails before any row is written.
  const uint8_t* rows = reader.Take(rowBytes * height);
  if (!rows) return false;
  for (size_t y = 0; y < height; ++y) std::memcpy(destination + y * stride, rows + y * rowBytes, rowBytes);
  return true;
}

// Palette and pair-value fills, shared by tiles and quadrants. False when the
// opcode is no fill; `ok` tells whether its pair value could be read.
bool DecodeFill(const SAnimationContext& context, base::CByteReader& reader, uint8_t op, uint8_t* destination,
                size_t stride, size_t width, size_t height, bool& ok) {
  uint32_t pair = 0;
  if (op < kPaletteEntries)
    pair = context.palette[op];
  else if (op != kOpFill)
    return false;
  // Palette opcodes need no read; only kOpFill reads the four pair bytes that follow it.
  ok = op < kPaletteEntries || ReadPair(reader, pair);
  if (ok) Fill(destination, stride, width, height, pair);
  return true;
}

bool DecodeTile(const SAnimationContext& context, base::CByteReader& reader, uint8_t* destination, size_t stride,
                size_t width, size_t height) {
  const uint8_t op = reader.U8();
  if (!reader.ok()) return false;
  bool ok = false;
  if (DecodeFill(context, reader, op, destination, stride, width, height, ok)) return ok;
  if (op == kOpRaw) return CopyRaw(reader, destination, stride, width, height);
  if (op == kOpQuadrants && width == kTile && height == kTile) {
    for (size_t q = 0; q < 4; ++q) {
      // Quadrant q lands at row (q / 2) * 16 and byte column (q % 2) * 32, so q = 3 starts 16 rows
      // down and 32 bytes in.
      uint8_t* at = destination + (q / 2) * kQuadrant * stride + (q % 2) * kQuadrant * 2;
      if (!AnimationDecodeQuadrant(context, reader, at, stride)) return false;
    }
    return true;
  }
  return false;
}

bool ReadContext(const uint8_t* file, size_t fileSize, uint32_t frameNumber, SAnimationContext& context,
                 size_t& frameOffset) {
  base::CByteReader header(file, fileSize);
  // The skips walk the fixed layout: width at 16, height at 20, frame count at 28, the offset
  // table position at 48, and the palette from 64 to 96.
  header.Skip(kWidthOffset);
  context.width = header.U32LE();
  context.height = header.U32LE();
  header.Skip(kFrameCountOffset - kHeightOffset - 4);
  context.frameCount = header.U32LE();
  header.Skip(kOffsetTableOffset - kFrameCountOffset - 4);
  const uint32_t offsetTable = header.U32LE();
  header.Skip(kPaletteOffset - kOffsetTableOffset - 4);
  for (uint32_t& entry : context.palette) ReadPair(header, entry);
  if (!header.ok() || context.width == 0 || context.height == 0 || context.frameCount == 0) return false;

  base::CByteReader table(file, fileSize);
  table.Skip(offsetTable);
  // Frame numbers wrap around: frame 10 of 4 reads table entry 2, which is 8 bytes past the table
  // start.
  table.Skip(4 * static_cast<size_t>(frameNumber % context.frameCount));
  frameOffset = table.U32LE();
  return table.ok() && frameOffset <= fileSize;
}

}  // namespace

bool AnimationDecodeQuadrant(const SAnimationContext& context, base::CByteReader& reader, uint8_t* destination,
                             size_t stride) {
  const uint8_t op = reader.U8();
  if (!reader.ok()) return false;
  bool ok = false;
  if (DecodeFill(context, reader, op, destination, stride, kQuadrant, kQuadrant, ok)) return ok;
  // Here every opcode other than a fill, kOpRaw and kOpQuadrants included, is read as 16 x 16 raw
  // pixels.
  return CopyRaw(reader, destination, stride, kQuadrant, kQuadrant);  // any other opcode
}

bool AnimationDecodeFrame(uint8_t* destination, size_t destinationSize, size_t stride, uint32_t frameNumber,
                          const uint8_t* file, size_t fileSize) {
  SAnimationContext context;
  size_t frameOffset = 0;
  if (!file || !destination || !ReadContext(file, fileSize, frameNumber, context, frameOffset)) return false;
  const size_t width = context.width, height = context.height;
  // The last row must end inside the destination.
  size_t lastRow = 0;
  // For width 100, height 50 and stride 256, the last row begins at 49 * 256 = 12544 and needs 200
  // bytes, so destinationSize must be at least 12744.
  if (stride < 2 * width || __builtin_mul_overflow(height - 1, stride, &lastRow) ||
      lastRow > destinationSize || destinationSize - lastRow < 2 * width)
    return false;

  base::CByteReader reader(file + frameOffset, fileSize - frameOffset);
  // Width 100 gives full tile columns up to 96 and an edge column 4 pixels wide; height 50 gives
  // one full tile row and an edge row 18 high.
  const size_t fullWidth = width / kTile * kTile, fullHeight = height / kTile * kTile;
  const size_t edgeWidth = width - fullWidth, edgeHeight = height - fullHeight;
  const auto tile = [&](size_t x, size_t y, size_t w, size_t h) {
    return DecodeTile(context, reader, destination + y * stride + 2 * x, stride, w, h);
  };
  // Each tile row ends with its narrow edge tile; the bottom edge row comes after all full rows,
  // with the corner tile last.
  for (size_t y = 0; y < fullHeight; y += kTile) {
    for (size_t x = 0; x < fullWidth; x += kTile)
      if (!tile(x, y, kTile, kTile)) return false;
    if (edgeWidth > 0 && !tile(fullWidth, y, edgeWidth, kTile)) return false;
  }
  if (edgeHeight > 0) {
    for (size_t x = 0; x < fullWidth; x += kTile)
      if (!tile(x, fullHeight, kTile, edgeHeight)) return false;
    if (edgeWidth > 0 && !tile(fullWidth, fullHeight, edgeWidth, edgeHeight)) return false;
  }
  return true;
}

void AnimationFrameToBiPlanar(const uint8_t* source, size_t sourceStride, uint8_t* luma, size_t lumaBytesPerRow,
                              uint8_t* chroma, size_t chromaBytesPerRow, size_t width, size_t height) {
  if (height < 2) return;
  for (size_t i = 0; i < height / 2; ++i) {
    const uint8_t* s0 = source + 2 * i * sourceStride;
    const uint8_t* s1 = s0 + sourceStride;
    uint8_t* y0 = luma + 2 * i * lumaBytesPerRow;
    uint8_t* y1 = y0 + lumaBytesPerRow;
    uint8_t* c = chroma + i * chromaBytesPerRow;
    for (size_t k = 0; k < width / 2; ++k, s0 += 4, s1 += 4) {
      y0[2 * k] = s0[0];
      y0[2 * k + 1] = s0[2];
      y1[2 * k] = s1[0];
      y1[2 * k + 1] = s1[2];
      // Chroma of two vertically stacked pairs is averaged, rounding down: Cb 100 above and 103
      // below gives 101.
      c[2 * k] = static_cast<uint8_t>((s0[1] + s1[1]) >> 1);
      c[2 * k + 1] = static_cast<uint8_t>((s0[3] + s1[3]) >> 1);
    }
  }
}
