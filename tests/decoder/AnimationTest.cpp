// The placeholder animation: tile order and sizes, opcodes, hostile files,
// the bi-planar conversion, and our compiled-in resources decoded frame by frame
// against the generator's pictures.
#include <gtest/gtest.h>

#include <QFile>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/Animation.h"
#include "resources/AnimationEncoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes v little-endian into b[at] to b[at + 3]; b must already hold at least at + 4 bytes, since
// it only indexes and never grows.
void PutLE32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A file of the given frames' data with palette entry 0 video black, entry 1 a grey.
Bytes MakeFile(uint32_t width, uint32_t height, const std::vector<Bytes>& frames) {
  // The 96-byte header is followed by two tables of four bytes per frame, offsets first and sizes
  // second, and frame data is appended behind them; with one frame the data starts at 96 + 8 =
  // 104.
  Bytes f(96 + 8 * frames.size(), 0);
  std::memcpy(f.data(), "ZUNO", 4);
  // Width at 16, height at 20 and the frame count at 28; header bytes not written here stay zero.
  PutLE32(f, 16, width);
  PutLE32(f, 20, height);
  PutLE32(f, 28, static_cast<uint32_t>(frames.size()));
  // The offset table starts right after the header, and the size table right after n offsets, at
  // 96 + 4n.
  PutLE32(f, 48, 96);
  PutLE32(f, 52, static_cast<uint32_t>(96 + 4 * frames.size()));
  // Palette entries at 64 and 68: the tests below read a tile drawn with entry 0 as luma 16 and
  // one drawn with entry 1 as luma 0x7E.
  PutLE32(f, 64, 0x80108010);
  PutLE32(f, 68, 0x807E807E);
  for (size_t i = 0; i < frames.size(); ++i) {
    // f.size() before the insert is where this frame's data will begin, so the offset must be
    // written before the data is appended.
    PutLE32(f, 96 + 4 * i, static_cast<uint32_t>(f.size()));
    PutLE32(f, 96 + 4 * (frames.size() + i), static_cast<uint32_t>(frames[i].size()));
    f.insert(f.end(), frames[i].begin(), frames[i].end());
  }
  return f;
}

// Opcode 8 with the pair value (v, 128, v, 128).
Bytes FillTile(uint8_t v) { return {8, v, 128, v, 128}; }

// A destination picture of two bytes per pixel, luma at the even byte, prefilled with a sentinel
// so that bytes the decoder never writes can be told apart.
struct SPicture {
  SPicture(size_t w, size_t h, uint8_t sentinel = 0xEE) : width(w), height(h), stride(2 * w), bytes(stride * h, sentinel) {}
  uint8_t Y(size_t x, size_t y) const { return bytes[y * stride + 2 * x]; }
  bool Decode(const Bytes& file, uint32_t frame) {
    // Decodes into the whole buffer with a stride of exactly one row, 2 * width bytes.
    return AnimationDecodeFrame(bytes.data(), bytes.size(), stride, frame, file.data(), file.size());
  }
  size_t width, height, stride;
  Bytes bytes;
};

// Tiles are 32 pixels and are read in row-major order, so the four fill values 50 to 80 land in
// their regions only if edge and bottom tiles follow that order.
TEST(AnimationDecodeFrame, EdgeBottomAndCornerTilesInOrder) {
  // 48 x 40: one full tile, a 16 x 32 right edge, a 32 x 8 bottom tile, a 16 x 8 corner.
  Bytes data;
  for (uint8_t v : {50, 60, 70, 80}) {
    const Bytes t = FillTile(v);
    data.insert(data.end(), t.begin(), t.end());
  }
  SPicture p(48, 40);
  // One frame whose data is the four tiles' opcodes back to back.
  ASSERT_TRUE(p.Decode(MakeFile(48, 40, {data}), 0));
  const struct {
    size_t x0, y0, x1, y1;
    uint8_t v;
  } regions[] = {{0, 0, 32, 32, 50}, {32, 0, 48, 32, 60}, {0, 32, 32, 40, 70}, {32, 32, 48, 40, 80}};
  for (const auto& r : regions)
    for (size_t y = r.y0; y < r.y1; ++y)
      for (size_t x = r.x0; x < r.x1; ++x) ASSERT_EQ(p.Y(x, y), r.v) << x << "," << y;
}

TEST(AnimationDecodeFrame, OddWidthLeavesTheLastColumn) {
  // 35 x 32: the 3-pixel edge tile writes one pair; a 1-pixel tile would write none.
  const Bytes data = {0, 1};
  SPicture p(35, 32);
  ASSERT_TRUE(p.Decode(MakeFile(35, 32, {data}), 0));
  // Opcode 0 fills the full tile with entry 0 (luma 16) and opcode 1 the edge tile with entry 1
  // (0x7E); pixel 34 and its second byte keep the 0xEE sentinel.
  EXPECT_EQ(p.Y(31, 0), 16);
  EXPECT_EQ(p.Y(33, 31), 0x7E);
  EXPECT_EQ(p.Y(34, 0), 0xEE);
  EXPECT_EQ(p.bytes[2 * 34 + 1], 0xEE);
}

TEST(AnimationDecodeFrame, QuadrantsReadTheirBytesAndLandInPlace) {
  // Quadrants with opcodes 0, 8, 9 and 200 read 1, 5, 513 and 513 bytes; the
  // second tile's opcode right after them proves the count.
  Bytes data = {10, 0};
  const Bytes fill = FillTile(90);
  data.insert(data.end(), fill.begin() + 1, fill.end());
  // Inserting 8 at index 2 puts opcode 10 and the first quadrant's opcode 0 before the fill: 10,
  // 0, 8, 90, 128, 90, 128.
  data.insert(data.begin() + 2, 8);
  data.push_back(9);
  // Opcodes 9 and 200 each carry 512 bytes, two for each of a 16 x 16 quadrant's 256 pixels,
  // alternating luma and 128.
  for (int i = 0; i < 512; ++i) data.push_back(static_cast<uint8_t>(i % 2 ? 128 : 100));
  data.push_back(200);
  for (int i = 0; i < 512; ++i) data.push_back(static_cast<uint8_t>(i % 2 ? 128 : 110));
  ASSERT_EQ(data.size(), 1u + 1 + 5 + 513 + 513);
  data.push_back(1);  // the second tile: palette entry 1
  SPicture p(64, 32);
  ASSERT_TRUE(p.Decode(MakeFile(64, 32, {data}), 0));
  // Quadrants come top-left, top-right, bottom-left, bottom-right, each checked at two opposite
  // corners.
  EXPECT_EQ(p.Y(0, 0), 16);
  EXPECT_EQ(p.Y(15, 15), 16);
  EXPECT_EQ(p.Y(16, 0), 90);
  EXPECT_EQ(p.Y(31, 15), 90);
  EXPECT_EQ(p.Y(0, 16), 100);
  EXPECT_EQ(p.Y(15, 31), 100);
  EXPECT_EQ(p.Y(16, 16), 110);
  EXPECT_EQ(p.Y(31, 31), 110);
  // The second tile covers x 32 to 63 in palette entry 1.
  EXPECT_EQ(p.Y(32, 0), 0x7E);
  EXPECT_EQ(p.Y(63, 31), 0x7E);

  data.resize(data.size() - 2);  // one byte short of the last quadrant
  SPicture q(64, 32);
  // Dropping two bytes removes the second tile's opcode and the last byte of the opcode-200
  // quadrant, so that quadrant's read runs past the frame.
  EXPECT_FALSE(q.Decode(MakeFile(64, 32, {data}), 0));
}

// Opcode 10 is refused in the 16-wide edge tile of a 48-wide picture and in the 8-tall bottom tile
// of a 40-tall one; each case opens with opcode 0 for the first tile.
TEST(AnimationDecodeFrame, OpcodesTheTileDoesNotAllowFail) {
  const struct {
    const char* name;
    uint32_t width, height;
    Bytes data;
  } cases[] = {
      {"opcode 10 in an edge tile", 48, 32, {0, 10, 0, 0, 0, 0}},
      {"opcode 10 in a bottom tile", 32, 40, {0, 10, 0, 0, 0, 0}},
      {"opcode 11 in a full tile", 64, 32, {0, 11}},
      {"opcode 255 in an edge tile", 48, 32, {0, 255}},
  };
  for (const auto& c : cases) {
    SPicture p(c.width, c.height);
    EXPECT_FALSE(p.Decode(MakeFile(c.width, c.height, {c.data}), 0)) << c.name;
    // A failed decode keeps what earlier tiles wrote: the first tile's opcode 0 has already set
    // luma 16.
    EXPECT_EQ(p.Y(0, 0), 16) << c.name << ": the tile before is written";
  }
}

TEST(AnimationDecodeFrame, FrameNumberWrapsAtTheFrameCount) {
  std::vector<Bytes> frames;
  // Seven one-tile frames with fill values 20 to 26.
  for (uint8_t i = 0; i < 7; ++i) frames.push_back(FillTile(static_cast<uint8_t>(20 + i)));
  const Bytes file = MakeFile(32, 32, frames);
  for (uint32_t n : {0u, 6u, 7u, 13u, 0xFFFFFFFFu}) {
    SPicture p(32, 32);
    ASSERT_TRUE(p.Decode(file, n));
    // The frame number is taken modulo the count: 0xFFFFFFFF = 4294967295 leaves 3, so frame 3
    // with value 23 is decoded.
    EXPECT_EQ(p.Y(5, 5), 20 + n % 7) << n;
  }
}

TEST(AnimationDecodeFrame, HostileFilesAndDestinationsFail) {
  const Bytes good = MakeFile(32, 32, {FillTile(40)});
  // Copies the good file and overwrites one 32-bit field, leaving the rest as it was.
  const auto with = [&](size_t at, uint32_t v) {
    Bytes f = good;
    PutLE32(f, at, v);
    return f;
  };
  const struct {
    const char* name;
    Bytes file;
  } files[] = {
      {"frame count 0", with(28, 0)},
      {"width 0", with(16, 0)},
      {"height 0", with(20, 0)},
      {"header cut short", Bytes(good.begin(), good.begin() + 80)},
      {"offset table past the end", with(48, 0xFFFFFFF0)},
      {"frame offset past the end", with(96, 0x7FFFFFFF)},
      {"frame data cut short", Bytes(good.begin(), good.end() - 1)},
      {"picture larger than the destination", with(20, 33)},
      {"empty", {}},
  };
  for (const auto& c : files) {
    // A fresh 32 x 32 destination each time, so only the file differs from the good case.
    SPicture p(32, 32);
    EXPECT_FALSE(p.Decode(c.file, 0)) << c.name;
  }
  SPicture p(32, 32);
  // A stride of 63 is one byte below a 32-pixel row of 64 bytes.
  EXPECT_FALSE(AnimationDecodeFrame(p.bytes.data(), p.bytes.size(), 63, 0, good.data(), good.size()))
      << "stride below a row";
  EXPECT_FALSE(AnimationDecodeFrame(p.bytes.data(), p.bytes.size() - 1, 64, 0, good.data(), good.size()))
      << "destination one byte short";
  // The same buffer and the unaltered file decode, so each failure above comes from its one
  // changed argument.
  EXPECT_TRUE(p.Decode(good, 0));
}

TEST(AnimationFrameToBiPlanar, LumaCopiedChromaAveragedDown) {
  // Two rows of 3 pixels plus a third row: the odd column and row stay unwritten.
  const Bytes source = {16, 128, 16, 128, 1, 2, 0, 0,  //
                        235, 129, 235, 131, 3, 4, 0, 0,  //
                        9, 9, 9, 9, 9, 9, 0, 0};
  Bytes luma(4 * 3, 0xEE), chroma(4 * 2, 0xEE);
  // Luma takes the even bytes of the first two rows; the single chroma row averages the two rows'
  // odd bytes rounding down: (128 + 129) / 2 = 128 and (128 + 131) / 2 = 129.
  AnimationFrameToBiPlanar(source.data(), 8, luma.data(), 4, chroma.data(), 4, 3, 3);
  EXPECT_EQ(luma, (Bytes{16, 16, 0xEE, 0xEE, 235, 235, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(chroma, (Bytes{128, 129, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));

  Bytes untouched(8, 0xEE);
  // Rows are converted in pairs, so height 1 writes neither plane, here sharing one buffer.
  AnimationFrameToBiPlanar(source.data(), 8, untouched.data(), 4, untouched.data() + 4, 4, 2, 1);
  EXPECT_EQ(untouched, Bytes(8, 0xEE)) << "a single row writes nothing";
}

Bytes ReadResource(const char* path) {
  QFile file(path);
  // A missing resource yields an empty vector, which the callers' size assertions then fail.
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray all = file.readAll();
  return Bytes(all.begin(), all.end());
}

uint32_t LE32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

struct SResource {
  const char* path;
  uint32_t width, height;
};

class AnimationResource : public testing::TestWithParam<SResource> {};

TEST_P(AnimationResource, HeaderAsWritten) {
  const SResource r = GetParam();
  const Bytes file = ReadResource(r.path);
  ASSERT_GE(file.size(), 96u);
  // The resources hold a fixed 239 frames, which puts the size table at 96 + 4 * 239 = 1052.
  const uint32_t n = 239;
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "ZUNO");
  const std::vector<std::pair<size_t, uint32_t>> fields = {
      {4, 0xAAEF5571}, {8, 0xC1D77A13}, {12, 1}, {16, r.width}, {20, r.height}, {24, 0}, {28, n},
      {32, 0},         {36, 0},         {40, 0}, {44, 0},       {48, 96},       {52, 96 + 4 * n},
      {56, 0},         {60, 0},         {64, 0x80108010}};
  for (const auto& f : fields) EXPECT_EQ(LE32(file, f.first), f.second) << "offset " << f.first;
  // Unlike MakeFile, the resources leave every palette entry after the first zero.
  for (size_t at = 68; at < 96; at += 4) EXPECT_EQ(LE32(file, at), 0u) << "palette at " << at;
}

// Each frame's data alone, exactly its size-table entry long, decodes; one byte
// less does not: the decoder reads exactly that many bytes. The pictures are
// the generator's, bit for bit.
TEST_P(AnimationResource, EveryFrameReadsItsSizeAndMatchesTheGenerator) {
  const SResource r = GetParam();
  const Bytes file = ReadResource(r.path);
  ASSERT_GE(file.size(), 96u);
  const uint32_t n = LE32(file, 28);
  ASSERT_EQ(n, animation::kAnimationFrames);
  SPicture p(r.width, r.height);
  for (uint32_t f = 0; f < n; ++f) {
    const size_t offset = LE32(file, 96 + 4 * f), size = LE32(file, 96 + 4 * (n + f));
    // Guards the slice below against an offset or size that runs past the file.
    ASSERT_LE(offset + size, file.size());
    const Bytes data(file.begin() + static_cast<long>(offset), file.begin() + static_cast<long>(offset + size));
    // The frame is re-wrapped alone as frame 0 of a new file, so nothing after its data is there
    // for the decoder to read.
    const Bytes exact = MakeFile(r.width, r.height, {data});
    ASSERT_TRUE(p.Decode(exact, 0)) << "frame " << f;
    // Compares every byte, chroma included; p is not reset between frames.
    ASSERT_EQ(p.bytes, animation::RenderAnimationFrame(r.width, r.height, f, n)) << "frame " << f;
    const Bytes shorter = MakeFile(r.width, r.height, {Bytes(data.begin(), data.end() - 1)});
    SPicture q(r.width, r.height);
    ASSERT_FALSE(q.Decode(shorter, 0)) << "frame " << f;
  }
}

// Each instance is named by its height, as 1080p, 720p and 480p.
INSTANTIATE_TEST_SUITE_P(Sizes, AnimationResource,
                         testing::Values(SResource{":/animation/images/animation_1080p.bin", 1920, 1080},
                                         SResource{":/animation/images/animation_720p.bin", 1280, 720},
                                         SResource{":/animation/images/animation_480p.bin", 848, 480}),
                         [](const testing::TestParamInfo<SResource>& i) { return std::to_string(i.param.height) + "p"; });

TEST(AnimationEncoder, RoundTripOfOddSizesIsExact) {
  // Sizes with edge, bottom and corner tiles of several widths.
  for (const auto& size : {std::pair<uint32_t, uint32_t>{100, 70}, {66, 34}, {32, 32}}) {
    std::vector<Bytes> pictures;
    // Frames 0, 40, 80, 120 and 160 of 239.
    for (uint32_t f = 0; f < 5; ++f) pictures.push_back(animation::RenderAnimationFrame(size.first, size.second, f * 40, 239));
    const Bytes file = animation::EncodeAnimation(size.first, size.second, pictures);
    for (uint32_t f = 0; f < 5; ++f) {
      SPicture p(size.first, size.second);
      ASSERT_TRUE(p.Decode(file, f));
      EXPECT_EQ(p.bytes, pictures[f]) << size.first << "x" << size.second << " frame " << f;
    }
  }
}

}  // namespace
