// The camera path from the application's sink to a camera user, through the
// extension runtime's socket: CPU per 1080p frame against a copy of the same
// bytes, and how evenly frames arrive against the 33,366,700 ns cadence.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "bench/BenchCommands.h"
#include "bench/BenchStats.h"
#include "platform/MachTime.h"
#include "platform/cf/BinaryCoding.h"
#include "platform/cmio/CoreMediaIO.h"
#include "platform/cmioext/ExtensionService.h"
#include "platform/cmioext/Log.h"
#include "webcam/ZunoVirtualWebcam/ProviderSource.h"

namespace {

using bench::CpuNs;
using bench::Percentile;

constexpr size_t kWidth = 1920, kHeight = 1080;
// One frame at 29.97 fps is 1000 / 29970 s = 33,366,700 ns, the duration given to each sample; 90
// frames take about 3.003 s.
constexpr int64_t kCadenceNs = 33366700;
constexpr int kFrames = 90;

CMIOObjectPropertyAddress Address(CMIOObjectPropertySelector s) {
  return {s, kCMIOObjectPropertyScopeWildcard, kCMIOObjectPropertyElementWildcard};
}

// Asks the system object to translate a string key into an object ID. The call's status is
// ignored, so a failed lookup returns 0.
CMIOObjectID Translate(CMIOObjectPropertySelector selector, const char* key) {
  cf::CRef<CFStringRef> s(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
  CFStringRef input = s.get();
  CMIOObjectID out = 0;
  AudioValueTranslation t{&input, sizeof input, &out, sizeof out};
  const CMIOObjectPropertyAddress a = Address(selector);
  UInt32 used = 0;
  CMIOObjectGetPropertyData(kCMIOObjectSystemObject, &a, 0, nullptr, sizeof t, &used, &t);
  return out;
}

// Shared between Arrived and the benchmark loop; times is touched only under mutex.
struct SArrivals {
  std::mutex mutex;
  std::condition_variable cond;
  std::vector<uint64_t> times;
};

// Runs each time the camera user's queue changes and records the clock reading at that moment.
void Arrived(CMIOStreamID, void*, void* refCon) {
  auto* a = static_cast<SArrivals*>(refCon);
  std::lock_guard<std::mutex> lock(a->mutex);
  a->times.push_back(mach_absolute_time());
  a->cond.notify_one();
}

void BM_SinkToCameraUser1080p(benchmark::State& state) {
  char dir[] = "/tmp/cmioext-bench-XXXXXX";
  mkdtemp(dir);
  setenv("ZUNO_PLATFORM_DIR", dir, 1);
  oslog::SetHook([](oslog::ELevel, const std::string&) {});
  auto source = zuno_webcam::ZunoVirtualWebcamProviderSource::init(nullptr, nullptr);
  auto service = cmioext::CExtensionService::Start(source->provider(), "bench.CameraExtension");
  const CMIOObjectID provider = Translate(kCMIOHardwarePropertyPlugInForBundleID, "bench.CameraExtension");
  const cf::CRef<CFDataRef> archive = bench::CreateDeviceArchive(CFSTR("Bench"), CFSTR("B"), 5);
  const CMIOObjectPropertyAddress cmdc = Address(FourCC("cmdc"));
  CMIOObjectSetPropertyData(provider, &cmdc, 0, nullptr, static_cast<UInt32>(CFDataGetLength(archive.get())),
                            CFDataGetBytePtr(archive.get()));
  const CMIOObjectID device = Translate(kCMIOHardwarePropertyDeviceForUID, "B");
  // Room for two 4-byte stream IDs, hence the 8 passed below. The code treats stream 0 as the
  // camera user's and stream 1 as the sink.
  std::vector<CMIOObjectID> streams(2);
  const CMIOObjectPropertyAddress stm = Address(kCMIODevicePropertyStreams);
  UInt32 used = 0;
  CMIOObjectGetPropertyData(device, &stm, 0, nullptr, 8, &used, streams.data());

  SArrivals arrivals;
  CMSimpleQueueRef user = nullptr, sink = nullptr;
  CMIOStreamCopyBufferQueue(streams[0], Arrived, &arrivals, &user);
  // The sink's callback does nothing, because the loop below only enqueues into that queue.
  CMIOStreamCopyBufferQueue(streams[1], [](CMIOStreamID, void*, void*) {}, nullptr, &sink);
  CMIODeviceStartStream(device, streams[0]);
  CMIODeviceStartStream(device, streams[1]);

  cf::CRef<CVPixelBufferRef> picture(media::CreateSurfacePixelBuffer(kWidth, kHeight));
  // At 1.5 bytes per pixel one frame is 1920 × 1080 × 3 / 2 = 3,110,400 bytes, the size the memcpy
  // baseline copies.
  const size_t bytes = kWidth * kHeight * 3 / 2;
  std::vector<uint8_t> from(bytes, 7), to(bytes);

  for (auto _ : state) {
    arrivals.times.clear();
    const uint64_t cpuStart = CpuNs();
    const int64_t start = static_cast<int64_t>(mach_absolute_time());
    for (int i = 0; i < kFrames; ++i) {
      // Deadlines are absolute and counted from one start, so the frames do not drift: frame 3 is
      // due at start + 100,100,100.
      const int64_t due = start + i * kCadenceNs;
      timespec at{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
      const CMSampleTimingInfo timing{CMTimeMake(1000, 29970), CMTimeMake(due, 1000000000), kCMTimeInvalid};
      CMSampleBufferRef sample = nullptr;
      CMIOSampleBufferCreateForImageBuffer(nullptr, picture.get(), nullptr, &timing, 0, 0, &sample);
      // If the enqueue fails, the sample is still this code's to release; otherwise the queue
      // holds it.
      if (CMSimpleQueueEnqueue(sink, sample) != 0) CFRelease(sample);
      while (const void* got = CMSimpleQueueDequeue(user)) CFRelease(got);
    }
    // Waits once, up to 200 ms, for the last frames. The lock then stays held to the end of the
    // body, so Arrived cannot append while times is read.
    std::unique_lock<std::mutex> lock(arrivals.mutex);
    arrivals.cond.wait_for(lock, std::chrono::milliseconds(200));
    // Process CPU time counts every thread, the extension service's included, while time spent
    // sleeping adds nothing.
    const double cpuPerFrame = static_cast<double>(CpuNs() - cpuStart) / kFrames;

    const uint64_t copyStart = CpuNs();
    for (int i = 0; i < kFrames; ++i) {
      std::memcpy(to.data(), from.data(), bytes);
      benchmark::DoNotOptimize(to.data());
    }
    const double copyPerFrame = static_cast<double>(CpuNs() - copyStart) / kFrames;

    // Each value is a gap's distance from the cadence: a 33,400,000 ns gap gives 33,300 ns.
    std::vector<int64_t> jitter;
    for (size_t i = 1; i < arrivals.times.size(); ++i)
      jitter.push_back(std::abs(static_cast<int64_t>(arrivals.times[i] - arrivals.times[i - 1]) - kCadenceNs));
    state.counters["frames_received"] = static_cast<double>(arrivals.times.size());
    state.counters["cpu_ns_per_frame"] = cpuPerFrame;
    state.counters["memcpy_ns_per_frame"] = copyPerFrame;
    state.counters["cost_vs_memcpy"] = cpuPerFrame / copyPerFrame;
    // With 90 arrivals there are 89 gaps, and p99 picks index floor(0.99 × 88) = 87, the second
    // largest.
    state.counters["jitter_p50_ns"] = Percentile(jitter, 0.5);
    state.counters["jitter_p99_ns"] = Percentile(jitter, 0.99);
  }
  // The streams stop in reverse start order before the queues are released and the service is
  // stopped.
  CMIODeviceStopStream(device, streams[1]);
  CMIODeviceStopStream(device, streams[0]);
  CFRelease(sink);
  CFRelease(user);
  service->Stop();
}
BENCHMARK(BM_SinkToCameraUser1080p)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
