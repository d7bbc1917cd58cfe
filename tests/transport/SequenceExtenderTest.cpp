/*
 * Checks how a wrapping counter of a given width in bytes is widened to 64 bits by taking the
 * value nearest the highest one seen so far, and how Peek and Set read or move that highest value.
 */
#include "transport/SequenceExtender.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct ExtensionCase {
  const char* name;
  unsigned width;
  std::vector<uint64_t> raw;
  std::vector<uint64_t> extended;
};

TEST(SequenceExtender, WidensWrappingCounters) {
  // In the two-byte case each step is less than half the range ahead: 0xFFF0 to 0x0010 is 0x20
  // ahead, giving 0x10010, and 0x8000 is then 0x7FF0 ahead, giving 0x18000.
  const ExtensionCase cases[] = {
      {"one byte wraps forward", 1, {254, 255, 0, 1}, {254, 255, 256, 257}},
      {"late value below the highest", 1, {10, 12, 11}, {10, 12, 11}},
      {"late value across the wrap", 1, {250, 3, 252}, {250, 259, 252}},
      // The first value seeds the highest: starting above half the range still wraps forward.
      {"first value above half the range", 1, {200, 10}, {200, 266}},
      {"four bytes from the top", 4, {0xFFFFFFFE, 0xFFFFFFFF, 0, 5}, {0xFFFFFFFE, 0xFFFFFFFF, 0x100000000, 0x100000005}},
      {"eight bytes pass through", 8, {5, 3, 0xFFFFFFFFFFFFFFFF}, {5, 3, 0xFFFFFFFFFFFFFFFF}},
      {"two bytes, several wraps", 2, {0xFFF0, 0x0010, 0x8000, 0xFFFF, 0x0001}, {0xFFF0, 0x10010, 0x18000, 0x1FFFF, 0x20001}},
  };
  for (const ExtensionCase& c : cases) {
    CSequenceExtender extender;
    std::vector<uint64_t> got;
    for (uint64_t raw : c.raw) got.push_back(extender.Extend(raw, c.width));
    EXPECT_EQ(got, c.extended) << c.name;
  }
}

TEST(SequenceExtender, PeekAndSetLeaveOrMoveTheHighest) {
  CSequenceExtender extender;
  extender.Extend(255, 1);
  // Peek widens 2 to 258 but leaves the highest at 255; after Set(100), 99 is one behind the
  // highest and stays 99.
  EXPECT_EQ(extender.Peek(2, 1), 258u);
  EXPECT_EQ(extender.Highest(), 255u);
  extender.Set(100);
  EXPECT_EQ(extender.Highest(), 100u);
  EXPECT_EQ(extender.Extend(99, 1), 99u);
}

}  // namespace
