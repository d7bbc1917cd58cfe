// End to end over loopback: our ZVTP receiver against the simulated camera's
// sender, and our clock-sync transport against its clock-sync responder.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>

#include "tests/common/WaitFor.h"
#include "tests/peer/CmrpResponder.h"
#include "tests/peer/FrameLine.h"
#include "tests/peer/ZvtpSender.h"
#include "tests/probe/ProbeClock.h"
#include "tests/probe/ProbeFrames.h"
#include "transport/SynchroPacketsManager.h"
#include "transport/UDPReceiver.h"

namespace {

using namespace std::chrono_literals;
using peer::EMediaKind;
using test_common::Sleep;
using test_common::WaitFor;

constexpr int32_t kLatencyMs = 300;
constexpr uint64_t kVideoTicks = 1001;  // one picture at 29.97 per second on the 30000 clock
constexpr uint64_t kAudioTicks = 1024;  // one AAC frame on the 48000 clock

// One camera and one receiver of ours, connected.
class CLink {
 public:
  explicit CLink(const peer::SZvtpConfig& config) : sender(config) {
    receiver = std::make_unique<CUDPReceiver>(&frames, "127.0.0.1", "127.0.0.1", sender.Port(), "e2e",
                                              probe::ReceiverConfigFor(kLatencyMs));
    EXPECT_TRUE(sender.WaitConnected(5s));
  }
  ~CLink() { receiver.reset(); }

  // Sends the stream's next frame and returns its line.
  std::string Push(EMediaKind kind, size_t size, unsigned keyInterval = 15) {
    uint64_t& n = kind == EMediaKind::Video ? video : audio;
    const uint64_t ts = n * (kind == EMediaKind::Video ? kVideoTicks : kAudioTicks);
    const auto payload = peer::MakePayload(7, kind, n, size);
    EXPECT_TRUE(sender.PushFrame(kind, ts, n % keyInterval == 0, payload));
    ++n;
    return peer::FrameLine(kind, ts, payload.data(), payload.size());
  }

  // Sends `count` pictures of `videoSize` bytes and as many audio frames, `gap` apart.
  void PushBoth(uint64_t count, size_t videoSize, std::chrono::milliseconds gap = 10ms) {
    for (uint64_t i = 0; i < count; ++i) {
      sent[EMediaKind::Video].push_back(Push(EMediaKind::Video, videoSize));
      sent[EMediaKind::Audio].push_back(Push(EMediaKind::Audio, 200 + i % 50));
      std::this_thread::sleep_for(gap);
    }
  }

  bool WaitDelivered(EMediaKind kind, size_t count, std::chrono::milliseconds timeout = 10s) {
    return frames.WaitFor([&](const probe::CProbeFrames& f) { return f.Count(kind) >= count; }, timeout);
  }

  std::vector<std::string> Lines(EMediaKind kind) const {
    std::vector<std::string> lines;
    for (const auto& f : frames.Frames(kind)) lines.push_back(f.line);
    return lines;
  }

  peer::CZvtpSender sender;
  probe::CProbeFrames frames;
  std::unique_ptr<CUDPReceiver> receiver;
  uint64_t video = 0, audio = 0;
  std::map<EMediaKind, std::vector<std::string>> sent;
};

// ---------------------------------------------------------------------------

struct SCleanCase {
  const char* name;
  peer::SZvtpConfig config;
  uint64_t frames;
  size_t videoSize;
};

// Pictures go a frame time apart, as a camera sends them. Sent faster, a burst of
// large pictures or of many small datagrams outruns a sanitized receiver and the
// kernel drops datagrams, which no later packet reveals once the stream stops.
constexpr auto kFrameGap = 33ms;

peer::SZvtpConfig Config(std::function<void(peer::SZvtpConfig&)> change) {
  peer::SZvtpConfig c;
  change(c);
  return c;
}

class CleanLink : public ::testing::TestWithParam<SCleanCase> {};

TEST_P(CleanLink, EveryFrameArrivesCompleteAndInOrder) {
  const SCleanCase& p = GetParam();
  CLink link(p.config);
  link.PushBoth(p.frames, p.videoSize, kFrameGap);
  ASSERT_TRUE(link.WaitDelivered(EMediaKind::Video, p.frames));
  ASSERT_TRUE(link.WaitDelivered(EMediaKind::Audio, p.frames));
  EXPECT_EQ(link.Lines(EMediaKind::Video), link.sent[EMediaKind::Video]);
  EXPECT_EQ(link.Lines(EMediaKind::Audio), link.sent[EMediaKind::Audio]);
  for (const auto& f : link.frames.Frames(EMediaKind::Video)) {
    EXPECT_EQ(f.key, f.timeStamp / kVideoTicks % 15 == 0) << f.line;
    EXPECT_EQ(f.session, static_cast<uint32_t>(p.config.videoSessionId));
  }
  for (const auto& f : link.frames.Frames(EMediaKind::Audio)) {
    EXPECT_TRUE(f.key);
    EXPECT_EQ(f.session, static_cast<uint32_t>(p.config.audioSessionId));
  }
  auto format = link.frames.Format();
  ASSERT_TRUE(format);
  EXPECT_EQ(format->codec, p.config.codec);
  EXPECT_EQ(format->videoRateNumerator, p.config.videoRateNumerator);
  EXPECT_EQ(format->audioRateNumerator, p.config.audioSampleRate);
  EXPECT_EQ(format->channels, p.config.audioChannels);
  EXPECT_TRUE(link.frames.Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, CleanLink,
    ::testing::Values(
        SCleanCase{"Mode1", {}, 60, 3000},
        SCleanCase{"Mode0", Config([](auto& c) { c.transportMode = 0; }), 60, 3000},
        // One-byte packet, fragment and frame counters wrap several times.
        SCleanCase{"NarrowCounters",
                   Config([](auto& c) {
                     c.packetSequenceWidth = c.fragmentSequenceWidth = c.frameNumberWidth = 1;
                     c.timeStampWidth = 4;
                   }),
                   300, 2500},
        // H.265 in small datagrams: many tails per picture, one-byte frame sizes for audio.
        SCleanCase{"H265SmallDatagrams",
                   Config([](auto& c) {
                     c.codec = peer::zvtp::kCodecH265;
                     c.maxDatagram = 200;
                     c.audioChannels = 1;
                   }),
                   40, 5000},
        // A picture larger than 64 KiB needs a three-byte frame size.
        SCleanCase{"LargePictures", {}, 10, 100000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

class ImpairedLink : public ::testing::TestWithParam<uint32_t> {};

// With loss, reordering and duplication every frame is either delivered intact, in
// order, or counted lost in the receiver's statistics; none is delivered twice.
TEST_P(ImpairedLink, EveryFrameIsDeliveredOrReportedLost) {
  peer::SZvtpConfig config;
  config.transportMode = GetParam();
  CLink link(config);
  link.PushBoth(1, 3000);  // session announced over the clean link
  ASSERT_TRUE(link.WaitDelivered(EMediaKind::Video, 1));
  link.sender.SetImpairment({0.05, 0.05, 0.05, 1234});
  constexpr uint64_t kFrames = 90;
  link.PushBoth(kFrames - 1, 3000);
  link.sender.SetImpairment({});

  // Clean trailing frames settle the fate of every impaired one; the statistics
  // the receiver reports after the first of them has arrived are final for those.
  const auto settled = [](EMediaKind kind) {
    return [kind](const probe::CProbeFrames& f) {
      for (const auto& r : f.Frames(kind)) {
        if (r.timeStamp >= kFrames * (kind == EMediaKind::Video ? kVideoTicks : kAudioTicks)) return true;
      }
      return false;
    };
  };
  size_t callsBefore = 0;
  bool bothSettled = false;
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    link.Push(EMediaKind::Video, 500);
    link.Push(EMediaKind::Audio, 100);
    std::this_thread::sleep_for(30ms);
    if (!bothSettled && settled(EMediaKind::Video)(link.frames) && settled(EMediaKind::Audio)(link.frames)) {
      bothSettled = true;
      callsBefore = link.frames.StatisticsCalls();
    } else if (bothSettled && link.frames.StatisticsCalls() > callsBefore) {
      break;
    }
  }
  ASSERT_TRUE(bothSettled);
  ASSERT_GT(link.frames.StatisticsCalls(), callsBefore);
  const SUDPReceiverStatistics stats = link.frames.LastStatistics();

  for (EMediaKind kind : {EMediaKind::Video, EMediaKind::Audio}) {
    const uint64_t step = kind == EMediaKind::Video ? kVideoTicks : kAudioTicks;
    uint64_t delivered = 0;
    uint64_t previous = 0;
    bool first = true;
    for (const auto& f : link.frames.Frames(kind)) {
      if (!first) { EXPECT_GT(f.timeStamp, previous) << "out of order or twice: " << f.line; }
      first = false;
      previous = f.timeStamp;
      if (f.timeStamp >= kFrames * step) continue;
      ASSERT_EQ(f.timeStamp % step, 0u);
      EXPECT_EQ(f.line, link.sent[kind][f.timeStamp / step]);
      ++delivered;
    }
    const uint64_t lost = kind == EMediaKind::Video ? stats.videoFramesLost : stats.audioFramesLost;
    EXPECT_EQ(delivered + lost, kFrames) << peer::KindName(kind);
  }
  const auto counters = link.sender.Counters();
  EXPECT_GT(counters.datagramsLost, 0u);
  EXPECT_GT(counters.datagramsReordered, 0u);
  EXPECT_GT(counters.datagramsDuplicated, 0u);
  EXPECT_GT(counters.resendRequests, 0u);
}

INSTANTIATE_TEST_SUITE_P(TransportModes, ImpairedLink, ::testing::Values(0u, 1u),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

// A receiver made after the first one is gone (as the stream session does on a
// reconnection) greets the camera anew and gets a stream of its own from frame 0.
TEST(ReceiverRestart, NewReceiverGetsAFreshStream) {
  CLink link(peer::SZvtpConfig{});
  link.PushBoth(5, 3000);
  ASSERT_TRUE(link.WaitDelivered(EMediaKind::Video, 5));
  link.receiver.reset();
  probe::CProbeFrames second;
  link.receiver = std::make_unique<CUDPReceiver>(&second, "127.0.0.1", "127.0.0.1", link.sender.Port(), "e2e",
                                                 probe::ReceiverConfigFor(kLatencyMs));
  WaitFor([&] { return link.sender.Counters().restarts != 0; }, Sleep(10ms), 5s);
  ASSERT_TRUE(link.sender.WaitConnected(5s));
  link.sent.clear();
  link.PushBoth(5, 3000);
  ASSERT_TRUE(second.WaitFor([](const probe::CProbeFrames& f) { return f.Count(EMediaKind::Video) >= 5; }, 10s));
  std::vector<std::string> lines;
  for (const auto& f : second.Frames(EMediaKind::Video)) lines.push_back(f.line);
  EXPECT_EQ(lines, link.sent[EMediaKind::Video]);
  link.receiver.reset();
}

// ---------------------------------------------------------------------------

// Hostile datagrams between the frames are skipped and the stream goes on whole.
TEST(HostileDatagrams, AreSkippedAndTheStreamGoesOn) {
  CLink link(peer::SZvtpConfig{});
  link.PushBoth(2, 3000);
  ASSERT_TRUE(link.sender.WaitSessionEchoed(EMediaKind::Video, 5s));
  ASSERT_TRUE(link.sender.WaitSessionEchoed(EMediaKind::Audio, 5s));
  // Fragments carry packet sequence 0, long received, so none of them opens a gap.
  const std::vector<std::vector<uint8_t>> hostile = {
      {0x09},                                                   // one byte
      {0x09, 0, 0, 0, 0, 200, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},   // head running past its datagram
      {0x89, 0, 0, 0, 0, 0xFF, 0xFF, 1, 2},                     // two-byte size past the end
      {0x09, 0, 0, 0, 0, 3, 1, 2, 3},                           // head shorter than its fields
      {0x0A, 0, 0, 0, 0, 2, 1, 2},                              // tail shorter than its fragment sequence
      {0x01, 8, 0, 0, 0, 0, 0x55, 0x44, 0x50, 0x32},            // accept of another version
      {0x01, 3, 2, 0, 0},                                       // accept shorter than its fields
      {0x04, 3, 1, 2, 3},                                       // stream session of the wrong size
      {0x05, 1, 0},                                             // frame flags without request id
      {0x28, 3, 1, 2, 3},                                       // acknowledgement with half an id
      {0x08, 1, 0},                                             // resend answer without request id
      {0x1F, 0xFF, 0},                                          // unknown type running past the end
  };
  for (const auto& d : hostile) {
    ASSERT_TRUE(link.sender.InjectRaw(d));
    link.PushBoth(1, 3000, 5ms);
  }
  peer::CSeededRandom random(99);
  for (int i = 0; i < 20; ++i) {
    std::vector<uint8_t> noise(1 + random.Next() % 1500);
    for (auto& b : noise) b = static_cast<uint8_t>(random.Next());
    // Keep the noise away from real fragments: ignored types only.
    for (size_t at = 0; at < noise.size(); ++at) noise[at] = static_cast<uint8_t>((noise[at] & 0xE0) | 0x0E);
    ASSERT_TRUE(link.sender.InjectRaw(noise));
    link.PushBoth(1, 3000, 5ms);
  }
  const size_t total = link.sent[EMediaKind::Video].size();
  ASSERT_TRUE(link.WaitDelivered(EMediaKind::Video, total));
  ASSERT_TRUE(link.WaitDelivered(EMediaKind::Audio, total));
  EXPECT_EQ(link.Lines(EMediaKind::Video), link.sent[EMediaKind::Video]);
  EXPECT_EQ(link.Lines(EMediaKind::Audio), link.sent[EMediaKind::Audio]);
}

// A datagram longer than 2048 bytes is read as its first 2048: the picture that
// fills them arrives, the one behind them never does, and the stream goes on.
TEST(OversizedDatagram, IsReadAsItsFirst2048Bytes) {
  peer::SZvtpConfig config;
  config.maxDatagram = 4096;
  config.transportMode = 2;  // no resends: what the receiver cut off stays lost
  CLink link(config);
  link.PushBoth(1, 100);
  ASSERT_TRUE(link.sender.WaitSessionEchoed(EMediaKind::Video, 5s));

  // Head overhead: type, W1 4, two-byte size, W3 4, W0 8, two-byte frame size, W2 4.
  const auto full = peer::MakePayload(5, EMediaKind::Video, 1, 2048 - 25);
  const auto cut = peer::MakePayload(5, EMediaKind::Video, 2, 100);
  auto first = link.sender.BuildFrame(EMediaKind::Video, 1 * kVideoTicks, false, full);
  auto second = link.sender.BuildFrame(EMediaKind::Video, 2 * kVideoTicks, false, cut);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(first[0].size(), 2048u);
  ASSERT_EQ(second.size(), 1u);
  std::vector<uint8_t> oversized = first[0];
  oversized.insert(oversized.end(), second[0].begin(), second[0].end());
  ASSERT_TRUE(link.sender.InjectRaw(oversized));
  link.video = 3;
  std::vector<std::string> later;
  for (int i = 0; i < 30; ++i) {
    later.push_back(link.Push(EMediaKind::Video, 100));
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(link.WaitDelivered(EMediaKind::Video, 2 + later.size()));
  std::vector<std::string> expected = {link.sent[EMediaKind::Video][0],
                                       peer::FrameLine(EMediaKind::Video, kVideoTicks, full.data(), full.size())};
  expected.insert(expected.end(), later.begin(), later.end());
  EXPECT_EQ(link.Lines(EMediaKind::Video), expected);
}

// ---------------------------------------------------------------------------

// Our clock-sync transport against a camera clock with a known offset and drift:
// the line fitted to its samples maps camera time to host time within half the
// largest round trip it was fed (each sample's host time is the middle of its
// exchange, and the camera stamped its reply somewhere inside that exchange).
TEST(ClockSync, FittedLineMapsCameraTimeToHostTime) {
  struct SCamera {
    int64_t offsetTicks;
    double driftPpm;
  };
  const SCamera cameras[] = {{5000000000, 500}, {-2000000, -300}};
  struct SRun {
    std::unique_ptr<peer::CCmrpResponder> responder;
    std::unique_ptr<probe::CProbeClock> clock;
    std::unique_ptr<CSynchroPacketsManager> manager;
  };
  const uint64_t origin = peer::HostNowNs();
  std::vector<SRun> runs;
  for (const auto& c : cameras) {
    SRun r;
    r.responder = std::make_unique<peer::CCmrpResponder>();
    r.responder->SetClock(c.offsetTicks, c.driftPpm);
    r.clock = std::make_unique<probe::CProbeClock>(origin);
    r.manager = std::make_unique<CSynchroPacketsManager>(r.clock.get());
    r.manager->AddInput("127.0.0.1", "127.0.0.1", 0, r.responder->Port(), 77, 0, 12, "e2e");
    runs.push_back(std::move(r));
  }
  // Past the 64 points after which the fit trusts a slope.
  const uint64_t start = peer::HostNowNs();
  for (auto& r : runs) WaitFor([&] { return r.clock->Fit() && r.clock->Fit()->points >= 70; }, Sleep(50ms), 30s);
  const uint64_t end = peer::HostNowNs();
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    auto fit = runs[i].clock->Fit();
    ASSERT_TRUE(fit);
    ASSERT_GE(fit->points, 70u);
    EXPECT_EQ(runs[i].responder->LastRequest().value, 77u);
    EXPECT_NE(fit->slope, 0) << "the drift was not fitted";
    const int64_t toleranceNs = fit->maxRoundTripNs / 2 + 2000;  // and two ticks of rounding
    for (uint64_t h = start + 500000000; h + 500000000 < end; h += 250000000) {
      const uint64_t camera = runs[i].responder->CameraTicksAt(h);
      auto mapped = runs[i].clock->HostNsAt(static_cast<int64_t>(camera));
      ASSERT_TRUE(mapped);
      EXPECT_NEAR(static_cast<double>(static_cast<int64_t>(*mapped - h)), 0.0, static_cast<double>(toleranceNs))
          << "camera time " << camera;
    }
  }
  for (auto& r : runs) r.manager.reset();
}

}  // namespace
