// The placeholder animation's clock and the pictures it draws into.
#include <gtest/gtest.h>

#include "session/AnimationPixelPool.h"
#include "session/AnimationTicks.h"

TEST(AnimationTicksTest, LateTicksAreSkippedNotCaughtUp) {
  struct SCase {
    uint64_t last;
    int64_t elapsedNs;
    uint64_t next;
  };
  const SCase cases[] = {
      {0, 0, 1},
      {0, 33366666, 1},           // on the deadline: still on time
      {0, 33366667, 2},           // just late
      {1, 100000000, 3},          // ticks 2 (66.7 ms) dropped, 3 (100.1 ms) on time
      {5, 1001000000000, 30000},  // far behind: the tick of that moment, not 6
  };
  for (const SCase& c : cases) EXPECT_EQ(NextAnimationTick(c.last, c.elapsedNs), c.next) << c.last << " " << c.elapsedNs;
}

TEST(AnimationTicksTest, DeadlinesCarryNoRoundingError) {
  EXPECT_EQ(AnimationTickDeadlineNs(1), 33366666);
  EXPECT_EQ(AnimationTickDeadlineNs(30000), 1001000000000);  // 30000 ticks of 1001/30000 s
}

TEST(AnimationPixelPoolTest, PictureHeldElsewhereIsNotDrawnAgain) {
  CAnimationPixelPool pool(848, 480, 2);
  CVPixelBufferRef first = pool.Take();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(CVPixelBufferGetWidth(first), 848u);
  EXPECT_EQ(CVPixelBufferGetPixelFormatType(first), kCVPixelFormatType_420YpCbCr8BiPlanarFullRange);
  EXPECT_EQ(pool.Take(), first);  // nobody else holds it yet

  // A sink queue keeps the first, then the second.
  auto queued = cf::CRef<CVPixelBufferRef>::Retained(first);
  CVPixelBufferRef second = pool.Take();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  auto alsoQueued = cf::CRef<CVPixelBufferRef>::Retained(second);
  EXPECT_EQ(pool.Take(), nullptr);  // the tick is skipped

  queued = {};
  EXPECT_EQ(pool.Take(), first);
}
