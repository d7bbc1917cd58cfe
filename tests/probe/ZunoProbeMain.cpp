// zuno-probe: runs our ZVTP receiver and our clock-sync transport against a
// source and prints one line per complete frame (the same line the camera program
// prints per frame sent), then the receiver's statistics and the fitted clock.
// Its "discover" and "connect" modes run our discovery and control client instead,
// its "stream" mode a whole stream session.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/MonotonicClock.h"
#include "tests/common/CommandLine.h"
#include "tests/common/StopSignal.h"
#include "tests/probe/ProbeClock.h"
#include "tests/probe/ProbeFrames.h"
#include "tests/probe/ProbeModes.h"
#include "transport/SynchroPacketsManager.h"
#include "transport/UDPReceiver.h"

namespace {

const char kUsage[] =
    "Usage: zuno-probe [options]\n"
    "       zuno-probe discover [--help]   sources found by discovery\n"
    "       zuno-probe connect [options]   control session with one source (see --help)\n"
    "       zuno-probe stream [options]    stream session with one source, its pictures\n"
    "                                      and sound written out (see --help)\n"
    "Receives a source's ZVTP stream with the application's receiver and measures its\n"
    "clock with the application's clock-sync transport. Prints per complete frame:\n"
    "  <video|audio> ts=<stream time stamp> size=<bytes> crc=<CRC-32 of the payload>\n"
    "and at the end one \"statistics\" line and one \"clock\" line (the fitted line,\n"
    "with the drift in ppm and the offset in 960 kHz ticks it implies).\n"
    "\n"
    "  --host A          source address (default 127.0.0.1)\n"
    "  --local A         local address to receive on (default 127.0.0.1)\n"
    "  --zvtp-port N     source's media port (default 9012)\n"
    "  --sync-port N     source's clock-sync port, 0 for no clock sync (default 9013)\n"
    "  --sync-value N    request value of the clock-sync requests (default 1)\n"
    "  --latency-ms N    receiver latency, as the session sets it (default 300)\n"
    "  --duration-ms N   stop after this long, 0 for no limit (default 0)\n"
    "  --idle-ms N       stop when no frame came for this long after the first one,\n"
    "                    0 for never (default 0)\n"
    "  --help            this text\n";

struct SOptions {
  std::string host = "127.0.0.1";
  std::string local = "127.0.0.1";
  uint16_t zvtpPort = 9012;
  uint16_t syncPort = 9013;
  uint32_t syncValue = 1;
  int32_t latencyMs = 300;
  uint64_t durationMs = 0;
  uint64_t idleMs = 0;
};

// Accepted ranges: latency 1 to 60000 ms, sync value any 32-bit unsigned number, durations 0 to
// 10^12 ms. Options this lambda does not name return false.
SOptions Parse(int argc, char** argv) {
  SOptions o;
  test_common::CCommandLine line("zuno-probe", kUsage, argc, argv);
  line.Each([&](const std::string& a, const char* v) {
    if (a == "--host") o.host = v;
    else if (a == "--local") o.local = v;
    else if (a == "--zvtp-port") o.zvtpPort = line.Port(v, a);
    else if (a == "--sync-port") o.syncPort = line.Port(v, a);
    else if (a == "--sync-value") o.syncValue = static_cast<uint32_t>(line.Number(v, a, 0, 4294967295.0));
    else if (a == "--latency-ms") o.latencyMs = static_cast<int32_t>(line.Number(v, a, 1, 60000));
    else if (a == "--duration-ms") o.durationMs = static_cast<uint64_t>(line.Number(v, a, 0, 1e12));
    else if (a == "--idle-ms") o.idleMs = static_cast<uint64_t>(line.Number(v, a, 0, 1e12));
    else return false;
    return true;
  });
  return o;
}

// Fits the clock-sync samples and turns the line into the camera's drift against the host and its
// offset, both in 960 kHz ticks.
void PrintClock(const probe::CProbeClock& clock, uint64_t originNs) {
  auto fit = clock.Fit();
  if (!fit) {
    std::printf("clock none\n");
    return;
  }
  // Host ticks since the origin H(C) = C + y0 + b + k (C - x0); the camera counts
  // C = offset + (1 + drift) * absolute host ticks, so 1 + drift = 1 / (1 + k).
  const long double k = fit->slope;
  // Converts the origin from nanoseconds to 960 kHz ticks: 960000 / 10^9 = 3 / 3125, so 1 s of
  // 10^9 ns gives 960000 ticks. Adding it makes the host time absolute rather than relative to the
  // origin.
  const long double hostAtX0 = fit->x0 + fit->y0 + fit->intercept + static_cast<long double>(originNs) * 3 / 3125;
  // From 1 + drift = 1 / (1 + k). A slope k of -1e-5 gives a drift of about +10.0001 ppm.
  const long double drift = -k / (1 + k);
  // C = offset + (1 + drift) * H at the point C = x0 gives offset = x0 - hostAtX0 / (1 + k).
  const long double offset = fit->x0 - hostAtX0 / (1 + k);
  std::printf(
      "clock points=%u samples=%llu resets=%llu x0=%lld y0=%lld slope=%.6Le intercept=%.3Lf variance=%.3Lf "
      "max_rtt_us=%lld drift_ppm=%.3Lf offset_ticks=%lld\n",
      fit->points, static_cast<unsigned long long>(fit->samples), static_cast<unsigned long long>(fit->resets),
      static_cast<long long>(fit->x0), static_cast<long long>(fit->y0), k, fit->intercept, fit->variance,
      static_cast<long long>(fit->maxRoundTripNs / 1000), drift * 1e6L, static_cast<long long>(std::llround(offset)));
}

}  // namespace

// The subcommands are matched before any option parsing and get argv shifted by one, so their own
// parser sees the mode name as the program name.
int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "discover") == 0) return probe::RunDiscover(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "connect") == 0) return probe::RunConnect(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "stream") == 0) return probe::RunStream(argc - 1, argv + 1);
  SOptions o = Parse(argc, argv);
  // Installed before the receive loop, which is the only place that checks StopRequested.
  test_common::StopOnSignal();
  // One origin shared by the clock samples and PrintClock, so the offset can be converted back to
  // absolute host ticks.
  const uint64_t originNs = CMonotonicClock().NowNs();
  probe::CProbeFrames frames(stdout);
  probe::CProbeClock clock(originNs);
  try {
    std::unique_ptr<CSynchroPacketsManager> sync;
    // A sync port of 0 runs the receiver alone, and PrintClock then has no points to fit.
    if (o.syncPort != 0) {
      sync = std::make_unique<CSynchroPacketsManager>(&clock);
      sync->AddInput(o.local, o.host, 0, o.syncPort, o.syncValue, 0, 12, "zuno-probe");
    }
    // Both the receiver and the sync manager are scoped to the try block, so they are destroyed
    // before the statistics and the clock are printed.
    CUDPReceiver receiver(&frames, o.local, o.host, o.zvtpPort, "zuno-probe", probe::ReceiverConfigFor(o.latencyMs));
    const auto start = std::chrono::steady_clock::now();
    // Polls every 10 ms; stops on a signal, at the duration limit, or when the idle limit is
    // reached.
    while (!test_common::StopRequested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const auto now = std::chrono::steady_clock::now();
      if (o.durationMs && now - start >= std::chrono::milliseconds(o.durationMs)) break;
      // Idle time counts only once a first frame has come, so a source that never sends does not
      // end the run this way.
      if (o.idleMs && !frames.Frames().empty() && now - frames.LastFrameTime() >= std::chrono::milliseconds(o.idleMs)) {
        break;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zuno-probe: %s\n", e.what());
    // A failure during setup or receiving exits with 1 and prints neither statistics nor a clock
    // line.
    return 1;
  }
  const SUDPReceiverStatistics s = frames.LastStatistics();
  std::printf("statistics calls=%zu video_lost=%llu audio_lost=%llu video_recovered=%llu audio_recovered=%llu "
              "throughput_kbps=%llu\n",
              frames.StatisticsCalls(), static_cast<unsigned long long>(s.videoFramesLost),
              static_cast<unsigned long long>(s.audioFramesLost),
              static_cast<unsigned long long>(s.videoFramesRecovered),
              static_cast<unsigned long long>(s.audioFramesRecovered),
              static_cast<unsigned long long>(s.throughputKbps));
  PrintClock(clock, originNs);
  // Receiver errors are only reported; they do not change the exit status of 0.
  for (const auto& e : frames.Errors()) std::fprintf(stderr, "zuno-probe: receiver error: %s\n", e.c_str());
  return 0;
}
