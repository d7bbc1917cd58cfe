/*
 * Renders the placeholder animation as packed 4:2:2 pictures and encodes them into a tiled file.
 * EncodeAnimation writes a fixed header, a table of frame offsets and a table of frame sizes, then
 * appends each frame through EncodeFrame. EncodeFrame walks the picture in tiles through
 * CFrameWriter. For each tile, Tile tries a single fill, then four quadrants for full tiles, and
 * falls back to raw bytes.
 */
#include "resources/AnimationEncoder.h"

#include <cmath>
#include <cstring>

#include "decoder/Animation.h"

namespace animation {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct SColour {
  uint8_t y, cb, cr;
};
// Each constant is a Y, Cb, Cr triple; kBlack is the colour that kBlackPair packs.
constexpr SColour kBlack{16, 128, 128};
constexpr SColour kGreen{145, 54, 34};
constexpr SColour kWhite{235, 128, 128};

// Overwrites bytes that already exist, so `out` must already extend to at + 4.
void PutLE32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads two pixels as one little-endian word: the black bytes 16, 128, 16, 128 give 0x80108010,
// which is kBlackPair.
uint32_t PairAt(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The one pair value of a uniform region, or false.
bool Uniform(const uint8_t* at, size_t stride, size_t width, size_t height, uint32_t& pair) {
  // Compares width / 2 pixel pairs in each row, stepping down by the picture stride.
  pair = PairAt(at);
  for (size_t y = 0; y < height; ++y)
    for (size_t k = 0; k < width / 2; ++k)
      if (PairAt(at + y * stride + 4 * k) != pair) return false;
  return true;
}

class CFrameWriter {
 public:
  CFrameWriter(const uint8_t* picture, size_t stride, std::vector<uint8_t>& out)
      : m_Picture(picture), m_Stride(stride), m_Out(out) {}

  void Tile(size_t x, size_t y, size_t width, size_t height) {
    // Each pixel is 2 bytes, so column x starts 2 * x bytes into its row.
    const uint8_t* at = m_Picture + y * m_Stride + 2 * x;
    if (Fill(at, width, height)) return;
    // Only full kTile tiles are split into quadrants; uniform edge tiles are handled by the fill
    // above and the rest go raw.
    if (width == kTile && height == kTile) {
      std::vector<uint8_t> quadrants{kOpQuadrants};
      for (size_t q = 0; q < 4; ++q) {
        // This writer shares the picture and stride but appends into the scratch buffer, so the
        // quadrants' cost can be measured first.
        CFrameWriter part(m_Picture, m_Stride, quadrants);
        // q / 2 picks the lower half and q % 2 the right half, giving the order top-left,
        // top-right, bottom-left, bottom-right.
        const uint8_t* qat = at + (q / 2) * kQuadrant * m_Stride + (q % 2) * kQuadrant * 2;
        if (!part.Fill(qat, kQuadrant, kQuadrant)) part.Raw(kOpRaw, qat, kQuadrant, kQuadrant);
      }
      // A raw tile costs one op byte plus 2 bytes per pixel, and the quadrant form is kept only
      // when strictly smaller.
      if (quadrants.size() < 1 + 2 * kTile * kTile) {
        m_Out.insert(m_Out.end(), quadrants.begin(), quadrants.end());
        return;
      }
    }
    Raw(kOpRaw, at, width, height);
  }

 private:
  bool Fill(const uint8_t* at, size_t width, size_t height) {
    uint32_t pair = 0;
    if (!Uniform(at, m_Stride, width, height, pair)) return false;
    // A black region costs one byte naming palette entry 0, which EncodeAnimation sets to
    // kBlackPair; any other uniform value costs five bytes.
    if (pair == kBlackPair) {
      m_Out.push_back(0);  // palette entry 0
    } else {
      m_Out.push_back(kOpFill);
      for (int i = 0; i < 4; ++i) m_Out.push_back(static_cast<uint8_t>(pair >> (8 * i)));
    }
    return true;
  }
  void Raw(uint8_t op, const uint8_t* at, size_t width, size_t height) {
    m_Out.push_back(op);
    // Copies only 2 * width bytes of each row, so a quadrant's rows come out packed together even
    // though the stride spans the whole picture.
    for (size_t y = 0; y < height; ++y) m_Out.insert(m_Out.end(), at + y * m_Stride, at + y * m_Stride + 2 * width);
  }

  const uint8_t* m_Picture;
  const size_t m_Stride;
  std::vector<uint8_t>& m_Out;
};

void EncodeFrame(const uint8_t* picture, size_t width, size_t height, std::vector<uint8_t>& out) {
  CFrameWriter writer(picture, 2 * width, out);
  // Rounds down to whole tiles; the remainder becomes a narrower right column and a shorter bottom
  // row of tiles.
  const size_t fullWidth = width / kTile * kTile, fullHeight = height / kTile * kTile;
  for (size_t y = 0; y < fullHeight; y += kTile) {
    for (size_t x = 0; x < fullWidth; x += kTile) writer.Tile(x, y, kTile, kTile);
    if (width > fullWidth) writer.Tile(fullWidth, y, width - fullWidth, kTile);
  }
  if (height > fullHeight) {
    for (size_t x = 0; x < fullWidth; x += kTile) writer.Tile(x, fullHeight, kTile, height - fullHeight);
    // The bottom-right corner tile is short in both directions.
    if (width > fullWidth) writer.Tile(fullWidth, fullHeight, width - fullWidth, height - fullHeight);
  }
}

}  // namespace

std::vector<uint8_t> RenderAnimationFrame(uint32_t width, uint32_t height, uint32_t frame, uint32_t frameCount) {
  std::vector<uint8_t> picture(size_t{2} * width * height);
  // A green disc circling the centre and a white dot at the centre, sized by the
  // picture height so every size shows the same figure.
  const double cx = width / 2.0, cy = height / 2.0;
  // The disc makes one full turn over frameCount frames. Frame 0 sits at angle 0, and the last
  // frame is one step before it, so the loop repeats without a jump.
  const double angle = 2 * kPi * frame / frameCount;
  // For a height of 1080 this gives an orbit of 90, a disc radius of 45 and a dot radius of 15
  // pixels.
  const double orbit = height / 12.0, disc = height / 24.0, dot = height / 72.0;
  // Subtracting the sine moves the disc upward as the angle grows, because picture y grows
  // downward.
  const double dx0 = cx + orbit * std::cos(angle), dy0 = cy - orbit * std::sin(angle);
  // Each test is made at the pixel's centre, and the disc is tested first, so it covers the dot
  // where they overlap.
  const auto colourAt = [&](double x, double y) {
    if ((x - dx0) * (x - dx0) + (y - dy0) * (y - dy0) <= disc * disc) return kGreen;
    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= dot * dot) return kWhite;
    return kBlack;
  };
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = picture.data() + size_t{2} * width * y;
    for (uint32_t x = 0; x + 1 < width; x += 2) {
      const SColour a = colourAt(x + 0.5, y + 0.5), b = colourAt(x + 1.5, y + 0.5);
      // Two pixels share one Cb and Cr pair; when one of them is black, the other's chroma is
      // used, so a green pixel keeps green chroma.
      const SColour& chroma = a.y != kBlack.y ? a : b;  // the figure's colour wins the shared chroma
      uint8_t* p = row + 2 * x;
      p[0] = a.y;
      p[1] = chroma.cb;
      p[2] = b.y;
      p[3] = chroma.cr;
    }
    // With an odd width the last pixel has no partner, so only its Y and Cb bytes are written.
    if (width % 2) {
      uint8_t* p = row + 2 * (width - 1);
      p[0] = kBlack.y;
      p[1] = kBlack.cb;
    }
  }
  return picture;
}

std::vector<uint8_t> EncodeAnimation(uint32_t width, uint32_t height, const std::vector<std::vector<uint8_t>>& pictures) {
  const uint32_t count = static_cast<uint32_t>(pictures.size());
  // The offset table starts right after the header and the size table right after it. For 239
  // frames each table is 956 bytes.
  const size_t offsetTable = kHeaderSize, sizeTable = kHeaderSize + 4 * size_t{count};
  std::vector<uint8_t> out(sizeTable + 4 * size_t{count}, 0);
  std::memcpy(out.data(), "ZUNO", 4);
  PutLE32(out, 4, 0xAAEF5571);
  PutLE32(out, 8, 0xC1D77A13);
  PutLE32(out, 12, 1);
  PutLE32(out, kWidthOffset, width);
  PutLE32(out, kHeightOffset, height);
  PutLE32(out, kFrameCountOffset, count);
  PutLE32(out, kOffsetTableOffset, static_cast<uint32_t>(offsetTable));
  PutLE32(out, kSizeTableOffset, static_cast<uint32_t>(sizeTable));
  // Only palette entry 0 is set, to the black pair that Fill refers to with a single byte.
  PutLE32(out, kPaletteOffset, kBlackPair);  // entries 1 to 7 stay 0
  for (uint32_t f = 0; f < count; ++f) {
    // Offsets count from the start of the file, since each frame is appended after the header and
    // both tables.
    const size_t start = out.size();
    EncodeFrame(pictures[f].data(), width, height, out);
    PutLE32(out, offsetTable + 4 * size_t{f}, static_cast<uint32_t>(start));
    PutLE32(out, sizeTable + 4 * size_t{f}, static_cast<uint32_t>(out.size() - start));
  }
  return out;
}

}  // namespace animation
