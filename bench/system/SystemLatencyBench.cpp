// The whole system in network namespaces of its own, on both camera sides: the
// simulated source sends a cycle of 60 numbered pattern pictures, 29.97 a
// second, from the peer namespace; the application shows them on its camera,
// which camera-user reads. One run of the system a case, its figures counters.
// Everything is measured over the ten seconds of the source's pictures that
// follow the stream's first second.
// Glass to glass: from the source's stamp of a picture to its arrival at
// camera-user. camera-user records the picture's presentation time, which is
// the source's stamp on the host clock plus the application's latency setting,
// and its arrival time. Median and 99th percentile, at the default setting
// (200 ms) and at 30 ms.
// CPU per picture: what the application, and the hosts with the programs they
// start, use, in ms and as ratios to libavcodec decoding the same pictures on
// one thread: ffmpeg flat out before the system starts, and a decoder in this
// process at the source's pace beside the system over the same ten seconds.
// Which pictures arrive: the share of the source's pictures that reached
// camera-user and the longest run of them that did not, above all under
// contention, while stress-ng keeps four workers per core this process may use
// busy beside the system.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchStats.h"
#include "bench/system/PacedDecode.h"
#include "bench/system/ProcessCpu.h"
#include "hosts/camera-user/FrameFile.h"
#include "tests/common/WaitFor.h"
#include "tests/peer/EncodedStreams.h"
#include "tests/platform/media/TestStreams.h"
#include "tests/system/SystemRun.h"

namespace {

constexpr int kSourcePictures = 60;                // one cycle of numbered pattern pictures
constexpr int kSettling = 30;                      // the first second: placeholder, then the stream settles
constexpr int kMeasured = 300;                     // ten seconds
constexpr int kDefaultLatencyMs = 200;             // the application's latency setting until one is set
constexpr double kPictureNs = 1e9 * 1001 / 30000;  // the source stamps one picture each
// ffmpeg decodes the source's cycle start + measured times over, and start
// times over: the difference is decoding alone, its start-up taken out.
constexpr int kFfmpegStartCycles = 1, kFfmpegMeasuredCycles = 10;

struct SCase {
  const char* side;   // "extension" or "dal"
  int width, height;  // of the source's pictures
  int latencyMs;      // the application's latency setting
  bool contended;     // stress-ng runs beside the system
};

std::string Name(const SCase& c) {
  return std::string("BM_System/") + c.side + "/" + std::to_string(c.height) + "p/" +
         (c.contended ? std::string("contended") : "latency_" + std::to_string(c.latencyMs) + "ms");
}

// The host clock (CLOCK_MONOTONIC) is the steady clock here.
int64_t HostNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SleepUntil(int64_t hostNs) {
  std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(hostNs)));
}

// A picture of the source's that camera-user received.
struct SReceived {
  int number = 0;     // within the source's cycle
  int64_t stamp = 0;  // the source's, host clock ns: the presentation time less the latency setting
  int64_t arrival = 0;
  int64_t place = 0;  // among the source's measured pictures
};

// The source's pictures a camera-user file holds, read one record at a time (a
// second of them at 1080p is near 100 MB).
std::vector<SReceived> SourcePictures(const std::string& path, const SCase& c) {
  std::vector<SReceived> pictures;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return pictures;
  camera_user::SFrameHead head;
  std::vector<uint8_t> luma(size_t(c.width) * c.height);
  while (std::fread(&head, sizeof head, 1, file) == 1 && head.magic == camera_user::kFrameMagic) {
    const bool full = int(head.width) == c.width && int(head.height) == c.height && head.bytes >= luma.size();
    if (!full) {
      if (std::fseek(file, long(head.bytes), SEEK_CUR) != 0) break;
      continue;
    }
    if (std::fread(luma.data(), 1, luma.size(), file) != luma.size() ||
        std::fseek(file, long(head.bytes - luma.size()), SEEK_CUR) != 0)
      break;
    const int number = testing_media::ReadFrameNumber(luma.data(), size_t(c.width), c.width, c.height);
    if (number >= 0 && number < kSourcePictures)
      pictures.push_back({number, int64_t(head.hostTime) - int64_t(c.latencyMs) * 1000000, int64_t(head.arrivalTime)});
  }
  std::fclose(file);
  return pictures;
}

// The pictures received of the source's kMeasured from `from` (host clock ns)
// on, each with its place among them. The first received stamped from then on
// is placed by its stamp; the others from it: by their stamps roughly, by their
// numbers within the cycle exactly, so that a cycle or more missing still counts.
std::vector<SReceived> Measured(const std::vector<SReceived>& pictures, int64_t from) {
  std::vector<SReceived> measured;
  const auto first = std::find_if(pictures.begin(), pictures.end(),
                                  [&](const SReceived& p) { return p.stamp >= from - kPictureNs / 2; });
  if (first == pictures.end()) return measured;
  const int64_t firstPlace = std::llround(double(first->stamp - from) / kPictureNs);
  for (SReceived p : pictures) {
    const int64_t estimate = std::llround(double(p.stamp - first->stamp) / kPictureNs);
    int64_t offset = ((p.number - first->number - estimate) % kSourcePictures + kSourcePictures) % kSourcePictures;
    if (offset > kSourcePictures / 2) offset -= kSourcePictures;
    p.place = firstPlace + estimate + offset;
    if (p.place >= 0 && p.place < kMeasured) measured.push_back(p);
  }
  return measured;
}

std::vector<int64_t> GlassToGlassNs(const std::vector<SReceived>& measured) {
  std::vector<int64_t> latencies;
  for (const SReceived& p : measured) latencies.push_back(p.arrival - p.stamp);
  return latencies;
}

// Of the source's measured pictures.
struct SDelivery {
  double share = 0;               // that arrived
  int64_t longestMissingRun = 0;  // of consecutive ones that did not
};

SDelivery Delivery(const std::vector<SReceived>& measured) {
  std::vector<int64_t> places;
  for (const SReceived& p : measured) places.push_back(p.place);
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());  // a picture shown twice
  SDelivery delivery;
  delivery.share = double(places.size()) / kMeasured;
  int64_t previous = -1;
  for (int64_t place : places) {
    delivery.longestMissingRun = std::max(delivery.longestMissingRun, place - previous - 1);
    previous = place;
  }
  delivery.longestMissingRun = std::max(delivery.longestMissingRun, kMeasured - previous - 1);
  return delivery;
}

uint64_t ChildrenCpuNs() {
  rusage use{};
  getrusage(RUSAGE_CHILDREN, &use);
  const auto ns = [](const timeval& t) { return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_usec) * 1000; };
  return ns(use.ru_utime) + ns(use.ru_stime);
}

// The source's cycle `cycles` times over: each cycle begins with a key frame
// and its parameter sets, so the file decodes as one stream.
std::string WriteCycles(const SEncodedStreams& streams, const std::string& path, int cycles) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return {};
  for (int cycle = 0; cycle < cycles; ++cycle)
    for (const testing_media::SAccessUnit& unit : streams.video)
      std::fwrite(unit.data.data(), 1, unit.data.size(), file);
  std::fclose(file);
  return path;
}

struct SDecode {
  int64_t cpuNs = 0;
  int64_t pictures = 0;  // as ffmpeg counts them; 0 when it failed
};

// ffmpeg alone on one thread decoding a file.
SDecode FfmpegDecode(const std::string& path) {
  const uint64_t before = ChildrenCpuNs();
  CProgramRun ffmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-nostats", "-threads", "1", "-f",
                      "h264", "-i", path, "-progress", "pipe:1", "-f", "null", "-"});
  // Its progress report ends with the count of the pictures it decoded and
  // passed on (the null output takes each as it comes).
  SDecode decode;
  for (std::string line; !(line = ffmpeg.Await("frame=")).empty();) decode.pictures = std::stoll(line.substr(6));
  if (ffmpeg.ExitStatus() != 0) return {};
  decode.cpuNs = int64_t(ChildrenCpuNs() - before);
  return decode;
}

// ffmpeg decoding the source's pictures, its start-up taken out: more cycles of
// them less fewer. No pictures when it failed.
SDecode FfmpegDecodingAlone(const SEncodedStreams& streams, const std::string& dir) {
  const SDecode few = FfmpegDecode(WriteCycles(streams, dir + "/few.h264", kFfmpegStartCycles));
  const SDecode many =
      FfmpegDecode(WriteCycles(streams, dir + "/many.h264", kFfmpegStartCycles + kFfmpegMeasuredCycles));
  if (few.pictures <= 0 || many.pictures <= few.pictures) return {};
  return {many.cpuNs - few.cpuNs, many.pictures - few.pictures};
}

// The cores this process may use (it may run under taskset); what it starts
// inherits them.
int UsableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  return sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
}

bool StressAvailable() { return CProgramRun({"stress-ng", "--version"}).ExitStatus() == 0; }

// Four busy workers per usable core, until the object goes (or, should this
// process die, for ten minutes at most).
std::unique_ptr<CProgramRun> Contention(const std::string& log) {
  return std::make_unique<CProgramRun>(
      std::vector<std::string>{"stress-ng", "--quiet", "--cpu", std::to_string(4 * UsableCores()), "--timeout", "600"},
      std::vector<std::string>{}, nullptr, log);
}

off_t Records(const std::string& path, const SCase& c) {
  const off_t recordBytes = sizeof(camera_user::SFrameHead) + off_t(c.width) * c.height * 3 / 2;
  struct stat s {};
  return stat(path.c_str(), &s) == 0 ? s.st_size / recordBytes : 0;
}

bool WaitForRecords(const std::string& path, const SCase& c, off_t count) {
  return test_common::WaitFor([&] { return Records(path, c) >= count; },
                              test_common::Sleep(std::chrono::milliseconds(20)), std::chrono::seconds(120));
}

struct SCpu {
  uint64_t application = 0;
  uint64_t hosts = 0;
};

SCpu Cpu(const e2e::CSystemRun& run) {
  SCpu cpu;
  cpu.application = bench::ProcessTreeCpuNs(run.ApplicationPid());
  for (pid_t host : run.HostPids()) cpu.hosts += bench::ProcessTreeCpuNs(host);
  return cpu;
}

// What one run of the system gave.
struct SRun {
  double applicationNs = 0, hostsNs = 0;  // CPU per picture the source sent
  bench::SPacedDecode paced;
  std::vector<SReceived> measured;
};

// camera-user reads the camera for the stream's first second, ten more and the
// time their last pictures may take; false with the reason.
bool RunSystem(peer::CMdnsNetwork& network, const SCase& c, const SEncodedStreams& streams, SRun* result,
               std::string* error) {
  e2e::CSystemRun run(network, {"--size", std::to_string(c.width) + "x" + std::to_string(c.height)});
  // The default stays the application's own: nothing seeded.
  if (c.latencyMs != kDefaultLatencyMs) run.SetSetting("Latency", std::to_string(c.latencyMs));
  if (!run.Start(error)) return false;
  const std::string out = run.Path("user.bin");
  auto user = run.OpenCamera(out, {"--seconds", "120"});
  if (!user || !WaitForRecords(out, c, kSettling)) {
    *error = "the camera never streamed";
    return false;
  }
  // Only once the camera streams: the system came up as on an idle machine.
  std::unique_ptr<CProgramRun> stress = c.contended ? Contention(run.Path("stress-ng.log")) : nullptr;
  const int64_t from = HostNs() + int64_t(kSettling * kPictureNs), to = from + int64_t(kMeasured * kPictureNs);
  bench::CPacedDecode paced(streams.video, from, to, kPictureNs);
  SleepUntil(from);
  const SCpu start = Cpu(run);
  SleepUntil(to);
  const SCpu end = Cpu(run);
  result->paced = paced.Result();
  // The last pictures are due at their stamps plus the latency setting; one
  // more than a second later is lost to a user anyway.
  SleepUntil(to + int64_t(c.latencyMs) * 1000000 + 1000000000);
  user->End();
  stress.reset();  // reading the file needs no contention
  result->applicationNs = double(end.application - start.application) / kMeasured;
  result->hostsNs = double(end.hosts - start.hosts) / kMeasured;
  result->measured = Measured(SourcePictures(out, c), from);
  return true;
}

void Report(benchmark::State& state, const SDecode& ffmpeg, const SRun& run) {
  const double ffmpegNs = double(ffmpeg.cpuNs) / double(ffmpeg.pictures);
  const std::vector<int64_t> latencies = GlassToGlassNs(run.measured);
  const SDelivery delivery = Delivery(run.measured);
  state.counters["pictures"] = double(run.measured.size());
  if (!latencies.empty()) {  // none when no picture arrived
    state.counters["p50_ms"] = bench::Percentile(latencies, 0.5) / 1e6;
    state.counters["p99_ms"] = bench::Percentile(latencies, 0.99) / 1e6;
  }
  state.counters["received_share"] = delivery.share;
  state.counters["longest_missing_run"] = double(delivery.longestMissingRun);
  state.counters["ffmpeg_pictures"] = double(ffmpeg.pictures);
  state.counters["ffmpeg_ms_per_picture"] = ffmpegNs / 1e6;
  state.counters["application_ms_per_picture"] = run.applicationNs / 1e6;
  state.counters["application_vs_ffmpeg"] = run.applicationNs / ffmpegNs;
  state.counters["hosts_ms_per_picture"] = run.hostsNs / 1e6;
  state.counters["hosts_vs_ffmpeg"] = run.hostsNs / ffmpegNs;
  if (run.paced.pictures > 0) {
    const double pacedNs = double(run.paced.cpuNs) / double(run.paced.pictures);
    state.counters["paced_libavcodec_ms_per_picture"] = pacedNs / 1e6;
    state.counters["application_vs_paced_libavcodec"] = run.applicationNs / pacedNs;
    state.counters["hosts_vs_paced_libavcodec"] = run.hostsNs / pacedNs;
  }
}

void BM_System(benchmark::State& state, const SCase& c) {
  const SEncodedStreams& streams = EncodedStreams("libx264", c.width, c.height, kSourcePictures);
  if (streams.video.size() != size_t(kSourcePictures)) {
    state.SkipWithError("encoder not available");
    return;
  }
  if (c.contended && !StressAvailable()) {
    state.SkipWithError("stress-ng not installed");
    return;
  }
  e2e::UseCameraSide(c.side);
  peer::CMdnsNetwork network;
  std::string error;
  bool unavailable = false;
  if (!network.Start(&error, &unavailable)) {
    state.SkipWithError(("no network namespaces: " + error).c_str());
    return;
  }
  // ffmpeg's CPU is what this process's ended children used: measured before
  // the system starts, no other child ends meanwhile.
  const SDecode ffmpeg = FfmpegDecodingAlone(streams, network.Dir());
  if (ffmpeg.pictures <= 0) {
    state.SkipWithError("ffmpeg could not decode the source's pictures");
    return;
  }
  SRun run;
  for (auto _ : state) {
    if (!RunSystem(network, c, streams, &run, &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  Report(state, ffmpeg, run);
}

// On each camera side: 1080p at the default latency setting and at 30 ms, and
// 720p and 1080p under contention.
[[maybe_unused]] const bool kRegistered = [] {
  for (const char* side : {"extension", "dal"}) {
    const SCase cases[] = {{side, 1920, 1080, kDefaultLatencyMs, false},
                           {side, 1920, 1080, 30, false},
                           {side, 1280, 720, kDefaultLatencyMs, true},
                           {side, 1920, 1080, kDefaultLatencyMs, true}};
    for (const SCase& c : cases)
      benchmark::RegisterBenchmark(Name(c).c_str(), [c](benchmark::State& state) { BM_System(state, c); })
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
