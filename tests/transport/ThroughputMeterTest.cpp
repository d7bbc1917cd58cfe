#include "transport/ThroughputMeter.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kSecond = 1000000000;

TEST(ThroughputMeter, CountsWholeSecondsOnly) {
  CThroughputMeter meter;
  meter.AddBytes(1000000);
  EXPECT_EQ(meter.GetKbitsPerSecond(5 * kSecond), 0u) << "paused: no second counted";
  meter.Start(10 * kSecond);
  EXPECT_EQ(meter.GetKbitsPerSecond(10 * kSecond + kSecond / 2), 0u);
  // 3.5 s of running: the half second read above is lost, 3 whole seconds count.
  EXPECT_EQ(meter.GetKbitsPerSecond(13 * kSecond + kSecond / 2 + kSecond / 2), 2666u);
  meter.Stop(14 * kSecond);
  EXPECT_EQ(meter.GetKbitsPerSecond(100 * kSecond), 2666u);
}

}  // namespace
