// zuno-peer: the simulated camera as a program for manual runs and end-to-end
// tests. Sends a generated ZVTP stream to the application that says hello on the
// media port and answers clock-sync requests on the sync port; prints one line per
// frame sent.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "tests/peer/CmrpResponder.h"
#include "tests/common/CommandLine.h"
#include "tests/common/StopSignal.h"
#include "tests/peer/FrameLine.h"
#include "tests/peer/ZvtpSender.h"

namespace {

const char kUsage[] =
    "Usage: zuno-peer [options]\n"
    "Simulated camera: serves a generated ZVTP stream and answers \"CMRP\" clock-sync\n"
    "requests on loopback, printing one line per frame sent:\n"
    "  <video|audio> ts=<stream time stamp> size=<bytes> crc=<CRC-32 of the payload>\n"
    "\n"
    "  --address A          loopback address to serve on: 127.0.0.1 (default) or ::1\n"
    "  --zvtp-port N        media port (default 9012; 0 picks a free one)\n"
    "  --sync-port N        clock-sync port (default 9013; 0 picks a free one)\n"
    "  --transport-mode N   transport mode announced in the accept (default 1)\n"
    "  --codec h264|h265    video codec announced in the accept (default h264)\n"
    "  --max-datagram N     largest fragment datagram in bytes (default 1400)\n"
    "  --loss P             probability that a datagram is lost (default 0)\n"
    "  --reorder P          probability that a datagram is held behind the next (default 0)\n"
    "  --duplicate P        probability that a datagram is sent twice (default 0)\n"
    "  --seed N             seed of the impairments and the payloads (default 1)\n"
    "  --offset TICKS       camera clock offset in 960 kHz ticks (default 0)\n"
    "  --drift PPM          camera clock drift in parts per million (default 0)\n"
    "  --fps F              video frames per second (default 29.97)\n"
    "  --video-size N       bytes per video frame (default 4000)\n"
    "  --key-interval N     every Nth video frame is a key frame (default 30)\n"
    "  --audio-size N       bytes per audio frame of 1024 samples, 0 for no audio (default 300)\n"
    "  --frames N           video frames to send, 0 for no end (default 0)\n"
    "  --linger-ms N        time to keep answering after the last frame (default 2000)\n"
    "  --help               this text\n"
    "The stream starts when an application has answered the accept.\n";

// The defaults match the usage text. The 960 kHz offset and the drift go to the clock-sync
// responder, and the zvtp and impairment members go to the sender.
struct SOptions {
  std::string address = "127.0.0.1";
  uint16_t zvtpPort = 9012;
  uint16_t syncPort = 9013;
  peer::SZvtpConfig zvtp;
  peer::SImpairment impairment;
  int64_t offset = 0;
  double drift = 0;
  // 30000/1001 is the 29.97 frames per second named in the usage text.
  double fps = 30000.0 / 1001;
  size_t videoSize = 4000;
  unsigned keyInterval = 30;
  size_t audioSize = 300;
  uint64_t frames = 0;
  unsigned lingerMs = 2000;
};

// Each recognised option's value is range-checked through line.Number or line.Port. Returning
// false hands the option back to CCommandLine as not handled.
SOptions Parse(int argc, char** argv) {
  SOptions o;
  test_common::CCommandLine line("zuno-peer", kUsage, argc, argv);
  line.Each([&](const std::string& a, const char* v) {
    if (a == "--address") o.address = v;
    else if (a == "--zvtp-port") o.zvtpPort = line.Port(v, a);
    else if (a == "--sync-port") o.syncPort = line.Port(v, a);
    else if (a == "--transport-mode") o.zvtp.transportMode = static_cast<uint32_t>(line.Number(v, a, 0, 255));
    else if (a == "--codec") {
      // Only the exact strings h264 and h265 are accepted; anything else fails through line.Fail.
      if (std::strcmp(v, "h264") == 0) o.zvtp.codec = peer::zvtp::kCodecH264;
      else if (std::strcmp(v, "h265") == 0) o.zvtp.codec = peer::zvtp::kCodecH265;
      else line.Fail(std::string("unknown codec ") + v);
    } else if (a == "--max-datagram") o.zvtp.maxDatagram = static_cast<size_t>(line.Number(v, a, 64, 16384));
    else if (a == "--loss") o.impairment.loss = line.Number(v, a, 0, 1);
    else if (a == "--reorder") o.impairment.reorder = line.Number(v, a, 0, 1);
    else if (a == "--duplicate") o.impairment.duplicate = line.Number(v, a, 0, 1);
    else if (a == "--seed") o.impairment.seed = static_cast<uint64_t>(line.Number(v, a, 0, 1e18));
    else if (a == "--offset") o.offset = static_cast<int64_t>(line.Number(v, a, -9e18, 9e18));
    else if (a == "--drift") o.drift = line.Number(v, a, -1e5, 1e5);
    else if (a == "--fps") o.fps = line.Number(v, a, 0.1, 1000);
    else if (a == "--video-size") o.videoSize = static_cast<size_t>(line.Number(v, a, 0, 1 << 24));
    else if (a == "--key-interval") o.keyInterval = static_cast<unsigned>(line.Number(v, a, 1, 1e6));
    else if (a == "--audio-size") o.audioSize = static_cast<size_t>(line.Number(v, a, 0, 65536));
    else if (a == "--frames") o.frames = static_cast<uint64_t>(line.Number(v, a, 0, 1e12));
    else if (a == "--linger-ms") o.lingerMs = static_cast<unsigned>(line.Number(v, a, 0, 3.6e6));
    else return false;
    return true;
  });
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  SOptions o = Parse(argc, argv);
  // Installed before the sockets exist, so a signal ends the connection wait, the frame loop and
  // the linger loop alike.
  test_common::StopOnSignal();
  try {
    // A failure to build either object, such as the sender's invalid_argument for bad widths,
    // reaches the catch below and exits with status 1.
    peer::CCmrpResponder sync(o.syncPort, o.address);
    sync.SetClock(o.offset, o.drift);
    peer::CZvtpSender sender(o.zvtp, o.zvtpPort, o.address);
    sender.SetImpairment(o.impairment);
    // Port() reports the bound port, so with a port of 0 this line names the free one that was
    // picked.
    std::fprintf(stderr, "zuno-peer: zvtp port %u, sync port %u\n", sender.Port(), sync.Port());

    // Polls in 100 ms slices so a stop request is noticed quickly. The sender counts as connected
    // only once an application has answered its accept.
    while (!test_common::StopRequested() && !sender.WaitConnected(std::chrono::milliseconds(100))) {
    }
    // Every frame time is measured from this instant, taken after the connection, so the stream
    // begins at time 0 for the application.
    const auto start = std::chrono::steady_clock::now();
    // Video time stamps count videoRateNumerator units per second, and audio time stamps count
    // samples at audioSampleRate.
    const double videoClock = o.zvtp.videoRateNumerator;
    const double audioClock = o.zvtp.audioSampleRate;
    constexpr uint64_t kAudioSamples = 1024;
    uint64_t audio = 0;
    // A --frames value of 0 means the loop runs until a stop is requested.
    for (uint64_t n = 0; !test_common::StopRequested() && (o.frames == 0 || n < o.frames); ++n) {
      const double at = n / o.fps;  // seconds since the start
      // Sleeping until an absolute time computed from the start keeps late wake-ups from adding up
      // across frames.
      std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                std::chrono::duration<double>(at)));
      // Audio frames due up to this picture go first.
      while (o.audioSize > 0 && audio * kAudioSamples / audioClock <= at) {
        const uint64_t ts = audio * kAudioSamples;
        const auto payload = peer::MakePayload(o.impairment.seed, peer::EMediaKind::Audio, audio, o.audioSize);
        sender.PushFrame(peer::EMediaKind::Audio, ts, true, payload);
        std::printf("%s\n", peer::FrameLine(peer::EMediaKind::Audio, ts, payload.data(), payload.size()).c_str());
        ++audio;
      }
      // With a videoRateNumerator of 30000 and the default fps, frame n is at n*1001/30000 s. Its
      // time stamp is then 1001*n.
      const uint64_t ts = static_cast<uint64_t>(std::llround(at * videoClock));
      const auto payload = peer::MakePayload(o.impairment.seed, peer::EMediaKind::Video, n, o.videoSize);
      // With the default interval of 30, frames 0, 30, 60 and so on are sent as key frames.
      sender.PushFrame(peer::EMediaKind::Video, ts, n % o.keyInterval == 0, payload);
      std::printf("%s\n", peer::FrameLine(peer::EMediaKind::Video, ts, payload.data(), payload.size()).c_str());
      // Flushed after each picture so a reader on a pipe sees the lines while the stream runs.
      std::fflush(stdout);
    }
    // Keep answering resends and clock-sync requests for a while.
    for (unsigned waited = 0; !test_common::StopRequested() && waited < o.lingerMs; waited += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } catch (const std::exception& e) {
    // Errors go to standard error so that standard output holds only frame lines.
    std::fprintf(stderr, "zuno-peer: %s\n", e.what());
    return 1;
  }
  return 0;
}
