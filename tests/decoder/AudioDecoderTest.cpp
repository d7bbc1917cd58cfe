// The AAC decoder on a tone encoded at test time: every packet as interleaved
// float with its times, packets that fail alone, refused sizes and formats.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "decoder/AudioDecoder.h"
#include "tests/platform/media/TestStreams.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One decoded frame as recorded: its two times and its bytes reinterpreted as floats.
struct SBlock {
  uint64_t timestamp, recvHostTime;
  std::vector<float> samples;
};

class CRecorder : public IAudioDecoderObserver {
 public:
  void audioDecoderOnStarted() override { ADD_FAILURE() << "never called"; }
  void audioDecoderDidDecodeAudioFrame(const std::shared_ptr<CDecodedAudioFrame>& frame) override {
    // GetSize is in bytes, so four bytes make one float sample.
    SBlock b{frame->GetTimestamp(), frame->m_RecvHostTime, std::vector<float>(frame->GetSize() / 4)};
    std::memcpy(b.samples.data(), frame->GetData(), b.samples.size() * 4);
    char name[16] = {};
    // Read on the decoder's own thread; the 16-byte buffer holds a 15-byte name plus its
    // terminator.
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::lock_guard<std::mutex> lock(m_Mutex);
    threadName = name;
    blocks.push_back(std::move(b));
    m_Changed.notify_all();
  }
  void audioDecoderFailed(int) override { ADD_FAILURE() << "never called"; }

  bool WaitForTimestamp(uint64_t timestamp) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Waits up to 30 seconds until the newest block carries the timestamp; false on timeout.
    return m_Changed.wait_for(lock, std::chrono::seconds(30),
                              [&] { return !blocks.empty() && blocks.back().timestamp == timestamp; });
  }
  std::vector<uint64_t> Timestamps() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<uint64_t> out;
    for (const SBlock& b : blocks) out.push_back(b.timestamp);
    return out;
  }

  std::vector<SBlock> blocks;  // read once the decoder is gone
  std::string threadName;

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
};

std::shared_ptr<CEncodedFrame> Packet(const Bytes& data, uint64_t timestamp) {
  // Key flag set and a receive time of 5000 + timestamp, so each block can be matched to the
  // packet it came from.
  auto frame = std::make_shared<CEncodedFrame>(timestamp, std::make_shared<Bytes>(data), true);
  frame->m_RecvHostTime = 5000 + timestamp;
  return frame;
}

const std::vector<Bytes>& Tone() {
  // Encoded once and shared by every test; the first test counts 1000 Hz crossings per channel and
  // expects channel 0 louder.
  static const std::vector<Bytes> packets = testing_media::EncodeAacTone(48000, 2, 1000, {0.5, 0.25}, 40);
  return packets;
}

TEST(AudioDecoderAAC2PCMIOS, DecodesEveryPacketToInterleavedFloat) {
  CRecorder recorder;
  {
    AudioDecoderAAC2PCMIOS decoder(&recorder, 48000, 1, 2, "cam");
    EXPECT_STREQ(decoder.GetName(), "cam:AudioDecoderAAC2PCMIOS");
    for (size_t i = 0; i < Tone().size(); ++i) decoder.Decode(Packet(Tone()[i], 1024 * i));
    // The decoder leaves scope only after the last packet's block arrived, so blocks are complete
    // when read.
    ASSERT_TRUE(recorder.WaitForTimestamp(1024 * (Tone().size() - 1)));
  }
  ASSERT_EQ(recorder.blocks.size(), Tone().size());
  EXPECT_EQ(recorder.threadName, "AudioDecoderAAC") << "the thread's name cut to 15 bytes";
  size_t rising[2] = {0, 0};
  double energy[2] = {0, 0};
  size_t frames = 0;
  for (size_t i = 0; i < recorder.blocks.size(); ++i) {
    const SBlock& b = recorder.blocks[i];
    EXPECT_EQ(b.timestamp, 1024 * i);
    EXPECT_EQ(b.recvHostTime, 5000 + 1024 * i);
    ASSERT_EQ(b.samples.size(), 2048u) << "1024 stereo frames, 8192 bytes";
    if (i < 4) continue;  // past the decoder's start-up
    // Starts at f = 1 to compare each sample with the one before it; rising counts changes from
    // negative to non-negative.
    for (size_t f = 1; f < 1024; ++f, ++frames)
      for (int c = 0; c < 2; ++c) {
        const float s = b.samples[2 * f + c];
        rising[c] += b.samples[2 * (f - 1) + c] < 0 && s >= 0;
        energy[c] += s * s;
      }
  }
  // Crossings per second: 36 blocks of 1023 compared frames give 36828 frames, about 0.767 s, so
  // roughly 767 crossings for 1000 Hz.
  for (int c = 0; c < 2; ++c) EXPECT_NEAR(rising[c] * 48000.0 / frames, 1000.0, 10.0) << "channel " << c;
  // Channel 0's RMS above 1.5 times channel 1's shows the two channels are not mixed together.
  EXPECT_GT(std::sqrt(energy[0] / frames), 1.5 * std::sqrt(energy[1] / frames)) << "channels stay apart";
}

TEST(AudioDecoderAAC2PCMIOS, FailedPacketsAreLostAlone) {
  CRecorder recorder;
  // 4097 is one byte past the 4096-byte limit the expected log message names.
  const Bytes junk(300, 0xA5), oversized(4097, 0);
  testing::internal::CaptureStderr();
  {
    AudioDecoderAAC2PCMIOS decoder(&recorder, 48000, 1, 2, "cam");
    for (size_t i = 0; i < 12; ++i) {
      // Packets 3, 5 and 7 are empty, junk and oversized; here the timestamp is the packet index.
      const Bytes& data = i == 3 ? Bytes{} : i == 5 ? junk : i == 7 ? oversized : Tone()[i];
      decoder.Decode(Packet(data, i));
      if (i == 9) decoder.Decode(nullptr);  // an empty entry
    }
    ASSERT_TRUE(recorder.WaitForTimestamp(11));
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // Only the three bad packets are missing; the null entry adds nothing and later packets keep
  // their place.
  EXPECT_EQ(recorder.Timestamps(), (std::vector<uint64_t>{0, 1, 2, 4, 6, 8, 9, 10, 11}));
  EXPECT_NE(err.find("(ERROR) [CORE] cam:AudioDecoderAAC2PCMIOS: AAC packet of 4097 bytes dropped (at most 4096)\r\n"),
            std::string::npos)
      << err;
}

TEST(AudioDecoderAAC2PCMIOS, WithoutChannelsNothingIsDecoded) {
  CRecorder recorder;
  testing::internal::CaptureStderr();
  {
    // Zero channels: nothing is waited for, and the log line is the only trace.
    AudioDecoderAAC2PCMIOS decoder(&recorder, 48000, 1, 0, "cam");
    for (size_t i = 0; i < 4; ++i) decoder.Decode(Packet(Tone()[i], i));
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(recorder.blocks.empty());
  EXPECT_NE(err.find("cam:AudioDecoderAAC2PCMIOS: no AAC decoder for 0 channels at 48000 Hz"), std::string::npos) << err;
}

TEST(AudioDecoderAAC2PCMIOS, DestroyedWithPacketsQueued) {
  CRecorder recorder;
  auto decoder = std::make_unique<AudioDecoderAAC2PCMIOS>(&recorder, 48000, 1, 2, "cam");
  for (size_t i = 0; i < Tone().size(); ++i) decoder->Decode(Packet(Tone()[i], i));
  decoder.reset();
  // No wait before reset: queued packets may be discarded, so only an upper bound holds.
  EXPECT_LE(recorder.blocks.size(), Tone().size());
}

// The input description as the base fills it.
class CInputFormat : public AudioDecoderAAC2PCM {
 public:
  // Exposes the base's input description; no observer is needed since nothing is decoded.
  CInputFormat(int numerator, int denominator, int channels)
      : AudioDecoderAAC2PCM(nullptr, numerator, denominator, channels, "cam", "AudioDecoderAAC2PCM") {}
  const AudioStreamBasicDescription& Input() const { return m_InputDescription; }
};

TEST(AudioDecoderAAC2PCM, InputDescription) {
  const struct {
    int numerator, denominator, channels;
    double rate;
  } cases[] = {{48000, 1, 2, 48000}, {48000, 7, 2, 6857}, {96000, 2, 1, 48000}, {48000, 0, 2, 0}};
  for (const auto& c : cases) {
    const AudioStreamBasicDescription d = CInputFormat(c.numerator, c.denominator, c.channels).Input();
    EXPECT_EQ(d.mSampleRate, c.rate) << c.numerator << "/" << c.denominator;
    EXPECT_EQ(d.mFormatID, kAudioFormatMPEG4AAC);
    EXPECT_EQ(d.mFramesPerPacket, 1024u);
    EXPECT_EQ(d.mChannelsPerFrame, static_cast<uint32_t>(c.channels));
    // OR-ing five fields checks in one line that all of them are zero.
    EXPECT_EQ(d.mFormatFlags | d.mBytesPerPacket | d.mBytesPerFrame | d.mBitsPerChannel | d.mReserved, 0u);
  }
}

}  // namespace
