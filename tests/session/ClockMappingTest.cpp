// The clock mapping's sample filter fed by a fake sample source: good samples,
// promotion, fallback, discarded round trips, time going backwards, and the
// synchronisation text.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <string>

#include "session/SessionClockMapping.h"
#include "tests/common/LogCapture.h"

using test_common::CLogCapture;

namespace {

constexpr int64_t kOrigin = 5000000000;  // host ns of session tick 0
constexpr uint64_t kMs = 1000000;

// A source whose clock runs `offset` ticks ahead of the session's ticks; each
// sample is requested at `atNs` after the origin and answered after `rttNs`.
struct CFakeSource {
  CSessionClockMapping mapping{kOrigin};
  int64_t offset = 1000000;

  QString Sample(uint64_t atNs, uint64_t rttNs) {
    const int64_t hostTicks = CSessionClockMapping::NsToTicks(int64_t(atNs + rttNs / 2));
    return mapping.AddSample(uint64_t(hostTicks + offset), uint64_t(kOrigin) + atNs, uint64_t(kOrigin) + atNs + rttNs,
                             uint64_t(kOrigin) + atNs + rttNs);
  }
  // Samples every 100 ms over [fromMs, toMs).
  QString Run(uint64_t fromMs, uint64_t toMs, uint64_t rttNs) {
    QString text;
    for (uint64_t t = fromMs; t < toMs; t += 100) text = Sample(t * kMs, rttNs);
    return text;
  }
};

QString Field(const QString& text, const QString& name) {
  const QRegularExpression re(QRegularExpression::escape(name) + QStringLiteral("=([^,\\n]*)"));
  return re.match(text).captured(1);
}

}  // namespace

TEST(ClockMappingTest, MidpointOfRequestAndReplyInTicks) {
  EXPECT_EQ(CSessionClockMapping::NsToTicks(1500000), 1440);
  // The first fed point starts the fit: x0 = C, y0 = H - C.
  CSessionClockMapping mapping(kOrigin);
  mapping.AddSample(100, kOrigin + 1000000, kOrigin + 2000000, kOrigin + 2000000);
  SClockMappingParams p;
  uint32_t tolerance = 0;
  ASSERT_TRUE(mapping.GetParams(p, tolerance));
  EXPECT_EQ(p.x0, 100);
  EXPECT_EQ(p.y0, 1340);
  int64_t y = 0, ns = 0;
  ASSERT_TRUE(p.HostTick(100 + 960000, y));
  EXPECT_EQ(y, 1440 + 960000);
  ASSERT_TRUE(p.TickToNs(y, ns));
  EXPECT_EQ(ns, kOrigin + 1001500000);
}

TEST(ClockMappingTest, NoFitBeforeTheFirstGoodSample) {
  CFakeSource source;
  SClockMappingParams p;
  uint32_t tolerance = 0;
  EXPECT_FALSE(source.mapping.GetParams(p, tolerance));
  // 7 ms is over the first barrier (6 ms): it waits, nothing is fitted.
  const QString text = source.Sample(0, 7 * kMs);
  EXPECT_TRUE(text.endsWith(QStringLiteral("\n\ntimescale: NONE"))) << text.toStdString();
  EXPECT_FALSE(source.mapping.GetParams(p, tolerance));
  // 5 ms passes the 6 ms barrier and starts the fit.
  source.Sample(100 * kMs, 5 * kMs);
  EXPECT_TRUE(source.mapping.GetParams(p, tolerance));
}

TEST(ClockMappingTest, ThirteenMillisecondsIsDiscardedNeverFed) {
  CFakeSource source;
  const QString text = source.Sample(0, 13 * kMs);
  EXPECT_EQ(Field(text, QStringLiteral("discarded")), QStringLiteral("1 (1)"));
  EXPECT_EQ(Field(text, QStringLiteral("passed")), QStringLiteral("0 (0)"));
  // Four seconds later nothing is pending to fall back on.
  const QString later = source.Sample(5000 * kMs, 13 * kMs);
  EXPECT_TRUE(later.endsWith(QStringLiteral("timescale: NONE")));
  EXPECT_EQ(Field(later, QStringLiteral("filter_barrier")), QStringLiteral("6.00"));
}

TEST(ClockMappingTest, EightSecondsUnderTheNextBarrierPromote) {
  CFakeSource source;
  QString text = source.Run(0, 8000, 2500000);
  EXPECT_EQ(Field(text, QStringLiteral("filter_barrier")), QStringLiteral("6.00"));
  EXPECT_EQ(Field(text, QStringLiteral("timescale_resets")), QStringLiteral("0"));
  // The first sample more than 8 s after the window opened promotes.
  text = source.Run(8000, 8200, 2500000);
  EXPECT_EQ(Field(text, QStringLiteral("filter_barrier")), QStringLiteral("3.00"));
  EXPECT_EQ(Field(text, QStringLiteral("timescale_resets")), QStringLiteral("1"));
  EXPECT_EQ(Field(text, QStringLiteral("total")), QStringLiteral("82 (82)"));
  EXPECT_TRUE(text.contains(QStringLiteral("N=82\n"))) << text.toStdString();
}

TEST(ClockMappingTest, AFreshWindowAfterAPauseDoesNotPromote) {
  CFakeSource source;
  source.Run(0, 4000, 2500000);
  source.Run(4000, 4500, 5 * kMs);  // good, but not under the next barrier: the window restarts
  const QString text = source.Run(4500, 12000, 2500000);
  EXPECT_EQ(Field(text, QStringLiteral("filter_barrier")), QStringLiteral("6.00"));
}

TEST(ClockMappingTest, FourSecondsWithoutAGoodSampleFallBack) {
  CFakeSource source;
  source.Run(0, 8200, 2500000);  // level 2 (3 ms)
  // 4 ms fails level 2 but passes level 1: pending at level 1.
  QString text = source.Run(8200, 12100, 4 * kMs);
  EXPECT_EQ(Field(text, QStringLiteral("filter_barrier")), QStringLiteral("3.00"));
  // More than 3,840,000 ticks after the last good one the pending samples are fed.
  text = source.Run(12100, 12200, 4 * kMs);
  EXPECT_EQ(Field(text, QStringLiteral("filter_barrier")), QStringLiteral("6.00"));
  EXPECT_EQ(Field(text, QStringLiteral("passed")), QStringLiteral("122 (40)"));
  EXPECT_EQ(Field(text, QStringLiteral("total")), QStringLiteral("122 (40)"));
  // At level 1 the next 4 ms sample is good again.
  text = source.Run(12200, 12300, 4 * kMs);
  EXPECT_EQ(Field(text, QStringLiteral("passed")), QStringLiteral("123 (41)"));
}

TEST(ClockMappingTest, TimeGoingBackwardsResetsTheMapping) {
  CLogCapture log;
  CFakeSource source;
  source.Run(0, 1000, 2 * kMs);
  source.offset -= 2000000;  // the source's clock jumps back
  const QString text = source.Sample(1000 * kMs, 2 * kMs);
  const int64_t previous = CSessionClockMapping::NsToTicks(900 * kMs + kMs) + 1000000;
  const int64_t current = CSessionClockMapping::NsToTicks(1000 * kMs + kMs) - 1000000;
  EXPECT_EQ(log.Count("QStreamSession::onSynchroPacketReady: timestamp go backwards - current=" +
                      std::to_string(current) + ", previous=" + std::to_string(previous)),
            1)
      << log.Text();
  EXPECT_EQ(Field(text, QStringLiteral("timescale_resets")), QStringLiteral("1"));
  // The fit restarted at this sample with the new offset.
  SClockMappingParams p;
  uint32_t tolerance = 0;
  ASSERT_TRUE(source.mapping.GetParams(p, tolerance));
  EXPECT_EQ(p.x0, current);
  EXPECT_EQ(p.y0, 1000000);
}

TEST(ClockMappingTest, ToleranceFollowsAMatureFitOnlyOnceTheFormatIsKnown) {
  CFakeSource source;
  SClockMappingParams p;
  uint32_t tolerance = 0;
  // Before any media format the update is skipped.
  source.Run(0, 110000, 2 * kMs);
  ASSERT_TRUE(source.mapping.GetParams(p, tolerance));
  EXPECT_EQ(tolerance, 0u);
  source.mapping.SetAudioFormat(20, 192);
  ASSERT_TRUE(source.mapping.GetParams(p, tolerance));
  EXPECT_EQ(tolerance, 192u);
  // A mature fit of exact points has no spread: the tolerance goes to 0 samples.
  source.Run(110000, 110200, 2 * kMs);
  ASSERT_TRUE(source.mapping.GetParams(p, tolerance));
  EXPECT_EQ(tolerance, 0u);
}

TEST(ClockMappingTest, SynchronisationTextCharacterForCharacter) {
  CSessionClockMapping mapping(kOrigin);
  QString text = mapping.AddSample(960000, kOrigin + 1000000, kOrigin + 8000000, 7250000000);
  EXPECT_EQ(text.toStdString(),
            "timestamp_sec=1.000000\nrequest_host_time_sec=5.001000\nnow_host_time_sec=7.250000\n\n"
            "round_trip_time_msec: min=7.000000, max=7.000000, avg=7.000000, filter_barrier=6.00\n"
            "sample points - overall (since barrier update): total=1 (1), passed=0 (0), discarded=0 (0)\n\n"
            "timescale_resets=0\n\ntimescale: NONE");
  // Good sample: request at 10 ms, round trip 2 ms, H = 10560 ticks. A fit of
  // one point shows the model's starting spread (a quarter of the outlier limit).
  text = mapping.AddSample(1920000, kOrigin + 10000000, kOrigin + 12000000, 7500000000);
  EXPECT_EQ(text.toStdString(),
            "timestamp_sec=2.000000\nrequest_host_time_sec=5.010000\nnow_host_time_sec=7.500000\n\n"
            "round_trip_time_msec: min=2.000000, max=7.000000, avg=4.500000, filter_barrier=6.00\n"
            "sample points - overall (since barrier update): total=2 (2), passed=1 (1), discarded=1 (1)\n\n"
            "timescale_resets=0\n\n"
            "timescale: Y0_sec=-1.989000, K-1=0.000000e+00, dy_msec=2.000000, N=1\n"
            "sync_error_msec: min=0.000000, max=0.000000, avg=0.000000");
}
