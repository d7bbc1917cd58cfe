/*
 * Measures the cost of feeding clock-sync points into base::CLinearCorrectionModel and
 * CLinearModelInt64: one point into a model that already holds 1024, a full fit of 1024 points
 * from SessionModel's starting state, one exact-fit data point, and taking a 512-point start out
 * of a 2048-point fit. Every case draws from the same seeded generator, so each run sees identical
 * input.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "base/LinearCorrectionModel.h"
#include "tests/base/SessionModel.h"

namespace {

// Clock-sync points as a source sends them: ten a second in 960 kHz ticks, with
// jitter and a 25 ppm drift.
struct Samples {
  explicit Samples(size_t count) {
    uint64_t state = 42;
    int64_t x = 1000000;
    for (size_t i = 0; i < count; ++i) {
      // A 64-bit linear congruential step with a fixed seed, so the points never vary between
      // runs.
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      // The top 10 bits give 0 to 1023, so jitter runs from -512 to 511 ticks.
      const int64_t jitter = int64_t(state >> 54) - 512;
      x += 96000 + jitter;
      // y drifts by x/40000, 25 ppm, plus a quarter of the jitter; the first point's x is 1096000
      // plus its jitter.
      points.push_back({x, x / 40000 - 3000000 + jitter / 4});
    }
  }
  struct Point {
    int64_t x, y;
  };
  std::vector<Point> points;
};

void BM_ClockModelAddPointMature(benchmark::State& state) {
  const Samples samples(1 << 16);
  base::CLinearCorrectionModel model = SessionModel();
  for (size_t i = 0; i < 1024; ++i) model.AddSample(samples.points[i].x, samples.points[i].y);
  size_t i = 1024;
  // The span plus one step: on wrapping, x is shifted by this so it keeps rising, and y by
  // shift/40000 so the drift line carries on.
  const int64_t period = samples.points.back().x - samples.points.front().x + 96000;
  int64_t shift = 0;
  for (auto _ : state) {
    if (i == samples.points.size()) {
      i = 0;
      shift += period;
    }
    model.AddSample(samples.points[i].x + shift, samples.points[i].y + shift / 40000);
    ++i;
  }
  benchmark::DoNotOptimize(model.m_Slope);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClockModelAddPointMature);

void BM_ClockModelFullFitToMature(benchmark::State& state) {
  const Samples samples(1024);
  for (auto _ : state) {
    base::CLinearCorrectionModel model = SessionModel();
    for (const Samples::Point& p : samples.points) model.AddSample(p.x, p.y);
    benchmark::DoNotOptimize(model.m_Slope);
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_ClockModelFullFitToMature);

void BM_ExactFitAddDataPoint(benchmark::State& state) {
  const Samples samples(1 << 16);
  CLinearModelInt64 fit;
  fit.Start(samples.points[0].x, samples.points[0].y);
  size_t i = 1;
  for (auto _ : state) {
    if (i == samples.points.size()) {
      fit.Start(samples.points[0].x, samples.points[0].y);
      i = 1;
    }
    fit.AddDataPoint(samples.points[i].x, samples.points[i].y);
    ++i;
  }
  benchmark::DoNotOptimize(fit.SumXY);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExactFitAddDataPoint);

void BM_ExactFitSubStartData(benchmark::State& state) {
  const Samples samples(2048);
  CLinearModelInt64 all, start;
  all.Start(samples.points[0].x, samples.points[0].y);
  // start shares the first point with all and takes points 1 to 511; all goes on to point 2047.
  start = all;
  for (size_t i = 1; i < samples.points.size(); ++i) {
    all.AddDataPoint(samples.points[i].x, samples.points[i].y);
    if (i < 512) start.AddDataPoint(samples.points[i].x, samples.points[i].y);
  }
  for (auto _ : state) {
    // A copy each iteration, so all stays as built.
    CLinearModelInt64 rest = all;
    rest.SubStartData(start);
    benchmark::DoNotOptimize(rest.SumXY);
  }
}
BENCHMARK(BM_ExactFitSubStartData);

}  // namespace
