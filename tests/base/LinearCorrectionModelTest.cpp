/*
 * Tests CLinearModelInt64, an integer least-squares accumulator, and CLinearCorrectionModel built
 * on it. The fit keeps its origin X0, Y0 at the rounded mean and stores wide sums of offsets from
 * that origin, so two fits can be compared exactly field by field. The model tests follow a
 * SessionModel through its phases: unstable before 64 points, stable from the 64th, and mature at
 * 1024 with a ring of 16 sections. They also cover outliers, CReset, cuts when storage or
 * exactness runs out, drifting clocks and hostile input.
 */
#include "base/LinearCorrectionModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tests/base/SessionModel.h"
#include "tests/common/LogCapture.h"

namespace {

using Points = std::vector<std::pair<int64_t, int64_t>>;

// Feeds the points in order, one AddSample each.
void Feed(base::CLinearCorrectionModel& model, const Points& points) {
  for (const auto& p : points) model.AddSample(p.first, p.second);
}

// Deterministic pseudo-random numbers.
class Lcg {
 public:
  explicit Lcg(uint64_t seed) : m_State(seed) {}
  // Unsigned arithmetic wraps modulo 2^64, so each seed gives the same sequence on every platform.
  uint64_t Next() {
    m_State = m_State * 6364136223846793005ull + 1442695040888963407ull;
    return m_State;
  }
  // Shifting away 11 bits leaves a value below 2^53, so the cast stays non-negative. The modulo
  // then picks one of hi - lo + 1 values: Range(-500, 500) spans 1001.
  int64_t Range(int64_t lo, int64_t hi) { return lo + int64_t(Next() >> 11) % (hi - lo + 1); }

 private:
  uint64_t m_State;
};

// Residual pattern orthogonal to constants and lines over every block of four points.
int64_t Pattern(int64_t i) {
  // Over indices 0 to 3 the values sum to 0, and 0·1 + 1·(−1) + 2·(−1) + 3·1 = 0, so each aligned
  // block of four leaves the fitted line unchanged.
  static const int64_t p[4] = {1, -1, -1, 1};
  return p[i % 4];
}

CLinearModelInt64 FitOf(const Points& points) {
  CLinearModelInt64 fit;
  // Needs at least one point: Start takes the first, and AddDataPoint takes each later one.
  fit.Start(points.front().first, points.front().second);
  for (size_t i = 1; i < points.size(); ++i) fit.AddDataPoint(points[i].first, points[i].second);
  return fit;
}

void ExpectSameFit(const CLinearModelInt64& a, const CLinearModelInt64& b) {
  EXPECT_EQ(a.X0, b.X0);
  EXPECT_EQ(a.Y0, b.Y0);
  EXPECT_EQ(a.Sum1, b.Sum1);
  EXPECT_EQ(a.SumX, b.SumX);
  EXPECT_EQ(a.SumY, b.SumY);
  EXPECT_TRUE(a.SumXX == b.SumXX);
  EXPECT_TRUE(a.SumXY == b.SumXY);
  EXPECT_TRUE(a.SumYY == b.SumYY);
}

// After (10,20) and (11,20) the mean 10.5 rounds up to 11, so X0 = 11 and the offsets −1 and 0
// give SumX = −1 and SumXX = 1. Adding (12,20) makes the mean exactly 11, with offsets −1, 0, 1.
TEST(LinearModelInt64Test, KeepsRoundedMeanOrigin) {
  CLinearModelInt64 fit;
  fit.Start(10, 20);
  fit.AddDataPoint(11, 20);
  EXPECT_EQ(fit.Sum1, 2u);
  EXPECT_EQ(fit.X0, 11);
  EXPECT_EQ(fit.SumX, -1);
  EXPECT_EQ(fit.Y0, 20);
  EXPECT_EQ(fit.SumY, 0);
  EXPECT_TRUE(fit.SumXX == 1);
  EXPECT_TRUE(fit.SumXY == 0);
  EXPECT_TRUE(fit.SumYY == 0);
  fit.AddDataPoint(12, 20);
  EXPECT_EQ(fit.Sum1, 3u);
  EXPECT_EQ(fit.X0, 11);
  EXPECT_EQ(fit.SumX, 0);
  EXPECT_TRUE(fit.SumXX == 2);
}

// The state is a function of the point set alone: compare with sums taken directly.
TEST(LinearModelInt64Test, MatchesDirectSums) {
  struct DataCase {
    uint64_t seed;
    int64_t base;
    int64_t spread;
    size_t count;
  };
  for (const DataCase& c : {DataCase{1, 0, 10, 7}, DataCase{2, -1000000, 5000, 101},
                            DataCase{3, 4000000000000000000, 1000000000, 500}, DataCase{4, -7, 3, 64}}) {
    Lcg rng(c.seed);
    Points points;
    for (size_t i = 0; i < c.count; ++i)
      points.emplace_back(c.base + rng.Range(-c.spread, c.spread), -c.base / 2 + rng.Range(-c.spread, c.spread));
    const CLinearModelInt64 fit = FitOf(points);
    Int128 sx = 0, sy = 0;
    for (const auto& p : points) {
      sx += p.first;
      sy += p.second;
    }
    const int64_t n = int64_t(points.size());
    // Adds n/2 and then floors, so halves round up: s = 21, n = 2 gives 11, and s = −3, n = 2
    // gives a = −2 and then −1.
    const auto roundedMean = [n](Int128 s) {
      const Int128 a = s + n / 2;
      return int64_t(a >= 0 ? a / n : -((-a + n - 1) / n));
    };
    CLinearModelInt64 expected;
    expected.X0 = roundedMean(sx);
    expected.Y0 = roundedMean(sy);
    expected.Sum1 = uint32_t(n);
    Int128 sumX = 0, sumY = 0;
    for (const auto& p : points) {
      const Int128 dx = Int128(p.first) - expected.X0;
      const Int128 dy = Int128(p.second) - expected.Y0;
      sumX += dx;
      sumY += dy;
      expected.SumXX += dx * dx;
      expected.SumXY += dx * dy;
      expected.SumYY += dy * dy;
    }
    // Because the origin is the rounded mean, the offset sums stay small; they are narrowed like
    // the fit's own fields.
    expected.SumX = int32_t(sumX);
    expected.SumY = int32_t(sumY);
    SCOPED_TRACE(c.seed);
    ExpectSameFit(fit, expected);
  }
}

TEST(LinearModelInt64Test, SubtractingStartGivesFitOfRemainingPoints) {
  struct SubCase {
    uint64_t seed;
    size_t total;
    size_t removed;
    int64_t base;
  };
  for (const SubCase& c : {SubCase{5, 10, 1, 0}, SubCase{6, 10, 9, -50}, SubCase{7, 257, 100, 1234567890123},
                           SubCase{8, 64, 32, -987654321}, SubCase{9, 1000, 999, 0}}) {
    Lcg rng(c.seed);
    Points points;
    for (size_t i = 0; i < c.total; ++i)
      points.emplace_back(c.base + int64_t(i) * 96000 + rng.Range(-500, 500), rng.Range(-100000, 100000));
    CLinearModelInt64 all = FitOf(points);
    const CLinearModelInt64 start = FitOf(Points(points.begin(), points.begin() + long(c.removed)));
    // Removing the fit of the first points must leave exactly the fit of the rest, origin
    // included. Case 9 leaves a single point.
    all.SubStartData(start);
    SCOPED_TRACE(c.seed);
    ExpectSameFit(all, FitOf(Points(points.begin() + long(c.removed), points.end())));
  }
}

struct KnownFit {
  const char* name;
  Points points;
  int64_t x0, y0;
  long double slope, intercept, variance;
};

Points Generate(size_t n, int64_t x0, int64_t dx, int64_t y0, int64_t dy, int64_t noise) {
  Points p;
  for (size_t i = 0; i < n; ++i) p.emplace_back(x0 + dx * int64_t(i), y0 + dy * int64_t(i) + noise * Pattern(int64_t(i)));
  return p;
}

TEST(LinearCorrectionModelTest, KnownFits) {
  const std::vector<KnownFit> fits = {
      {"rising with noise", Generate(68, 0, 1, 0, 2, 1), 34, 67, 2.0L, 1.0L, 1.0L},
      {"falling, far from zero", Generate(80, 1000000000000, 4, -5000000000, -1, 0), 1000000000158, -5000000039,
       -0.25L, -0.5L, 0.0L},
      {"clock drift", Generate(100, 96000, 96000, 1000, 2, 0), 4848000, 1099, 2.0L / 96000, 0.0L, 0.0L},
      // Effect 2 * slope * (x - X0) below the noise: a horizontal line at the mean.
      {"weak slope", Generate(68, 0, 1, 500, 0, 30), 34, 500, 0.0L, 0.0L, 900.0L},
  };
  for (const KnownFit& f : fits) {
    SCOPED_TRACE(f.name);
    base::CLinearCorrectionModel model = SessionModel();
    Feed(model, f.points);
    EXPECT_EQ(model.m_MainModel.Sum1, f.points.size());
    EXPECT_EQ(model.m_MainModel.X0, f.x0);
    EXPECT_EQ(model.m_MainModel.Y0, f.y0);
    EXPECT_EQ(model.m_Slope, f.slope);
    EXPECT_EQ(model.m_Intercept, f.intercept);
    EXPECT_EQ(model.m_Variance, f.variance);
  }
}

TEST(LinearCorrectionModelTest, LifeCycleThroughStableToMature) {
  base::CLinearCorrectionModel model = SessionModel();
  EXPECT_TRUE(model.IsEmpty());
  const Points points = Generate(1100, 0, 1000, 5, 0, 0);
  model.AddSample(points[0].first, points[0].second);
  EXPECT_FALSE(model.IsEmpty());
  EXPECT_EQ(model.m_Variance, 14745600.0L / 4);
  for (size_t i = 1; i < 63; ++i) model.AddSample(points[i].first, points[i].second);
  // The member-function pointer shows the phase: after 63 points it is still unstable, and the
  // 64th switches it to stable.
  EXPECT_EQ(model.m_AddDataPoint, &base::CLinearCorrectionModel::AddDataPointWhileUnstable);
  model.AddSample(points[63].first, points[63].second);
  EXPECT_EQ(model.m_AddDataPoint, &base::CLinearCorrectionModel::AddDataPointWhileStable);
  for (size_t i = 64; i < 1023; ++i) model.AddSample(points[i].first, points[i].second);
  EXPECT_FALSE(model.IsMature());
  // The section size is 0 until the 1024th point makes the model mature.
  EXPECT_EQ(model.m_SectionSize, 0u);
  model.AddSample(points[1023].first, points[1023].second);
  EXPECT_TRUE(model.IsMature());
  // Fourth root of 2^127 / (1024 * SumXX), times 1024 / 16, plus one.
  EXPECT_EQ(model.m_SectionSize, 13285497u);

  // Clear marks the model empty and not mature but keeps the old sums. The next AddSample restarts
  // from that sample alone, unstable, with slope and intercept 0.
  model.Clear();
  EXPECT_TRUE(model.IsEmpty());
  EXPECT_FALSE(model.IsMature());
  EXPECT_EQ(model.m_MainModel.Sum1, 1024u);  // still readable
  model.AddSample(-40, 9);
  EXPECT_EQ(model.m_MainModel.Sum1, 1u);
  EXPECT_EQ(model.m_MainModel.X0, -40);
  EXPECT_EQ(model.m_MainModel.Y0, 9);
  EXPECT_EQ(model.m_Slope, 0);
  EXPECT_EQ(model.m_Intercept, 0);
  EXPECT_EQ(model.m_AddDataPoint, &base::CLinearCorrectionModel::AddDataPointWhileUnstable);
}

TEST(LinearCorrectionModelTest, UnstableModelFollowsNewLevelWhenOutliersOutnumberIt) {
  base::CLinearCorrectionModel model = SessionModel();
  Feed(model, Generate(10, 0, 96000, 0, 0, 0));
  const Points jump = Generate(11, 960000, 96000, 10000, 0, 0);
  // Ten points at level 0 form the main fit. Ten at level 10000 collect in the outlier fit, and
  // the eleventh outlier makes the main fit follow the new level with 11 points. They all lie on a
  // flat line, so the intercept is 0.
  Feed(model, Points(jump.begin(), jump.end() - 1));
  EXPECT_EQ(model.m_MainModel.Sum1, 10u);
  EXPECT_EQ(model.m_OutlierModel.Sum1, 10u);
  EXPECT_EQ(model.m_MainModel.Y0, 0);
  model.AddSample(jump.back().first, jump.back().second);
  EXPECT_EQ(model.m_MainModel.Sum1, 11u);
  EXPECT_EQ(model.m_MainModel.Y0, 10000);
  EXPECT_EQ(model.m_OutlierModel.Sum1, 10u);
  EXPECT_EQ(model.m_Intercept, 0);
}

TEST(LinearCorrectionModelTest, StableModelResetsWhenOutlierFitOutgrowsStableCount) {
  for (const int64_t level : {10000, -5000}) {
    base::CLinearCorrectionModel model = SessionModel();
    Feed(model, Generate(64, 0, 96000, 0, 0, 0));
    ASSERT_EQ(model.m_AddDataPoint, &base::CLinearCorrectionModel::AddDataPointWhileStable);
    const Points away = Generate(65, 64 * 96000, 96000, level, 0, 0);
    // Sixty-four off-level points fill the outlier fit. The 65th makes it outgrow the stable
    // count, AddSample throws CReset, and the main fit stays at 64. Both signs of the jump are
    // checked.
    Feed(model, Points(away.begin(), away.end() - 1));
    EXPECT_EQ(model.m_OutlierModel.Sum1, 64u);
    try {
      model.AddSample(away.back().first, away.back().second);
      ADD_FAILURE() << "no reset";
    } catch (const base::CLinearCorrectionModel::CReset& e) {
      EXPECT_STREQ(e.what(), "linear model reset");
    }
    EXPECT_EQ(model.m_MainModel.Sum1, 64u);
  }
}

TEST(LinearCorrectionModelTest, NineFarPointsEmptyTheOutlierFit) {
  base::CLinearCorrectionModel model = SessionModel();
  Feed(model, Generate(64, 0, 96000, 0, 0, 0));
  int64_t x = 64 * 96000;
  model.AddSample(x += 96000, 10000);
  EXPECT_EQ(model.m_OutlierModel.Sum1, 1u);
  // The first point at +10000 starts an outlier fit. The points at −10000 fit neither line: eight
  // of them are only counted, and the ninth empties the outlier fit.
  for (int i = 0; i < 8; ++i) model.AddSample(x += 96000, -10000);
  EXPECT_EQ(model.m_OutlierModel.Sum1, 1u);
  EXPECT_EQ(model.m_OutlierCount, 8u);
  model.AddSample(x += 96000, -10000);
  EXPECT_EQ(model.m_OutlierModel.Sum1, 0u);
}

// A source whose clock stands still gives points that all share one x. That used to
// divide by zero (slope NaN from the 65th point) and fail on the section size at the
// 1024th; now the line stays horizontal and such points are dropped once mature.
TEST(LinearCorrectionModelTest, ConstantSourceTimeKeepsHorizontalLine) {
  base::CLinearCorrectionModel model = SessionModel();
  const Points still = Generate(1030, 5000, 0, 7, 0, 3);
  for (size_t i = 0; i < 1024; ++i) {
    model.AddSample(still[i].first, still[i].second);
    ASSERT_FALSE(std::isnan(model.m_Slope)) << i;
    ASSERT_EQ(model.m_Slope, 0) << i;
  }
  EXPECT_TRUE(model.IsMature());
  EXPECT_EQ(model.m_SectionSize, 268435456u);
  EXPECT_EQ(model.m_Intercept, 0);
  EXPECT_EQ(model.m_Variance, 9);
  Feed(model, Points(still.begin() + 1024, still.end()));
  // Once mature, a point whose x lies below the others is dropped, while one beyond them joins.
  model.AddSample(4000, 7);  // stepping back
  EXPECT_EQ(model.m_MainModel.Sum1, 1024u);
  model.AddSample(6000, 7);
  EXPECT_EQ(model.m_MainModel.Sum1, 1025u);
  EXPECT_FALSE(std::isnan(model.m_Slope));
  EXPECT_FALSE(std::isnan(model.m_Intercept));
}

TEST(LinearCorrectionModelTest, MatureModelCutsOutOldestSectionWhenRingIsFull) {
  base::CLinearCorrectionModel model = SessionModel();
  // Shrinking the section size lets the ring fill after 15 sections of 32 instead of millions of
  // points.
  model.m_MaxSectionSize = 32;
  Lcg rng(11);
  Points points;
  for (int64_t i = 0; i < 1024 + 16 * 32; ++i) points.emplace_back(i * 96000 + rng.Range(-50, 50), 300 + rng.Range(-200, 200));
  test_common::CLogCapture log;
  Feed(model, Points(points.begin(), points.begin() + 1024));
  ASSERT_TRUE(model.IsMature());
  EXPECT_EQ(model.m_SectionSize, 32u);
  // The first section holds the 1024 points of the young model; 15 more of 32 fill the ring.
  Feed(model, Points(points.begin() + 1024, points.begin() + 1024 + 15 * 32));
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(model.m_CompleteSectionCount, 15u);
  model.AddSample(points[1024 + 15 * 32].first, points[1024 + 15 * 32].second);
  // The log line names the model by its address printed in decimal.
  const std::string address = std::to_string(reinterpret_cast<uintptr_t>(&model));
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 0u);
  EXPECT_EQ(lines[0].text, "CLinearCorrectionModel(" + address + "): cutting out older data (no more storage)");
  EXPECT_EQ(model.m_CompleteSectionCount, 15u);
  // What is left is exactly the fit of the points after the cut-out section.
  ExpectSameFit(model.m_MainModel, FitOf(Points(points.begin() + 1024, points.begin() + 1024 + 15 * 32 + 1)));
  // Walks back modulo 16 from the current section through the complete ones. Their counts must add
  // up to the main fit's 481 points.
  uint32_t inRing = 0;
  for (uint32_t k = 0; k <= model.m_CompleteSectionCount; ++k)
    inRing += model.m_Sections[(model.m_CurrentSectionIndex + 16 - k) % 16].Sum1;
  EXPECT_EQ(inRing, model.m_MainModel.Sum1);
}

TEST(LinearCorrectionModelTest, LongRunFollowsDriftingClock) {
  base::CLinearCorrectionModel model = SessionModel();
  Lcg rng(12);
  const long double drift = 25e-6L;  // 25 ppm
  int64_t x = 123456789;
  // Steps of about 96000 with y following 25 ppm of x. Uniform noise in ±300 has a standard
  // deviation of 300/√3, about 173, which the variance must match.
  for (int i = 0; i < 300000; ++i) {
    x += 96000 + rng.Range(-2000, 2000);
    const int64_t y = -4000000 + int64_t(std::llround(drift * x)) + rng.Range(-300, 300);
    ASSERT_NO_THROW(model.AddSample(x, y)) << i;
  }
  EXPECT_TRUE(model.IsMature());
  EXPECT_NEAR(double(model.m_Slope), double(drift), 1e-9);
  EXPECT_NEAR(std::sqrt(double(model.m_Variance)), 300 / std::sqrt(3.0), 10);
}

// Sums close to 128 bits: the ring gives up old sections to stay exact.
TEST(LinearCorrectionModelTest, LongRunWithHugeStepsCutsForOverflow) {
  base::CLinearCorrectionModel model = SessionModel();
  // The outlier limit is raised so that no point counts as an outlier; any cut must come from the
  // sums growing too large.
  model.m_OutlierLimit = 1e30L;
  test_common::CLogCapture log;
  Lcg rng(13);
  for (int64_t i = 0; i < 40000; ++i) {
    // Steps of 2^40 in x and 2^30 in y give a slope of 1/1024. Over 40000 points the squared
    // offsets push the sums towards 2^127.
    const int64_t x = i << 40;
    ASSERT_NO_THROW(model.AddSample(x, (i << 30) + rng.Range(-1000, 1000))) << i;
  }
  EXPECT_TRUE(model.IsMature());
  EXPECT_NEAR(double(model.m_Slope), 1.0 / 1024, 1e-9);
  EXPECT_FALSE(log.Lines().empty());
}

// Points from a hostile source: only resets, which the owner answers by restarting.
TEST(LinearCorrectionModelTest, ArbitraryPointsNeverBreakTheModel) {
  enum Kind { kAnyPoint, kAnyTimeSteadyOffset, kHugeStepsSteadyOffset };
  for (const bool matureFirst : {false, true}) {
    for (const Kind kind : {kAnyPoint, kAnyTimeSteadyOffset, kHugeStepsSteadyOffset}) {
      SCOPED_TRACE(testing::Message() << "mature " << matureFirst << " kind " << kind);
      base::CLinearCorrectionModel model = SessionModel();
      if (matureFirst) Feed(model, Generate(1024, 0, 96000, 0, 0, 1));
      Lcg rng(14);
      uint32_t largestFit = 0;
      int64_t x = 0;
      for (int i = 0; i < 20000; ++i) {
        int64_t y = rng.Range(-100, 100);
        if (kind == kAnyPoint) {
          x = int64_t(rng.Next());
          y = int64_t(rng.Next());
        } else if (kind == kAnyTimeSteadyOffset) {
          x = int64_t(rng.Next());
        } else {
          // x advances by up to 2^62 per step and wraps through unsigned arithmetic.
          x = int64_t(uint64_t(x) + (rng.Next() >> 2));
        }
        try {
          model.AddSample(x, y);
        } catch (const base::CLinearCorrectionModel::CReset&) {
          // Answers a reset as an owner would: Clear, then Reset restarts from the point that
          // caused it.
          model.Clear();
          model.Reset(x, y);
        }
        ASSERT_FALSE(std::isnan(model.m_Slope));
        ASSERT_FALSE(std::isnan(model.m_Intercept));
        largestFit = std::max(largestFit, model.m_MainModel.Sum1);
      }
      // With random x no fit is expected to grow. With a steady offset the model must at some
      // point hold more than 64 points, which means it reached the stable phase.
      if (kind != kAnyPoint) {
        EXPECT_GT(largestFit, 64u);
      }
    }
  }
}

}  // namespace
