// The DAL camera path from the application's sink to a camera user's source
// queue, through both plug-in objects and the camera assistant: CPU per 1080p
// frame against a copy of the same bytes, and how evenly the source ticks hand
// frames to the camera user against the 33,366,700 ns cadence.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Utils/PlugInLog.h"
#include "ZunoVirtualCam/PlugInInterface.h"
#include "bench/BenchCommands.h"
#include "bench/BenchStats.h"
#include "platform/MachTime.h"
#include "platform/cf/BinaryCoding.h"
#include "platform/cmioext/UptimeClock.h"
#include "platform/cmiohost/DalHost.h"
#include "platform/cmiohost/MainBundle.h"
#include "platform/cmiohost/RunLoop.h"
#include "hosts/assistant/Assistant.h"

namespace {

constexpr size_t kWidth = 1920, kHeight = 1080;
constexpr int64_t kCadenceNs = 33366700;
constexpr int kFrames = 90;

CMIOObjectPropertyAddress At(CMIOObjectPropertySelector s) { return {s, kCMIOObjectPropertyScopeGlobal, 0}; }

// Reads up to 16 IDs (64 bytes). used / 4 is how many came back, and a failing call yields an
// empty list.
std::vector<CMIOObjectID> IDs(CMIOObjectID object, CMIOObjectPropertySelector selector) {
  const CMIOObjectPropertyAddress a = At(selector);
  std::vector<CMIOObjectID> ids(16);
  UInt32 used = 0;
  if (cmiohost::GetPropertyData(object, &a, 0, nullptr, 64, &used, ids.data()) != 0) return {};
  ids.resize(used / 4);
  return ids;
}

// The plug-in's one camera, once it has it.
CMIOObjectID CameraOf(CMIOObjectID plugIn) {
  // Scans every device for one owned by plugIn and runs the main run loop for 10 ms between scans.
  // The 500 scans bound the wait at about 5 s, after which 0 is returned.
  for (int i = 0; i < 500; ++i) {
    for (CMIOObjectID d : IDs(kCMIOObjectSystemObject, kCMIOHardwarePropertyDevices)) {
      UInt32 owner = 0, used = 0;
      const CMIOObjectPropertyAddress plug = At(kCMIODevicePropertyPlugIn);
      cmiohost::GetPropertyData(d, &plug, 0, nullptr, 4, &used, &owner);
      if (owner == plugIn) return d;
    }
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
  }
  return 0;
}

// A global because the arrival callback below is a captureless lambda passed as a plain function
// pointer.
std::vector<uint64_t> g_Arrivals;

void BM_SinkToCameraUserThroughTheAssistant1080p(benchmark::State& state) {
  char dir[] = "/tmp/dal-bench-XXXXXX";
  mkdtemp(dir);
  setenv("ZUNO_PLATFORM_DIR", dir, 1);
  setenv("ZUNO_DAL_PLUGINS", "/nonexistent", 1);
  utils::SetLogHook([](int, const char*) {});
  // Built before either plug-in and destroyed only when the function returns, after the streams
  // have stopped.
  CCameraAssistant assistant;
  cmiohost::SetMainBundleFolder(ZUNO_APP_BUNDLE);
  // The two plug-ins differ only in the main bundle folder set while each is created. The first
  // becomes the producer whose sink takes the frames; the second becomes the consumer whose source
  // feeds the camera user.
  const CMIOObjectID producer = cmiohost::AddPlugIn("com.zuno.ZunoVirtualCam", CPlugInInterface::Create());
  cmiohost::SetMainBundleFolder("/nonexistent");
  const CMIOObjectID consumer = cmiohost::AddPlugIn("com.zuno.ZunoVirtualCam", CPlugInInterface::Create());

  const cf::CRef<CFDataRef> archive = bench::CreateDeviceArchive(CFSTR("Bench"), CFSTR("B"), 5);
  const CMIOObjectPropertyAddress cmdc = At(FourCC("cmdc"));
  // Only the producer gets the create_device command; the consumer's camera is then awaited in the
  // same way as the producer's.
  cmiohost::SetPropertyData(producer, &cmdc, 0, nullptr, static_cast<UInt32>(CFDataGetLength(archive.get())),
                            CFDataGetBytePtr(archive.get()));
  const CMIOObjectID camera = CameraOf(producer), copy = CameraOf(consumer);
  // at() throws if a camera has fewer streams than these indices need, including when CameraOf
  // returned 0 and no streams were found.
  const CMIOStreamID sinkStream = IDs(camera, kCMIODevicePropertyStreams).at(1);
  const CMIOStreamID sourceStream = IDs(copy, kCMIODevicePropertyStreams).at(0);
  CMSimpleQueueRef user = nullptr, sink = nullptr;
  cmiohost::StreamCopyBufferQueue(
      sourceStream, [](CMIOStreamID, void*, void*) { g_Arrivals.push_back(mach_absolute_time()); }, nullptr, &user);
  cmiohost::StreamCopyBufferQueue(sinkStream, [](CMIOStreamID, void*, void*) {}, nullptr, &sink);
  cmiohost::DeviceStartStream(copy, sourceStream);
  cmiohost::DeviceStartStream(camera, sinkStream);

  cf::CRef<CVPixelBufferRef> picture(media::CreateSurfacePixelBuffer(kWidth, kHeight));
  const size_t bytes = kWidth * kHeight * 3 / 2;
  std::vector<uint8_t> from(bytes, 7), to(bytes);

  for (auto _ : state) {
    g_Arrivals.clear();
    const uint64_t cpuStart = bench::CpuNs();
    // The cadence and the presentation stamps both use CLOCK_UPTIME_RAW nanoseconds.
    const auto start = static_cast<int64_t>(clock_gettime_nsec_np(CLOCK_UPTIME_RAW));
    int sent = 0;
    // The main run loop runs the ticks of both plug-ins; frames are stamped ahead as the application does.
    while (static_cast<int64_t>(clock_gettime_nsec_np(CLOCK_UPTIME_RAW)) < start + (kFrames + 10) * kCadenceNs) {
      const int64_t due = start + sent * kCadenceNs;
      // Each pass sends at most one frame, and only once that frame's due time has passed. A late
      // frame goes out at the next pass, not in a burst.
      if (sent < kFrames && static_cast<int64_t>(clock_gettime_nsec_np(CLOCK_UPTIME_RAW)) >= due) {
        // Each frame is stamped 5 cadences ahead: frame 0, due at start, carries start +
        // 166,833,500 ns.
        const CMSampleTimingInfo timing{CMTimeMake(1000, 29970), CMTimeMake(due + 5 * kCadenceNs, 1000000000),
                                        kCMTimeInvalid};
        CMSampleBufferRef sample = nullptr;
        CMIOSampleBufferCreateForImageBuffer(nullptr, picture.get(), nullptr, &timing, 0, 0, &sample);
        if (CMSimpleQueueEnqueue(sink, sample) != 0) CFRelease(sample);
        ++sent;
      }
      // Each pass runs the main run loop for up to 2 ms.
      CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.002, false);
      while (const void* got = CMSimpleQueueDequeue(user)) CFRelease(got);
    }
    // CPU per frame covers the whole process, both plug-ins and the assistant included, over the
    // 100-cadence run, but it is divided by the 90 frames sent.
    const double cpuPerFrame = static_cast<double>(bench::CpuNs() - cpuStart) / kFrames;

    const uint64_t copyStart = bench::CpuNs();
    for (int i = 0; i < kFrames; ++i) {
      std::memcpy(to.data(), from.data(), bytes);
      benchmark::DoNotOptimize(to.data());
    }
    const double copyPerFrame = static_cast<double>(bench::CpuNs() - copyStart) / kFrames;

    std::vector<int64_t> jitter;
    // Each value is the distance of a gap between source arrivals from the cadence: a 33,300,000
    // ns gap gives 66,700.
    for (size_t i = 1; i < g_Arrivals.size(); ++i)
      jitter.push_back(std::abs(static_cast<int64_t>(g_Arrivals[i] - g_Arrivals[i - 1]) - kCadenceNs));
    state.counters["frames_received"] = static_cast<double>(g_Arrivals.size());
    state.counters["cpu_ns_per_frame"] = cpuPerFrame;
    state.counters["memcpy_ns_per_frame"] = copyPerFrame;
    state.counters["cost_vs_memcpy"] = cpuPerFrame / copyPerFrame;
    state.counters["jitter_p50_ns"] = bench::Percentile(jitter, 0.5);
    state.counters["jitter_p99_ns"] = bench::Percentile(jitter, 0.99);
  }
  // The streams stop in reverse start order; the plug-ins and the assistant stay until the
  // function ends.
  cmiohost::DeviceStopStream(camera, sinkStream);
  cmiohost::DeviceStopStream(copy, sourceStream);
  CFRelease(sink);
  CFRelease(user);
}
BENCHMARK(BM_SinkToCameraUserThroughTheAssistant1080p)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
