// When update checks run: the periodic timer during a check, while a camera
// user streams and when idle; the video stop with and without a running check.
#include "app/UpdateChecks.h"

#include <gtest/gtest.h>

namespace {

using ETimer = CUpdateChecks::ETimer;

// running: Started() is called before the timer fires. streaming: the argument passed to OnTimer.
// pending and inProgress: what the checks report after the timer.
struct STimerCase {
  const char* name;
  bool running;
  bool streaming;
  ETimer result;
  bool pending;
  bool inProgress;
};

// Only streaming with no check running defers: the timer returns Deferred and marks a check as
// pending. When idle, the timer starts a check at once.
const STimerCase kTimerCases[] = {
    {"DuringACheck", true, false, ETimer::InProgress, false, true},
    {"DuringACheckWhileStreaming", true, true, ETimer::InProgress, false, true},
    {"WhileStreaming", false, true, ETimer::Deferred, true, false},
    {"Idle", false, false, ETimer::Start, false, true},
};

class UpdateTimer : public testing::TestWithParam<STimerCase> {};

TEST_P(UpdateTimer, Decides) {
  const STimerCase& c = GetParam();
  CUpdateChecks checks;
  if (c.running) checks.Started();
  EXPECT_EQ(checks.OnTimer(c.streaming), c.result);
  EXPECT_EQ(checks.Pending(), c.pending);
  EXPECT_EQ(checks.InProgress(), c.inProgress);
}

INSTANTIATE_TEST_SUITE_P(Table, UpdateTimer, testing::ValuesIn(kTimerCases),
                         [](const testing::TestParamInfo<STimerCase>& info) { return std::string(info.param.name); });

TEST(UpdateChecks, VideoStopRunsTheDeferredCheckOnce) {
  CUpdateChecks checks;
  checks.OnTimer(true);
  // The deferred check is started exactly once. After Finished, a second video stop returns false
  // and leaves nothing in progress.
  EXPECT_TRUE(checks.OnVideoStopped());
  EXPECT_TRUE(checks.InProgress());
  EXPECT_FALSE(checks.Pending());
  checks.Finished();
  EXPECT_FALSE(checks.OnVideoStopped());
  EXPECT_FALSE(checks.InProgress());
}

TEST(UpdateChecks, VideoStopDuringAManualCheckDropsTheDeferredOne) {
  CUpdateChecks checks;
  checks.OnTimer(true);
  checks.Started();  // the user asked meanwhile
  // A check already running when the video stops takes the deferred one's place, so the pending
  // mark is cleared without starting a second check.
  EXPECT_FALSE(checks.OnVideoStopped());
  EXPECT_FALSE(checks.Pending());
  checks.Finished();
  EXPECT_FALSE(checks.OnVideoStopped());
}

TEST(UpdateChecks, VideoStopWithNothingDeferredStartsNothing) {
  CUpdateChecks checks;
  EXPECT_FALSE(checks.OnVideoStopped());
  EXPECT_FALSE(checks.InProgress());
}

}  // namespace
