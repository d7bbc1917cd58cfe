// The whole system at 1080p30 in network namespaces of its own, on both camera
// sides: the simulated source sends 1920x1080 pictures from the peer namespace;
// the application shows them on its camera, which camera-user reads.
// Glass to glass: from the source's stamp of a picture to its arrival at
// camera-user. camera-user records the picture's presentation time, which is
// the source's stamp on the host clock plus the application's latency setting
// (200 ms unless set), and its arrival time. Median and 99th percentile of the
// pictures of one run, past the stream's first second.
// CPU per stream: what the application, and the hosts with the programs they
// start, use while the stream runs, each as a ratio to ffmpeg decoding the same
// pictures alone on one thread.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchStats.h"
#include "bench/system/ProcessCpu.h"
#include "hosts/camera-user/FrameFile.h"
#include "tests/common/WaitFor.h"
#include "tests/peer/EncodedStreams.h"
#include "tests/platform/media/TestStreams.h"
#include "tests/system/SystemRun.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kSourcePictures = 60;    // one cycle of numbered pattern pictures
constexpr int kSettling = 30;          // the first second: placeholder, then the stream settles
constexpr int kMeasured = 300;         // ten seconds
constexpr int64_t kLatencyNs = 200000000;  // the application's latency setting
constexpr double kPicturesPerSecond = 30000.0 / 1001;
constexpr off_t kRecordBytes = sizeof(camera_user::SFrameHead) + off_t(kWidth) * kHeight * 3 / 2;

// Source stamp to arrival of each of the source's pictures a camera-user file
// holds, read one record at a time (a second of them is near 100 MB).
std::vector<int64_t> SourceLatenciesNs(const std::string& path) {
  std::vector<int64_t> latencies;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return latencies;
  camera_user::SFrameHead head;
  std::vector<uint8_t> luma(size_t(kWidth) * kHeight);
  while (std::fread(&head, sizeof head, 1, file) == 1 && head.magic == camera_user::kFrameMagic) {
    const bool full = head.width == kWidth && head.height == kHeight && head.bytes >= luma.size();
    if (!full) {
      if (std::fseek(file, long(head.bytes), SEEK_CUR) != 0) break;
      continue;
    }
    if (std::fread(luma.data(), 1, luma.size(), file) != luma.size() ||
        std::fseek(file, long(head.bytes - luma.size()), SEEK_CUR) != 0)
      break;
    const int number = testing_media::ReadFrameNumber(luma.data(), kWidth, kWidth, kHeight);
    if (number >= 0 && number < kSourcePictures)
      latencies.push_back(int64_t(head.arrivalTime) - (int64_t(head.hostTime) - kLatencyNs));
  }
  std::fclose(file);
  return latencies;
}

uint64_t ChildrenCpuNs() {
  rusage use{};
  getrusage(RUSAGE_CHILDREN, &use);
  const auto ns = [](const timeval& t) { return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_usec) * 1000; };
  return ns(use.ru_utime) + ns(use.ru_stime);
}

// ffmpeg's CPU for one of the source's pictures, decoding them from a file; 0
// when it fails.
double FfmpegCpuNsPerPicture(const SEncodedStreams& streams, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  for (const testing_media::SAccessUnit& unit : streams.video) std::fwrite(unit.data.data(), 1, unit.data.size(), file);
  std::fclose(file);
  const uint64_t before = ChildrenCpuNs();
  CProgramRun ffmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-threads", "1", "-stream_loop", "-1", "-f",
                      "h264", "-i", path, "-frames:v", std::to_string(kMeasured), "-f", "null", "-"});
  if (ffmpeg.ExitStatus() != 0) return 0;
  return double(ChildrenCpuNs() - before) / kMeasured;
}

off_t Records(const std::string& path) {
  struct stat s {};
  return stat(path.c_str(), &s) == 0 ? s.st_size / kRecordBytes : 0;
}

bool WaitForRecords(const std::string& path, off_t count) {
  return test_common::WaitFor([&] { return Records(path) >= count; }, test_common::Sleep(std::chrono::milliseconds(20)),
                              std::chrono::seconds(120));
}

struct SCpu {
  uint64_t application = 0;
  uint64_t hosts = 0;
  std::chrono::steady_clock::time_point at;
};

SCpu Cpu(const e2e::CSystemRun& run) {
  SCpu cpu;
  cpu.application = bench::ProcessTreeCpuNs(run.ApplicationPid());
  for (pid_t host : run.HostPids()) cpu.hosts += bench::ProcessTreeCpuNs(host);
  cpu.at = std::chrono::steady_clock::now();
  return cpu;
}

void BM_SystemGlassToGlass1080p30(benchmark::State& state, const char* side) {
  const SEncodedStreams& streams = EncodedStreams("libx264", kWidth, kHeight, kSourcePictures);
  if (streams.video.size() != size_t(kSourcePictures)) {
    state.SkipWithError("encoder not available");
    return;
  }
  e2e::UseCameraSide(side);
  peer::CMdnsNetwork network;
  std::string error;
  bool unavailable = false;
  if (!network.Start(&error, &unavailable)) {
    state.SkipWithError(("no network namespaces: " + error).c_str());
    return;
  }
  const double ffmpegNs = FfmpegCpuNsPerPicture(streams, network.Dir() + "/source.h264");
  if (ffmpegNs <= 0) {
    state.SkipWithError("ffmpeg could not decode the source's pictures");
    return;
  }
  std::vector<int64_t> latencies;
  double applicationNs = 0, hostsNs = 0;  // per picture the source sent
  for (auto _ : state) {
    e2e::CSystemRun run(network, {"--size", std::to_string(kWidth) + "x" + std::to_string(kHeight)});
    if (!run.Start(&error)) {
      state.SkipWithError(error.c_str());
      return;
    }
    const std::string out = run.Path("user.bin");
    auto user = run.OpenCamera(out, {"--seconds", "120"});
    if (!user || !WaitForRecords(out, kSettling)) {
      state.SkipWithError("the camera never streamed");
      return;
    }
    const SCpu start = Cpu(run);
    const bool streamed = WaitForRecords(out, kSettling + kMeasured);
    const SCpu end = Cpu(run);
    user->End();
    if (!streamed) {
      state.SkipWithError("the stream stopped");
      return;
    }
    const double pictures = std::chrono::duration<double>(end.at - start.at).count() * kPicturesPerSecond;
    applicationNs = double(end.application - start.application) / pictures;
    hostsNs = double(end.hosts - start.hosts) / pictures;
    const std::vector<int64_t> all = SourceLatenciesNs(out);
    if (all.size() > size_t(kSettling)) latencies.assign(all.begin() + kSettling, all.end());
  }
  if (latencies.empty()) {
    state.SkipWithError("no pictures of the source");
    return;
  }
  state.counters["pictures"] = double(latencies.size());
  state.counters["p50_ms"] = bench::Percentile(latencies, 0.5) / 1e6;
  state.counters["p99_ms"] = bench::Percentile(latencies, 0.99) / 1e6;
  state.counters["ffmpeg_ms_per_picture"] = ffmpegNs / 1e6;
  state.counters["application_vs_ffmpeg"] = applicationNs / ffmpegNs;
  state.counters["hosts_vs_ffmpeg"] = hostsNs / ffmpegNs;
}

BENCHMARK_CAPTURE(BM_SystemGlassToGlass1080p30, extension, "extension")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SystemGlassToGlass1080p30, dal, "dal")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
