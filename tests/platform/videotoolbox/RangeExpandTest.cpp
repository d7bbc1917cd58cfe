// Limited to full range: every input value within one step of exact rounding,
// the luma ends and the chroma centre exact, chroma interleaved Cb first; the
// vector loops (32 values at a time where the processor can, then 16) give
// what the value-by-value one gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/videotoolbox/RangeExpand.h"

namespace {

using Bytes = std::vector<uint8_t>;

double Exact(int v, bool luma) {
  const double f = luma ? (std::min(std::max(v, 16), 235) - 16) * 255.0 / 219
                        : (std::min(std::max(v, 16), 240) - 128) * 255.0 / 224 + 128;
  return std::min(255.0, std::max(0.0, f));
}

// Every value, converted in runs of `run` values: 1 takes the value-by-value
// loop, 16 the narrow vector loop, 32 the wide one, 48 the wide then the narrow.
template <typename Convert>
Bytes InRuns(size_t size, size_t run, size_t outPerValue, Convert convert) {
  Bytes out(size * outPerValue);
  for (size_t at = 0; at < size; at += run) convert(at, std::min(run, size - at), out.data() + at * outPerValue);
  return out;
}

const size_t kRuns[] = {16, 32, 48};

TEST(RangeExpand, EveryValueThroughEveryLoop) {
  Bytes in(256);
  for (int v = 0; v < 256; ++v) in[size_t(v)] = uint8_t(v);
  const auto luma = [&](size_t at, size_t n, uint8_t* out) { vt::ExpandLuma(in.data() + at, out, n); };
  const auto chroma = [&](size_t at, size_t n, uint8_t* out) { vt::ExpandChroma(in.data() + at, out, n); };
  const Bytes luma1 = InRuns(256, 1, 1, luma), chroma1 = InRuns(256, 1, 1, chroma);
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(v);
    EXPECT_LE(std::fabs(luma1[size_t(v)] - Exact(v, true)), 1.0);
    EXPECT_LE(std::fabs(chroma1[size_t(v)] - Exact(v, false)), 1.0);
  }
  struct SCase {
    uint8_t in, luma, chroma;
  };
  // Chroma 16 is 0.5 exactly and rounds up; the centre stays put.
  for (const SCase& c : {SCase{0, 0, 1}, SCase{16, 0, 1}, SCase{128, 130, 128}, SCase{235, 255, 249},
                         SCase{240, 255, 255}, SCase{255, 255, 255}}) {
    EXPECT_EQ(luma1[c.in], c.luma) << int(c.in);
    EXPECT_EQ(chroma1[c.in], c.chroma) << int(c.in);
  }
  for (size_t run : kRuns) {
    EXPECT_EQ(InRuns(256, run, 1, luma), luma1) << run;
    EXPECT_EQ(InRuns(256, run, 1, chroma), chroma1) << run;
  }
}

TEST(RangeExpand, InterleavesCbFirst) {
  const uint8_t cb[3] = {16, 128, 240}, cr[3] = {240, 128, 16};
  uint8_t out[6];
  vt::InterleaveChroma(cb, cr, out, 3, false);
  EXPECT_EQ(Bytes(out, out + 6), (Bytes{16, 240, 128, 128, 240, 16}));
  vt::InterleaveChroma(cb, cr, out, 3, true);
  EXPECT_EQ(Bytes(out, out + 6), (Bytes{1, 255, 128, 128, 255, 1}));
}

TEST(RangeExpand, EveryPairThroughEveryLoop) {
  Bytes cb(256), cr(256);
  for (int v = 0; v < 256; ++v) {
    cb[size_t(v)] = uint8_t(v);
    cr[size_t(v)] = uint8_t(255 - v);
  }
  for (bool expand : {false, true}) {
    const auto interleave = [&](size_t at, size_t n, uint8_t* out) {
      vt::InterleaveChroma(cb.data() + at, cr.data() + at, out, n, expand);
    };
    const Bytes one = InRuns(256, 1, 2, interleave);
    for (size_t run : kRuns) EXPECT_EQ(InRuns(256, run, 2, interleave), one) << run << " " << expand;
  }
}

}  // namespace
