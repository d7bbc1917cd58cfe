// Glass to glass at 1080p30 over loopback: from the moment a picture is stamped
// by the simulated camera to the moment the session hands it to its frame
// observer, through control, ZVTP, the decoder and the clock mapping. Reported
// as the median and the 99th percentile of the pictures of one run.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "tests/common/TestApp.h"
#include "tests/session/SessionCamera.h"
#include "tests/session/SessionFixture.h"

using namespace std::chrono_literals;
using test_common::Drain;
using test_common::Events;
using test_common::TestApp;
using test_common::WaitFor;

namespace {

class CArrivals : public QStreamSession::IFrameObserver {
 public:
  void OnVideoFrame(const std::string&, CVPixelBufferRef, int64_t mediaTime, int64_t, int*) override {
    const int64_t now = int64_t(m_Clock.NowNs());
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Arrivals[mediaTime] = now;
  }
  void OnAudioFrame(const std::string&, int64_t, int64_t, uint64_t, const float*, uint64_t) override {}
  std::map<int64_t, int64_t> Arrivals() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Arrivals;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Arrivals.size();
  }

 private:
  CMonotonicClock m_Clock;
  mutable std::mutex m_Mutex;
  std::map<int64_t, int64_t> m_Arrivals;  // media ticks -> host ns
};

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

void BM_SessionGlassToGlass1080p30(benchmark::State& state) {
  const bool hevc = state.range(0) != 0;
  const int kPictures = 90;
  const SEncodedStreams& streams = EncodedStreams(hevc ? "libx265" : "libx264", 1920, 1080, kPictures);
  if (streams.video.size() != size_t(kPictures)) {
    state.SkipWithError("encoder not available");
    return;
  }
  std::vector<double> latenciesMs;
  TestApp();  // before the camera's control server, whose sockets need the application
  for (auto _ : state) {
    CSimulatedCamera camera(hevc ? peer::zvtp::kCodecH265 : peer::zvtp::kCodecH264);
    CArrivals arrivals;
    SSessionOptions options;
    options.controlPort = camera.control->Port();
    options.hevc = hevc;
    options.resolution = VideoResolutionType1080p;
    auto session = MakeSession(&arrivals, options);
    QString sync;
    QObject context;
    QObject::connect(session.get(), &QStreamSession::sessionSyncStats, &context,
                     [&](const QString&, const QString& text) { sync = text; });
    session->StartStream();
    if (!WaitFor([&] {
          return camera.zvtp->Counters().acceptReplies > 0 && !sync.isEmpty() && !sync.endsWith(QStringLiteral("NONE"));
        }, Events(), 30s)) {
      state.SkipWithError("no media session");
      return;
    }
    // Pictures stamped with the camera's clock as they leave, at 29.97 per second.
    std::map<int64_t, uint64_t> stamps;  // media ticks -> camera ticks
    QElapsedTimer pace;
    pace.start();
    for (int i = 0; i < kPictures; ++i) {
      while (pace.nsecsElapsed() < qint64(i) * 1001 * 1000000000LL / 30000) Drain(1ms);
      const uint64_t ticks = camera.TicksNow();
      const uint64_t ts = ticks / 32;
      stamps[int64_t(ts * 32)] = ticks;
      camera.zvtp->PushFrame(peer::EMediaKind::Video, ts, streams.video[size_t(i)].key, streams.video[size_t(i)].data);
    }
    WaitFor([&] { return arrivals.Count() >= size_t(kPictures) - 5; }, Events(), 5s);
    Drain(300ms);
    for (const auto& a : arrivals.Arrivals()) {
      auto it = stamps.find(a.first);
      if (it != stamps.end()) latenciesMs.push_back(double(a.second - camera.HostNsAt(it->second)) / 1e6);
    }
  }
  if (latenciesMs.empty()) {
    state.SkipWithError("no pictures");
    return;
  }
  state.counters["pictures"] = double(latenciesMs.size());
  state.counters["p50_ms"] = Percentile(latenciesMs, 0.5);
  state.counters["p99_ms"] = Percentile(latenciesMs, 0.99);
}

BENCHMARK(BM_SessionGlassToGlass1080p30)->ArgName("hevc")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
