// End to end over loopback: the simulated camera's control server, clock-sync
// responder and ZVTP sender against one stream session, with H.264 or H.265 and
// AAC encoded at test time, down to the pictures and audio the frame observer
// receives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "tests/common/LogCapture.h"
#include "tests/common/ProcessUse.h"
#include "tests/session/SessionCamera.h"
#include "tests/session/SessionFixture.h"

using namespace std::chrono_literals;
using test_common::CLogCapture;
using test_common::Drain;
using test_common::Events;
using test_common::WaitFor;

namespace {

constexpr int kLatencyMs = 200;
// Samples pass the first barrier (6 ms) at most: the midpoint of request and
// reply is then off by at most half of it. Media times are mapped through that
// fit, plus the rounding of ticks and units.
constexpr int64_t kVideoBoundNs = 3000000 + 2000;
// Audio is placed by the output position, which may run up to the jump
// threshold (5 ms) from the mapped time before it jumps.
constexpr int64_t kAudioBoundNs = kVideoBoundNs + 5000000;

using SEncoded = SEncodedStreams;
using CCamera = CSimulatedCamera;

class SessionE2ETest : public ::testing::TestWithParam<bool> {
 protected:
  bool Hevc() const { return GetParam(); }
  std::string Encoder() const { return Hevc() ? "libx265" : "libx264"; }

  void SetUp() override {
    test_common::TestApp();
    camera = std::make_unique<CCamera>(Hevc() ? peer::zvtp::kCodecH265 : peer::zvtp::kCodecH264);
    ASSERT_TRUE(camera->Listening());
    observer.keepPictures = true;
    SSessionOptions o;
    o.controlPort = camera->control->Port();
    o.hevc = Hevc();
    o.latencyMs = kLatencyMs;
    o.origin = int64_t(CMonotonicClock().NowNs());
    origin = o.origin;
    session = MakeSession(&observer, o);
    QObject::connect(session.get(), &QStreamSession::sessionSyncStats, &context,
                     [this](const QString&, const QString& text) {
                       syncText = text;
                       ++syncTexts;
                     });
  }
  void TearDown() override {
    session.reset();
    camera.reset();
  }

  // Streams until the session has a clock fit and the sender its application.
  void StartStreaming() {
    const uint64_t hellos = camera->zvtp->Counters().hellos;
    session->StartStream();
    ASSERT_TRUE(WaitFor([&] { return camera->zvtp->Counters().hellos > hellos && camera->zvtp->IsConnected(); }, Events()));
    ASSERT_TRUE(WaitFor([&] { return !syncText.isEmpty() && !syncText.endsWith(QStringLiteral("NONE")); }, Events()));
  }

  // The first picture of a media session rebuilds the decoders and restarts the
  // clock mapping, which drops output until the next clock-sync sample: one
  // picture goes first, and the test's streams start once the fit is back.
  // Whether that picture is handed on or dropped, and when, depends on how long
  // the new decoder takes to start; pictures leave the decoder in the order they
  // went in, so once a later key frame has reached the observer it is settled.
  // A marker decoded before the fit is back is dropped too: another follows.
  void WarmUp(const SEncoded& e) {
    const int started = log.Count("Start session");
    ASSERT_TRUE(camera->zvtp->PushFrame(peer::EMediaKind::Video, (camera->TicksNow() + 96000) / 32, true,
                                        e.video[0].data));
    ASSERT_TRUE(WaitFor([&] { return log.Count("Start session") > started; }, Events()));
    const int texts = syncTexts;
    ASSERT_TRUE(WaitFor([&] { return syncTexts > texts && !syncText.endsWith(QStringLiteral("NONE")); }, Events()));
    bool settled = false;
    for (int tries = 0; tries < 10 && !settled; ++tries) {
      const uint64_t ts = (camera->TicksNow() + 96000) / 32;
      ASSERT_TRUE(camera->zvtp->PushFrame(peer::EMediaKind::Video, ts, true, e.video[0].data));
      settled = WaitFor([&] { return observer.HasVideoAt(int64_t(ts * 32)); }, Events(), 2s);
    }
    ASSERT_TRUE(settled) << "no warm-up picture reached the observer";
    observer.Clear();
  }

  // Sends pictures and audio packets paced by their time stamps, from camera
  // time `startTicks`. `skipAudio` is not sent; after `overlapAfter` a packet half
  // a block later is sent as well.
  void Send(const SEncoded& e, size_t pictures, size_t packets, uint64_t startTicks, size_t skipAudio = SIZE_MAX,
            size_t overlapAfter = SIZE_MAX) {
    size_t v = 0;
    for (size_t a = 0; a < packets || v < pictures; ++a) {
      const uint64_t audioTicks = startTicks + a * 1024 * 20;
      while (v < pictures && startTicks + v * 1001 * 32 <= audioTicks) {
        const auto& au = e.video[v];
        videoTs.push_back((startTicks / 32) + v * 1001);
        ASSERT_TRUE(camera->zvtp->PushFrame(peer::EMediaKind::Video, videoTs.back(), au.key, au.data));
        ++v;
      }
      if (a < packets && a != skipAudio) {
        audioTs.push_back(startTicks / 20 + a * 1024);
        ASSERT_TRUE(
            camera->zvtp->PushFrame(peer::EMediaKind::Audio, audioTs.back(), false, e.audio[a % e.audio.size()]));
      }
      if (a == overlapAfter) {
        ASSERT_TRUE(camera->zvtp->PushFrame(peer::EMediaKind::Audio, startTicks / 20 + a * 1024 + 512, false,
                                            e.audio[a % e.audio.size()]));
      }
      Drain(20ms);
    }
  }

  // Frame number and media time of each picture, for a failure's message.
  std::string Received(const std::vector<CCapturingObserver::SVideo>& video) const {
    std::string text = "sent from media time " + (videoTs.empty() ? "-" : std::to_string(videoTs[0] * 32));
    for (const auto& v : video) {
      const int n = testing_media::ReadFrameNumber(v.luma.data(), v.width, int(v.width), int(v.height));
      text += "\n  #" + std::to_string(n) + " at " + std::to_string(v.mediaTime);
    }
    return text;
  }

  std::unique_ptr<CCamera> camera;
  CCapturingObserver observer;
  std::unique_ptr<QStreamSession> session;
  QObject context;
  QString syncText;
  int syncTexts = 0;
  CLogCapture log;
  int64_t origin = 0;
  std::vector<uint64_t> videoTs;
  std::vector<uint64_t> audioTs;
};

}  // namespace

TEST_P(SessionE2ETest, PicturesAndAudioOnTheHostClock) {
  const SEncoded& e = EncodedStreams(Encoder(), 320, 240, 30);
  ASSERT_EQ(e.video.size(), 30u);
  StartStreaming();
  WarmUp(e);
  const uint64_t start = camera->TicksNow() + 96000;  // 100 ms ahead
  Send(e, 30, 60, start, 30, 40);
  ASSERT_TRUE(WaitFor([&] { return observer.VideoCount() >= 30 && observer.AudioCount() >= 58; }, Events()))
      << observer.VideoCount() << " pictures, " << observer.AudioCount() << " blocks\n"
      << log.Text();
  Drain(200ms);

  // Pictures: all, in order, close to the pattern, on the host clock.
  const auto video = observer.Video();
  ASSERT_EQ(video.size(), 30u) << Received(video);
  for (size_t i = 0; i < video.size(); ++i) {
    const auto& v = video[i];
    ASSERT_EQ(v.width, 320u);
    EXPECT_EQ(testing_media::ReadFrameNumber(v.luma.data(), v.width, 320, 240), int(i));
    EXPECT_GE(testing_media::Psnr(testing_media::Pattern(320, 240, int(i)), v.luma.data(), v.width, v.chroma.data(),
                                  v.width),
              35.0)
        << i;
    EXPECT_EQ(v.mediaTime, int64_t(videoTs[i] * 32));
    const int64_t want = camera->HostNsAt(videoTs[i] * 32) + int64_t(kLatencyMs) * 1000000;
    EXPECT_LE(std::llabs(v.hostNs - want), kVideoBoundNs) << "picture " << i;
  }

  // Audio: the first block jumps, the rest follow on except after the gap; the
  // overlapping packet is dropped.
  const auto audio = observer.Audio();
  EXPECT_EQ(log.Count("audio_overlap_msec=10.666667, sample_ticks=20"), 1);
  size_t gaps = 0;
  for (size_t i = 1; i < audio.size(); ++i) {
    const int64_t step = audio[i].position - (audio[i - 1].position + int64_t(audio[i - 1].frames));
    if (step != 0) {
      ++gaps;
      // The jump lands on the mapped position, which may have drifted from the
      // output by up to the tolerance (4 ms, 192 samples) before it.
      EXPECT_LE(std::llabs(step - 1024), 192) << "block " << i;
    }
  }
  EXPECT_EQ(gaps, 1u);
  for (const auto& a : audio) {
    // Position (latency included) back to the host time of the block's start.
    const int64_t tick = (a.position - kLatencyMs * 48) * 20;
    const int64_t host = (tick * 3125 + 1) / 3 + origin;
    EXPECT_EQ(a.hostTicks, CMonotonicClock().NsToTicks(host));
  }
  // Host times against the camera's: each handed block's first sample.
  for (size_t i = 0, a = 0; i < audio.size() && a < audioTs.size(); ++i, ++a) {
    const int64_t host = (int64_t((audio[i].position - kLatencyMs * 48) * 20) * 3125 + 1) / 3 + origin;
    int64_t best = INT64_MAX;
    for (uint64_t ts : audioTs) best = std::min<int64_t>(best, std::llabs(host - camera->HostNsAt(ts * 20)));
    EXPECT_LE(best, kAudioBoundNs) << "block " << i;
  }
  // The tone: zero crossings of the first channel over the blocks before the gap.
  std::vector<float> left;
  for (size_t i = 4; i < 28 && i < audio.size(); ++i)
    for (size_t f = 0; f < audio[i].frames; ++f) left.push_back(audio[i].samples[2 * f]);
  size_t rising = 0;
  for (size_t i = 1; i < left.size(); ++i) rising += (left[i - 1] < 0 && left[i] >= 0) ? 1 : 0;
  const double hz = double(rising) * 48000.0 / double(left.size());
  EXPECT_NEAR(hz, 1000.0, 15.0);
}

TEST_P(SessionE2ETest, ResolutionSwitches) {
  StartStreaming();
  // The camera alone changes its size within the media session.
  const SEncoded& small = EncodedStreams(Encoder(), 320, 240, 30);
  const SEncoded& larger = EncodedStreams(Encoder(), 480, 272, 30);
  WarmUp(small);
  uint64_t start = camera->TicksNow() + 96000;
  Send(small, 15, 0, start);
  Send(larger, 15, 0, start + 15 * 1001 * 32);
  ASSERT_TRUE(WaitFor([&] { return observer.VideoCount() >= 30; }, Events())) << observer.VideoCount();
  auto video = observer.Video();
  for (size_t i = 0; i < 30; ++i) {
    EXPECT_EQ(video[i].width, i < 15 ? 320u : 480u) << i;
    EXPECT_EQ(testing_media::ReadFrameNumber(video[i].luma.data(), video[i].width, int(video[i].width),
                                             int(video[i].height)),
              int(i % 15));
  }
  // The session asks for another size: a new media session, a new hello.
  const uint64_t hellos = camera->zvtp->Counters().hellos;
  session->ChangeVideoFormat(VideoResolutionType720p);
  ASSERT_TRUE(WaitFor([&] { return camera->zvtp->Counters().hellos > hellos && camera->zvtp->IsConnected(); }, Events()));
  ASSERT_TRUE(WaitFor([&] { return !syncText.endsWith(QStringLiteral("NONE")); }, Events()));
  camera->zvtp->StartSession(peer::EMediaKind::Video, 2);
  camera->zvtp->StartSession(peer::EMediaKind::Audio, 2);
  const int sizes = log.Count("videoDecoderOnStarted width=480 height=272");
  WarmUp(larger);
  start = camera->TicksNow() + 96000;
  Send(larger, 15, 0, start);
  ASSERT_TRUE(WaitFor([&] { return observer.VideoCount() >= 15; }, Events())) << observer.VideoCount();
  EXPECT_EQ(observer.Video()[0].width, 480u);
  EXPECT_GT(log.Count("videoDecoderOnStarted width=480 height=272"), sizes);
}

TEST_P(SessionE2ETest, CorruptFrameLosesOnlyItself) {
  const SEncoded& e = EncodedStreams(Encoder(), 320, 240, 30);
  StartStreaming();
  WarmUp(e);
  SEncoded corrupt = e;
  // Frame 10 (between the key frames 0 and 15): its slice data overwritten,
  // its header kept.
  std::vector<uint8_t>& au = corrupt.video[10].data;
  for (size_t i = au.size() / 4; i < au.size(); ++i) au[i] = uint8_t(i * 97);
  Send(corrupt, 30, 0, camera->TicksNow() + 96000);
  ASSERT_TRUE(WaitFor([&] { return observer.VideoCount() >= 29; }, Events())) << observer.VideoCount();
  Drain(200ms);
  const auto video = observer.Video();
  std::vector<int> numbers;
  for (const auto& v : video) numbers.push_back(testing_media::ReadFrameNumber(v.luma.data(), v.width, 320, 240));
  // Everything before it is there and exact; from the next key frame on as well.
  auto exact = [&](size_t index, int n) {
    EXPECT_EQ(numbers[index], n);
    const auto& v = video[index];
    EXPECT_GE(testing_media::Psnr(testing_media::Pattern(320, 240, n), v.luma.data(), v.width, v.chroma.data(),
                                  v.width),
              35.0)
        << n;
  };
  for (int i = 0; i < 10; ++i) exact(size_t(i), i);
  for (int i = 0; i < 15; ++i) exact(video.size() - 15 + size_t(i), 15 + i);
}

INSTANTIATE_TEST_SUITE_P(Codecs, SessionE2ETest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "H265" : "H264"; });

TEST(SessionStartStopTest, HundredMediaSessionsLeaveNoThreadsOrDescriptors) {
  test_common::TestApp();
  CCamera camera(peer::zvtp::kCodecH264);
  ASSERT_TRUE(camera.Listening());
  CCapturingObserver observer;
  SSessionOptions o;
  o.controlPort = camera.control->Port();
  auto session = MakeSession(&observer, o);
  int started = 0, stopped = 0;
  QObject context;
  QObject::connect(session.get(), &QStreamSession::sessionVideoStarted, &context, [&] { ++started; });
  QObject::connect(session.get(), &QStreamSession::sessionVideoStopped, &context, [&] { ++stopped; });
  test_common::SProcessUse first;
  // The receiver answers the accept once it has taken the media format, so the
  // decoders run too.
  auto accepted = [&](uint64_t n) { return camera.zvtp->Counters().acceptReplies >= n; };
  for (int i = 0; i < 100; ++i) {
    session->StartStream();
    ASSERT_TRUE(WaitFor([&] { return started == i + 1 && accepted(uint64_t(i) + 1); }, Events())) << i;
    session->StopStream();
    ASSERT_TRUE(WaitFor([&] { return stopped == i + 1; }, Events())) << i;
    if (i == 0) {
      Drain(200ms);
      first = test_common::ProcessUse(getpid());
    }
  }
  // What a cycle leaves for a moment (the client's and the libraries' own) goes
  // again; a leak stays.
  const auto held = [&] {
    const test_common::SProcessUse now = test_common::ProcessUse(getpid());
    return now.threads <= first.threads && now.descriptors <= first.descriptors;
  };
  EXPECT_TRUE(WaitFor(held, Events(), 3s)) << test_common::ProcessUse(getpid()).Text();
}
