// The session's media path through its observer operations: audio continuity
// with the stretch, shrink and jump rules, pictures on the host clock, the
// statistics texts, refused media formats and the video bit rate.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <string>
#include <thread>

#include "decoder/VideoDecoder.h"
#include "transport/ZvtpMessages.h"
#include "tests/common/LogCapture.h"
#include "tests/session/SessionFixture.h"

using test_common::CLogCapture;

namespace {

constexpr uint32_t kH264 = zvtp::kCodecH264;

// Builds interleaved floats whose value equals their index, frames × channels × 4 bytes, so tests
// can check the samples come out unchanged. Sample 2047 of a 1024-frame stereo block is 2047.0.
// recvHostTime becomes the block's receive time in the statistics.
std::shared_ptr<CDecodedAudioFrame> AudioBlock(uint64_t timestamp, size_t frames, size_t channels = 2,
                                               uint64_t recvHostTime = 0) {
  auto samples = std::make_shared<std::vector<uint8_t>>(frames * channels * sizeof(float));
  auto* f = reinterpret_cast<float*>(samples->data());
  for (size_t i = 0; i < frames * channels; ++i) f[i] = float(i);
  auto block = std::make_shared<CDecodedAudioFrame>(timestamp, samples);
  block->m_RecvHostTime = recvHostTime;
  return block;
}

// A picture that is not a platform picture: counted and described, not handed on.
class CPlainPicture : public IDecodedVideoFrame {
 public:
  CPlainPicture(uint64_t timestamp, uint64_t recv) : IDecodedVideoFrame(timestamp) { m_RecvHostTime = recv; }
};

std::shared_ptr<IDecodedVideoFrame> PlatformPicture(uint64_t timestamp) {
  CVPixelBufferRef buffer = nullptr;
  // A 64x32 two-plane picture; the width check in PicturesOnTheHostClock reads its 64. A failed
  // create is recorded by EXPECT_EQ, and the helper goes on.
  EXPECT_EQ(CVPixelBufferCreate(nullptr, 64, 32, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, nullptr, &buffer),
            0);
  auto picture = std::make_shared<CDecodedVideoFrameIOS>(timestamp, buffer);
  CVPixelBufferRelease(buffer);
  return picture;
}

// The text with each "@" standing for one fixed-point number that depends on
// the host clock at the call.
bool MatchesWithClockFields(const QString& text, const QString& pattern) {
  // Escaping first makes every other character literal. Each @ then becomes a signed number with
  // six decimals, as QString::number(x, 'f', 6) writes it, and \A and \z make the whole text
  // match.
  QString re = QRegularExpression::escape(pattern);
  re.replace(QStringLiteral("@"), QStringLiteral("-?[0-9]+\\.[0-9]{6}"));
  return QRegularExpression(QStringLiteral("\\A") + re + QStringLiteral("\\z")).match(text).hasMatch();
}

// Each test gets a new session. The stats lambdas keep only the latest audio and video texts, and
// count the video texts.
class SessionMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = MakeSession(&observer);
    QObject::connect(session.get(), &QStreamSession::sessionAudioStats, &context,
                     [this](const QString&, const QString& text) { audioText = text; });
    QObject::connect(session.get(), &QStreamSession::sessionVideoStats, &context,
                     [this](const QString&, const QString& text) {
                       videoText = text;
                       ++videoTexts;
                     });
  }
  // The session goes first, while the observer, the context and the texts its callbacks write are
  // still alive.
  void TearDown() override { session.reset(); }

  // The next output position as the observer saw it.
  int64_t NextPosition() const {
    // Needs at least one captured block; a 4-frame block at position P gives P + 4.
    const auto audio = observer.Audio();
    return audio.back().position + int64_t(audio.back().frames);
  }

  CCapturingObserver observer;
  std::unique_ptr<QStreamSession> session;
  QObject context;
  QString audioText;
  QString videoText;
  int videoTexts = 0;
};

}  // namespace

TEST_F(SessionMediaTest, AudioContinuityRules) {
  CLogCapture log;
  // Video at 30000/1001 units, audio at 48000/1 with two channels.
  session->mediaReceiverOnConnect(kH264, 30000, 1001, 48000, 1, 2);
  // 48 kHz: 20 ticks a sample, tolerance 192, jump threshold 240.
  struct SStep {
    const char* name;
    int64_t shift;    // time stamp against the expected one, samples
    int64_t r;        // mapped position against the output position
    int64_t frames;   // handed on; -1 none
    bool jump;        // the output jumps to the mapped position
  };
  // The steps run in order, and each depends on the tolerance left by the one before. After a
  // stretch or shrink, a small R of the same sign keeps correcting until R is 0, which restores
  // the tolerance of 192.
  const SStep steps[] = {
      {"first block: gap from 0, jump", 10240, 10240, 1024, true},
      {"R = 193 stretches", 0, 193, 1025, false},
      {"R = 1 stretches again", 0, 1, 1025, false},
      {"R = 0 unchanged, tolerances back", 0, 0, 1024, false},
      {"R = -193 shrinks", 0, -193, 1023, false},
      {"R = -1 shrinks again", 0, -1, 1023, false},
      {"R = 192 within the restored tolerance", 0, 192, 1024, false},
      {"R = 241 jumps", 0, 241, 1024, true},
      {"R = -241 jumps back", 0, -241, 1024, true},
      {"a gap jumps even with R = 5", 100, 5, 1024, true},
      {"100 ticks of overlap drop the block", -5, 0, -1, false},
  };
  uint64_t expectedTs = 0;
  int64_t position = 0;
  for (const SStep& s : steps) {
    const size_t before = observer.AudioCount();
    // Step one's shift puts its time stamp 10240 samples past 0, a gap; step ten's shift of 100 is
    // another gap; -5 is an overlap of 5 samples, 100 ticks.
    const uint64_t ts = uint64_t(int64_t(expectedTs) + s.shift);
    // Source ticks of the block, 20 per sample at 48 kHz: 10240 gives 204800.
    const int64_t j = int64_t(ts) * 20;
    // Offset so that the mapped position is R past the output position.
    SetSourceOffset(*session, (position + s.r) * 20 - j);
    session->audioDecoderDidDecodeAudioFrame(AudioBlock(ts, 1024));
    // A dropped block leaves position and expectedTs as they were.
    if (s.frames < 0) {
      EXPECT_EQ(observer.AudioCount(), before) << s.name;
      continue;
    }
    ASSERT_EQ(observer.AudioCount(), before + 1) << s.name;
    const auto out = observer.Audio().back();
    EXPECT_EQ(int64_t(out.frames), s.frames) << s.name;
    // Two channels of 4-byte floats make 8 bytes per frame, so 1025 frames give 8200 bytes.
    EXPECT_EQ(out.bytes, uint64_t(s.frames) * 8) << s.name;
    // A jump moves the output to the mapped position; otherwise the block continues at the output
    // position and only its length changes.
    const int64_t p0 = s.jump ? position + s.r : position;
    EXPECT_EQ(out.position, p0) << s.name;
    position = out.position + s.frames;
    expectedTs = ts + 1024;
  }
  // Gaps are logged in milliseconds: 10240 samples / 48 = 213.333333, and 100 / 48 = 2.083333.
  EXPECT_EQ(log.Count("audio_gap_msec=213.333333"), 1);
  EXPECT_EQ(log.Count("audio_gap_msec=2.083333"), 1);
  const int64_t overlapJ = (int64_t(expectedTs) - 5) * 20;
  // The dropped block overlaps by 5 samples, 5 / 48 = 0.104167 ms, and the log gives its time
  // stamp in ticks.
  EXPECT_EQ(log.Count("audio_overlap_msec=0.104167, sample_ticks=20, timestamp=" + std::to_string(overlapJ)), 1);
  EXPECT_EQ(observer.deviceId, "dev-1");
  // The last block handed on: time stamp 20 * ts, R = 5 after the gap, tolerance 192.
  const int64_t lastJ = overlapJ + 100 - 20480;
  // Ticks become nanoseconds as (ticks × 3125 + 1) / 3, at 960000 ticks a second. The packet host
  // time is the last block's output position in ticks. Receive delays are 0 minus packet host
  // times: the latest block gives the minimum, and the first, at position 10240, gives the
  // maximum; the average is matched loosely. The ten handed-on blocks hold 10240 input frames
  // (0.213333 s) and average 1024 frames. The gaps sum to 215.416667 ms, and the forward jumps add
  // up to 10240 + 241 + 5 = 10486.
  const QString want = QStringLiteral(
                           "timestamp_sec=%1\npacket_host_time_sec=%2\nrecv_host_time_sec=0.000000\ndecode_host_time_"
                           "sec=@\n\nrecv_delay_msec: min=%3, max=%4, avg=%5\ndecode_delay_msec: min=@, max=@, "
                           "avg=@\n\nvalid_duration_sec=0.213333\ngap_duration_msec=215.416667, "
                           "overlap_duration_msec=0.000000\n\npacket_samples: min=1023, max=1025, "
                           "avg=1024.000\nlatency_reserve_msec=400\n\ntarget_sample_offset=5, "
                           "tolerance_sample_offset=192\nshrink_sample_count=2, stretch_sample_count=2\njump_samples: "
                           "forward=10486, backward=241")
                           .arg(QString::number(lastJ / 960000.0, 'f', 6))
                           .arg(QString::number(((position - 1024) * 20 * 3125 + 1) / 3 * 1e-9, 'f', 6))
                           .arg(QString::number(-double(((position - 1024) * 20 * 3125 + 1) / 3) * 1e-6, 'f', 6))
                           .arg(QString::number(-double((int64_t(10240) * 20 * 3125 + 1) / 3) * 1e-6, 'f', 6))
                           .arg(QStringLiteral("@"));
  EXPECT_TRUE(MatchesWithClockFields(audioText, want)) << audioText.toStdString() << "\n---\n" << want.toStdString();
}

TEST_F(SessionMediaTest, AudioHandOffTimesAndLatency) {
  // The latency is set before the first block arrives.
  session->SetLatency(3000);
  session->mediaReceiverOnConnect(kH264, 30000, 1001, 48000, 1, 2);
  SetSourceOffset(*session, 4000);
  session->audioDecoderDidDecodeAudioFrame(AudioBlock(48000, 1024));
  ASSERT_EQ(observer.AudioCount(), 1u);
  const auto out = observer.Audio()[0];
  // Mapped position (960000 + 4000) / 20 = 48200, plus 3000 ms at 48 a millisecond.
  EXPECT_EQ(out.position, 48200 + 3000 * 48);
  CMonotonicClock clock;
  // The host time is that of the mapped position without the latency: 48200 × 20 = 964000 ticks,
  // then (964000 × 3125 + 1) / 3 ns, converted by the monotonic clock.
  EXPECT_EQ(out.hostTicks, clock.NsToTicks((int64_t(48200) * 20 * 3125 + 1) / 3));
  // 1024 stereo frames pass through as 2048 floats, in their order.
  EXPECT_EQ(out.samples.size(), 2048u);
  EXPECT_EQ(out.samples[2047], 2047.0f);
}

TEST_F(SessionMediaTest, AudioWithoutFitIsCountedNotHandedOn) {
  session->mediaReceiverOnConnect(kH264, 30000, 1001, 48000, 1, 2);
  // No sync sample yet means no mapping, so the block is neither handed on nor reported in a stats
  // text.
  session->audioDecoderDidDecodeAudioFrame(AudioBlock(100, 1024));
  EXPECT_EQ(observer.AudioCount(), 0u);
  EXPECT_TRUE(audioText.isEmpty());
  // The block advanced the expected time: the next one is neither gap nor overlap.
  CLogCapture log;
  SetSourceOffset(*session, 0);
  // 100 + 1024 = 1124 continues the first block exactly. The capture starts after the first block,
  // so only this block's messages count.
  session->audioDecoderDidDecodeAudioFrame(AudioBlock(1124, 1024));
  EXPECT_EQ(log.Count("audio_"), 0);
  EXPECT_EQ(observer.AudioCount(), 1u);
}

TEST_F(SessionMediaTest, OddBlocksAndChannelCounts) {
  struct SCase {
    const char* name;
    uint8_t channels;
    size_t frames;
    int64_t r;
    uint64_t want;
  };
  // An r of ±200 lies between the tolerance of 192 and the jump threshold of 240, so each case is
  // one stretch or shrink. A stretch adds a frame except to an empty block; a shrink removes one
  // but never the last.
  const SCase cases[] = {
      {"empty block stretched: unchanged", 2, 0, 200, 0},
      {"one frame stretched: twice", 2, 1, 200, 2},
      {"one frame shrunk: unchanged", 2, 1, -200, 1},
      {"two frames shrunk: one", 2, 2, -200, 1},
      {"mono stretched by one frame", 1, 1024, 200, 1025},
      {"six channels shrunk by one frame", 6, 1024, -200, 1023},
  };
  for (const SCase& c : cases) {
    observer.Clear();
    session->mediaReceiverOnConnect(kH264, 30000, 1001, 48000, 1, c.channels);
    // The first block jumps and places the output; the case's block follows.
    SetSourceOffset(*session, 0);
    // The 4-frame block ends at 1000004, the case's time stamp, so the second block has neither
    // gap nor overlap.
    session->audioDecoderDidDecodeAudioFrame(AudioBlock(1000000, 4, c.channels));
    ASSERT_EQ(observer.AudioCount(), 1u) << c.name;
    const int64_t position = NextPosition();
    const uint64_t ts = 1000004;
    // Same offset formula as in AudioContinuityRules: the mapped position lands r past the output
    // position.
    SetSourceOffset(*session, (position + c.r) * 20 - int64_t(ts) * 20);
    session->audioDecoderDidDecodeAudioFrame(AudioBlock(ts, c.frames, c.channels));
    ASSERT_EQ(observer.AudioCount(), 2u) << c.name;
    const auto out = observer.Audio()[1];
    EXPECT_EQ(out.frames, c.want) << c.name;
    // The sample count follows the frame count for any channel count: 1023 six-channel frames give
    // 6138 floats.
    EXPECT_EQ(out.samples.size(), c.want * c.channels) << c.name;
    // Restart the stream's times for the next case.
    session->On_CameramanReconnecting(QStringLiteral("dev-1"));
  }
}

TEST_F(SessionMediaTest, PicturesOnTheHostClock) {
  CLogCapture log;
  session->SetLatency(3000);  // above 2147 ms: the offset needs 64 bits
  session->mediaReceiverOnConnect(kH264, 30000, 1001, 48000, 1, 2);
  // Before the fit: counted, not handed on, no text.
  session->videoDecoderDidDecodeVideoFrame(PlatformPicture(1001), nullptr);
  EXPECT_EQ(observer.VideoCount(), 0u);
  EXPECT_EQ(videoTexts, 0);
  SetSourceOffset(*session, 5000);
  session->videoDecoderDidDecodeVideoFrame(PlatformPicture(2002), nullptr);
  ASSERT_EQ(observer.VideoCount(), 1u);
  auto v = observer.Video()[0];
  // Video units are 32 ticks each at 30000 units a second: 2002 gives 64064.
  EXPECT_EQ(v.mediaTime, 2002 * 32);
  // The offset adds 5000 ticks, then ticks become nanoseconds, then 3000 ms of latency adds
  // 3000000000 ns.
  EXPECT_EQ(v.hostNs, (int64_t(2002 * 32 + 5000) * 3125 + 1) / 3 + 3000000000LL);
  EXPECT_EQ(v.width, 64u);
  EXPECT_EQ(videoTexts, 1);
  // 32 units (1024 ticks) older than expected: an overlap, logged, still handed on.
  session->videoDecoderDidDecodeVideoFrame(PlatformPicture(3003 - 32), nullptr);
  EXPECT_EQ(observer.VideoCount(), 2u);
  // The log gives the late time stamp in units and the expected one in ticks: 3003 × 32 = 96096.
  EXPECT_EQ(log.Count("videoDecoderDidDecodeVideoFrame decoded timestamp=2971 last=96096 "), 1)
      << log.Text();
}

TEST_F(SessionMediaTest, VideoStatisticsText) {
  session->On_WebSessionStarted(0, 0, 1, 1, 0, "fw", "sn", 1, 0, 0, 2, 0, 1);  // not requested: H.265 not taken
  session->mediaReceiverOnConnect(kH264, 30000, 1001, 48000, 1, 2);
  SetSourceOffset(*session, 0);
  observer.drops = 7;
  // The backlog's 3 and 2 are reported together as decoder_queue=5.
  SVideoDecoderBacklog backlog{3, 2};
  // The receive times are 2 ms and 4 ms; the first picture is at 1001 × 32 = 32032 ticks.
  session->videoDecoderDidDecodeVideoFrame(std::make_shared<CPlainPicture>(1001, 2000000), &backlog);
  session->videoDecoderDidDecodeVideoFrame(std::make_shared<CPlainPicture>(2002 - 32, 4000000), &backlog);
  // Second picture: T = 63040 ticks, 1024 ticks of overlap; the first added its
  // whole time stamp to the gap total. Not a platform picture: drops 0.
  const double host = double((int64_t(63040) * 3125 + 1) / 3);
  // timestamp_sec is 63040 / 960000 = 0.065667, and the 1024-tick overlap is 1.066667 ms. The
  // valid duration is two frames of 1001/30000 s, 0.066733. Receive delays are receive time minus
  // host time: the second picture gives the minimum and the first the maximum.
  const QString want =
      QStringLiteral(
          "codec_type=H264\ntimestamp_sec=0.065667\nframe_host_time_sec=%1\nrecv_host_time_sec=0.004000\n"
          "decode_host_time_sec=@\n\nrecv_delay_msec: min=%2, max=%3, avg=%4\nH264_decode_delay_msec: min=@, max=@, "
          "avg=@\ndecoder_queue=5\n\nvalid_duration_sec=0.066733\ngap_duration_msec=32.300000, "
          "overlap_duration_msec=1.066667, drops=0")
          .arg(QString::number(host * 1e-9, 'f', 6))
          .arg(QString::number((4000000 - host) * 1e-6, 'f', 6))
          .arg(QString::number((2000000 - double((int64_t(32032) * 3125 + 1) / 3)) * 1e-6, 'f', 6))
          .arg(QString::number((4000000 - host + 2000000 - double((int64_t(32032) * 3125 + 1) / 3)) / 2 * 1e-6, 'f',
                               6));
  EXPECT_TRUE(MatchesWithClockFields(videoText, want)) << videoText.toStdString() << "\n---\n" << want.toStdString();
}

TEST_F(SessionMediaTest, RefusedMediaFormats) {
  struct SCase {
    const char* name;
    uint32_t vn, vd, an, ad;
    uint8_t channels;
  };
  const SCase cases[] = {
      {"video numerator 0", 0, 1, 48000, 1, 2},
      {"video numerator above 960000", 960001, 1, 48000, 1, 2},
      {"audio numerator 0", 30000, 1001, 0, 1, 2},
      {"audio numerator above 960000", 30000, 1001, 960001, 1, 2},
      {"audio numerator below 250 x denominator", 30000, 1001, 249, 1, 2},
      {"audio denominator 0", 30000, 1001, 48000, 0, 2},
      {"no channels", 30000, 1001, 48000, 1, 0},
  };
  for (const SCase& c : cases) {
    CLogCapture log;
    // One session serves all cases, and each new capture counts only this case's lines.
    session->mediaReceiverOnConnect(kH264, c.vn, c.vd, c.an, c.ad, c.channels);
    EXPECT_EQ(log.Count("QStreamSession::mediaReceiverOnConnect: refused media format"), 1) << c.name;
    // A new media session re-applies the stored format and refuses it again.
    auto frame = std::make_shared<CEncodedFrame>(1, std::make_shared<std::vector<uint8_t>>(16, 0), true);
    // Being static, it gives each iteration a new session id (11, 12 and so on), so the video
    // packet starts a new media session.
    static uint32_t sessionId = 10;
    session->mediaReceiverOnVideoPacket(frame, ++sessionId);
    EXPECT_EQ(log.Count("refused media format"), 2) << c.name;
    session->mediaReceiverOnAudioPacket(frame, sessionId);
  }
  // Nothing to decode with, nothing handed on.
  SetSourceOffset(*session, 0);
  // After the last refused format there is nothing to decode with, so even a mapped block is not
  // handed on.
  session->audioDecoderDidDecodeAudioFrame(AudioBlock(1000, 1024));
  EXPECT_EQ(observer.AudioCount(), 0u);
}

TEST_F(SessionMediaTest, WrongSessionAudioIsLoggedWithTheSessionsOwnId) {
  CLogCapture log;
  session->mediaReceiverOnConnect(kH264, 30000, 1001, 48000, 1, 2);
  auto frame = std::make_shared<CEncodedFrame>(1, std::make_shared<std::vector<uint8_t>>(16, 0), true);
  session->mediaReceiverOnVideoPacket(frame, 5);
  // The first video packet, with id 5, starts media session 5.
  EXPECT_EQ(log.Count("mediaReceiverOnVideoPacket Start session 5"), 1);
  session->mediaReceiverOnAudioPacket(frame, 6);
  // The audio packet's id 6 does not match, and the log names the session's own id 5.
  EXPECT_EQ(log.Count("mediaReceiverOnAudioPacket Wrong session 5"), 1);
}

TEST_F(SessionMediaTest, VideoBitRateSmoothedPerInterval) {
  session->mediaReceiverOnConnect(kH264, 30000, 1001, 48000, 1, 2);
  auto frame = [](uint64_t ts, size_t bytes) {
    return std::make_shared<CEncodedFrame>(ts, std::make_shared<std::vector<uint8_t>>(bytes, 0), false);
  };
  // Two 250000-byte frames in one session. Each GetVideoBitrate call closes one interval and
  // smooths it as new × 0.62 + old × 0.38, here 620 at first.
  session->mediaReceiverOnVideoPacket(frame(0, 250000), 1);
  session->mediaReceiverOnVideoPacket(frame(120000, 250000), 1);
  EXPECT_DOUBLE_EQ(session->GetVideoBitrate(), 620.0);
  // The next interval has no samples: 0 x 0.62 + 620000 x 0.38.
  EXPECT_DOUBLE_EQ(session->GetVideoBitrate(), 235.6);
  session->ResetDebugInfo();
  // ResetDebugInfo keeps the smoothed value: another empty interval gives 235.6 × 0.38 = 89.528.
  EXPECT_DOUBLE_EQ(session->GetVideoBitrate(), 89.528);
  session->On_WebSessionStopped();
  // Ending the media session clears the rate.
  EXPECT_DOUBLE_EQ(session->GetVideoBitrate(), 0.0);
}

TEST_F(SessionMediaTest, ResetDebugInfoKeepsPositionAndTolerances) {
  session->mediaReceiverOnConnect(kH264, 30000, 1001, 48000, 1, 2);
  SetSourceOffset(*session, 0);
  // The first block jumps and places the output.
  session->audioDecoderDidDecodeAudioFrame(AudioBlock(10000, 1024));
  const int64_t position = NextPosition();
  session->ResetDebugInfo();
  // 11024 continues the first block, so it is placed right after it, with no jump.
  session->audioDecoderDidDecodeAudioFrame(AudioBlock(11024, 1024));
  EXPECT_EQ(observer.Audio().back().position, position);
  // The statistics restarted at the reset: one block of 1024 frames, 0.021333 s, and no jumps.
  EXPECT_TRUE(audioText.contains(QStringLiteral("valid_duration_sec=0.021333\n"))) << audioText.toStdString();
  EXPECT_TRUE(audioText.contains(QStringLiteral("jump_samples: forward=0, backward=0")));
}

TEST_F(SessionMediaTest, OutputAfterTeardownCountsAsOverlap) {
  CLogCapture log;
  session->mediaReceiverOnConnect(kH264, 30000, 1001, 48000, 1, 2);
  session->On_WebSessionStopped();
  SetSourceOffset(*session, 0);
  // After the stop the block is not handed on, and all its 1024 samples count as overlap: 1024 /
  // 48 = 21.333333 ms, at 10000 × 20 = 200000 ticks.
  session->audioDecoderDidDecodeAudioFrame(AudioBlock(10000, 1024));
  EXPECT_EQ(observer.AudioCount(), 0u);
  EXPECT_EQ(log.Count("audio_overlap_msec=21.333333, sample_ticks=20, timestamp=200000"), 1);
}

TEST_F(SessionMediaTest, CallbacksFromManyThreadsWithResets) {
  session->mediaReceiverOnConnect(kH264, 30000, 1001, 48000, 1, 2);
  // Audio, video, sync and format threads run against main-thread resets and reconnects. The test
  // passes if everything joins without a crash or a hang.
  SetSourceOffset(*session, 0);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    for (uint64_t ts = 0; !stop; ts += 1024) session->audioDecoderDidDecodeAudioFrame(AudioBlock(ts, 1024));
  });
  std::thread video([&] {
    for (uint64_t ts = 0; !stop; ts += 1001)
      session->videoDecoderDidDecodeVideoFrame(std::make_shared<CPlainPicture>(ts, ts), nullptr);
  });
  std::thread sync([&] {
    // Each sample puts the source 96000 ticks (0.1 s) further on for each 100 ms of request time,
    // with a 1 ms reply.
    for (uint64_t i = 1; !stop; ++i) session->onSynchroPacketReady(0, i * 96000, i * 100000000, i * 100000000 + 1000000);
  });
  std::thread format([&] {
    for (int i = 0; i < 5; ++i) session->mediaReceiverOnConnect(kH264, 30000, 1001, 48000, 1, 2);
  });
  for (int i = 0; i < 20; ++i) {
    session->ResetDebugInfo();
    session->On_CameramanReconnecting(QStringLiteral("dev-1"));
    session->GetVideoBitrate();
    QThread::msleep(2);
  }
  // The format thread is joined first, so all five connects overlap the media threads; only then
  // are those threads stopped.
  format.join();
  stop = true;
  audio.join();
  video.join();
  sync.join();
  SUCCEED();
}

TEST_F(SessionMediaTest, TimeStampsBeyondSixtyFourBitTicksAreDropped) {
  session->mediaReceiverOnConnect(kH264, 30000, 1001, 48000, 1, 2);
  SetSourceOffset(*session, 0);
  // 2^62 units x 32 (video) or x 20 (audio) ticks leave 64 bits.
  session->videoDecoderDidDecodeVideoFrame(PlatformPicture(uint64_t(1) << 62), nullptr);
  session->audioDecoderDidDecodeAudioFrame(AudioBlock(uint64_t(1) << 62, 1024));
  EXPECT_EQ(observer.VideoCount(), 0u);
  EXPECT_EQ(observer.AudioCount(), 0u);
  // Mapped times that leave 64 bits of nanoseconds are dropped as well.
  session->videoDecoderDidDecodeVideoFrame(PlatformPicture(uint64_t(1) << 57), nullptr);
  // 2^57 units × 32 make 2^62 ticks, and × 3125 / 3 as nanoseconds that is far beyond 64 bits.
  EXPECT_EQ(observer.VideoCount(), 0u);
  // The stream goes on.
  session->videoDecoderDidDecodeVideoFrame(PlatformPicture(1001), nullptr);
  session->audioDecoderDidDecodeAudioFrame(AudioBlock(1024, 1024));
  EXPECT_EQ(observer.VideoCount(), 1u);
  EXPECT_EQ(observer.AudioCount(), 1u);
}
