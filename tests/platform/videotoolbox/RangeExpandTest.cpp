// Limited to full range: every input value within one step of exact rounding,
// the luma ends and the chroma centre exact, chroma interleaved Cb first.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/videotoolbox/RangeExpand.h"

namespace {

double Exact(int v, bool luma) {
  const double f = luma ? (std::min(std::max(v, 16), 235) - 16) * 255.0 / 219
                        : (std::min(std::max(v, 16), 240) - 128) * 255.0 / 224 + 128;
  return std::min(255.0, std::max(0.0, f));
}

// 16 values go through the vector loop at a time, the rest one by one: every
// value is seen by both (the run is 256 + 256 values, starting 9 apart).
TEST(RangeExpand, EveryValue) {
  constexpr int kRun = 512 + 9;
  uint8_t in[kRun], luma[kRun], chroma[kRun];
  for (int i = 0; i < kRun; ++i) in[i] = static_cast<uint8_t>(i < 256 + 9 ? i : i - 256 - 9);
  vt::ExpandLuma(in, luma, kRun);
  vt::ExpandChroma(in, chroma, kRun);
  for (int i = 0; i < kRun; ++i) {
    const int v = in[i];
    SCOPED_TRACE(i);
    EXPECT_LE(std::fabs(luma[i] - Exact(v, true)), 1.0);
    EXPECT_LE(std::fabs(chroma[i] - Exact(v, false)), 1.0);
    EXPECT_EQ(luma[i], luma[v]);
    EXPECT_EQ(chroma[i], chroma[v]);
  }
  struct SCase {
    uint8_t in, luma, chroma;
  };
  // Chroma 16 is 0.5 exactly and rounds up; the centre stays put.
  for (const SCase& c : {SCase{0, 0, 1}, SCase{16, 0, 1}, SCase{128, 130, 128}, SCase{235, 255, 249},
                         SCase{240, 255, 255}, SCase{255, 255, 255}}) {
    EXPECT_EQ(luma[c.in], c.luma) << int(c.in);
    EXPECT_EQ(chroma[c.in], c.chroma) << int(c.in);
  }
}

TEST(RangeExpand, InterleavesCbFirst) {
  const uint8_t cb[3] = {16, 128, 240}, cr[3] = {240, 128, 16};
  uint8_t out[6];
  vt::InterleaveChroma(cb, cr, out, 3, false);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{16, 240, 128, 128, 240, 16}));
  vt::InterleaveChroma(cb, cr, out, 3, true);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{1, 255, 128, 128, 255, 1}));
}

}  // namespace
