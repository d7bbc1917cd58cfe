/*
 * Checks that NowNs returns CLOCK_MONOTONIC time in nanoseconds, lying between two direct reads
 * and never going back, and that NsToTicks maps nanoseconds to ticks one to one, zero and
 * negatives included.
 */
#include "base/MonotonicClock.h"

#include <gtest/gtest.h>

#include <time.h>

namespace {

TEST(MonotonicClockTest, ReadsTheHostMonotonicClockInNanoseconds) {
  const CMonotonicClock clock;
  timespec before{}, after{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  const uint64_t now = clock.NowNs();
  clock_gettime(CLOCK_MONOTONIC, &after);
  const auto ns = [](const timespec& t) { return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec); };
  EXPECT_LE(ns(before), now);
  EXPECT_LE(now, ns(after));
  EXPECT_LE(now, clock.NowNs());
}

TEST(MonotonicClockTest, NanosecondsToTicksWithUnitTimebase) {
  const CMonotonicClock clock;
  EXPECT_EQ(clock.NsToTicks(0), 0);
  EXPECT_EQ(clock.NsToTicks(1234567), 1234567);
  EXPECT_EQ(clock.NsToTicks(-20000000), -20000000);
}

}  // namespace
