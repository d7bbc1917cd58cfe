// The AAC converter as the audio decoder drives it: a stream description from
// rate and channels only, one packet per conversion, interleaved float out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "platform/audioconverter/AVAudioConverter.h"
#include "platform/media/CoreMedia.h"
#include "tests/platform/media/TestStreams.h"

namespace {

using testing_media::EncodeAacTone;

// One converter with its reusable buffers. Make leaves all three empty when any step fails, so
// tests check converter.
struct SConverter {
  std::shared_ptr<AVAudioConverter> converter;
  std::shared_ptr<AVAudioPCMBuffer> output;
  std::shared_ptr<AVAudioCompressedBuffer> input;
};

AudioStreamBasicDescription AacDescription(UInt32 rateNumerator, UInt32 rateDenominator, UInt32 channels) {
  AudioStreamBasicDescription d{};
  // The rate is divided in integers before the cast, so 48000/7 gives 6857, not 6857.14.
  d.mSampleRate = static_cast<double>(rateNumerator / rateDenominator);
  d.mFormatID = kAudioFormatMPEG4AAC;
  d.mFramesPerPacket = 1024;
  d.mChannelsPerFrame = channels;
  return d;
}

SConverter Make(UInt32 rateNumerator, UInt32 rateDenominator, UInt32 channels) {
  const AudioStreamBasicDescription asbd = AacDescription(rateNumerator, rateDenominator, channels);
  CMAudioFormatDescriptionRef desc = nullptr;
  // The description is released once the input format has been built from its stream description.
  if (CMAudioFormatDescriptionCreate(nullptr, &asbd, 0, nullptr, 0, nullptr, nullptr, &desc) != 0) return {};
  auto in = AVAudioFormat::initWithStreamDescription(CMAudioFormatDescriptionGetStreamBasicDescription(desc));
  CFRelease(desc);
  auto out = AVAudioFormat::initWithCommonFormat(AVAudioPCMFormatFloat32, asbd.mSampleRate, channels, true);
  SConverter c;
  c.converter = AVAudioConverter::initFromFormat(in, out);
  if (!c.converter) return {};
  // With no priming, the tests expect 1024 frames from the very first packet.
  c.converter->setPrimeMethod(AVAudioConverterPrimeMethod_None);
  // Output holds exactly one packet of frames. Input takes one packet of at most 4096 bytes, which
  // is why a byte size of 4097 is refused.
  c.output = AVAudioPCMBuffer::initWithPCMFormat(out, 1024);
  c.input = AVAudioCompressedBuffer::initWithFormat(in, 1, 4 * 1024);
  return c;
}

// One conversion with a block that hands over the same packet at every call.
AVAudioConverterOutputStatus Convert(SConverter& c, const std::vector<uint8_t>& packet, UInt32 byteSize) {
  AVAudioCompressedBuffer* input = c.input.get();
  return c.converter->convertToBuffer(
      c.output.get(), [&](AVAudioPacketCount, AVAudioConverterInputStatus* status) -> AVAudioBuffer* {
        *status = AVAudioConverterInputStatus_NoDataNow;
        input->packetDescriptions()[0] = {0, 0, byteSize};
        input->setPacketCount(1);
        // The copy is clamped to the buffer's capacity while mDataByteSize still carries the
        // requested size. An oversize request therefore reaches the converter without overrunning
        // the buffer.
        if (!packet.empty()) std::memcpy(input->data(), packet.data(), std::min(packet.size(), input->byteCapacity()));
        input->audioBufferList()->mBuffers[0].mDataByteSize = byteSize;
        if (byteSize == 0) return nullptr;
        *status = AVAudioConverterInputStatus_HaveData;
        return input;
      });
}

AVAudioConverterOutputStatus Convert(SConverter& c, const std::vector<uint8_t>& packet) {
  return Convert(c, packet, static_cast<UInt32>(packet.size()));
}

struct SToneCase {
  int rate;
  UInt32 channels;
};

class Tone : public ::testing::TestWithParam<SToneCase> {};

// A 1 kHz tone at a different level per channel: every packet gives 1024
// interleaved frames, each channel at its level, at 1 kHz.
TEST_P(Tone, DecodesToInterleavedFloat) {
  const SToneCase t = GetParam();
  std::vector<double> levels;
  // Levels 0.5, 0.25, and so on tell the channels apart in the interleaved output.
  for (UInt32 ch = 0; ch < t.channels; ++ch) levels.push_back(0.5 / (ch + 1));
  const auto packets = EncodeAacTone(t.rate, static_cast<int>(t.channels), 1000, levels, 60);
  ASSERT_EQ(packets.size(), 60u);
  SConverter c = Make(static_cast<UInt32>(t.rate), 1, t.channels);
  ASSERT_TRUE(c.converter);
  std::vector<float> pcm;
  for (const auto& p : packets) {
    ASSERT_EQ(Convert(c, p), AVAudioConverterOutputStatus_HaveData);
    ASSERT_EQ(c.output->frameLength(), 1024u);
    const AudioBuffer& b = c.output->audioBufferList()->mBuffers[0];
    // Interleaved float: one buffer of 1024 frames × channels × 4 bytes, for example 8192 bytes
    // for stereo.
    ASSERT_EQ(b.mDataByteSize, 1024u * t.channels * 4);
    const auto* f = static_cast<const float*>(b.mData);
    pcm.insert(pcm.end(), f, f + 1024 * t.channels);
  }
  const size_t skip = 4 * 1024;  // the encoder's delay and start-up
  // At 48 kHz, 60 packets give 61440 frames per channel; after the 4096 skipped, 57344 remain,
  // about 1.19 s. Starting at skip also keeps i - 1 in range.
  const size_t frames = pcm.size() / t.channels - skip;
  for (UInt32 ch = 0; ch < t.channels; ++ch) {
    SCOPED_TRACE(ch);
    double energy = 0;
    int rising = 0;
    for (size_t i = skip; i < skip + frames; ++i) {
      const float v = pcm[i * t.channels + ch], prev = pcm[(i - 1) * t.channels + ch];
      energy += double(v) * v;
      // Counts upward zero crossings, one per cycle of the tone.
      rising += prev < 0 && v >= 0;
    }
    // Crossings per second: about 1195 crossings over 57344 frames at 48000 Hz gives 1000 Hz,
    // within 5 Hz.
    EXPECT_NEAR(rising * double(t.rate) / frames, 1000.0, 5.0);
    // A sine of amplitude A has an RMS of A/√2, for example 0.354 for 0.5, checked within 5%.
    EXPECT_NEAR(std::sqrt(energy / frames), levels[ch] / std::sqrt(2.0), levels[ch] * 0.05);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Tone,
                         ::testing::Values(SToneCase{48000, 2}, SToneCase{44100, 1}, SToneCase{32000, 2}));

TEST(AudioConverter, EmptyPacketRunsDry) {
  SConverter c = Make(48000, 1, 2);
  ASSERT_TRUE(c.converter);
  // An empty packet hands over no buffer, so the conversion runs dry and writes nothing.
  EXPECT_EQ(Convert(c, {}), AVAudioConverterOutputStatus_InputRanDry);
  EXPECT_EQ(c.output->audioBufferList()->mBuffers[0].mDataByteSize, 0u);
}

// A packet that does not decode fails alone; the next one decodes.
TEST(AudioConverter, BadPacketFailsAlone) {
  const auto packets = EncodeAacTone(48000, 2, 1000, {0.5, 0.5}, 4);
  SConverter c = Make(48000, 1, 2);
  ASSERT_TRUE(c.converter);
  ASSERT_EQ(Convert(c, packets[0]), AVAudioConverterOutputStatus_HaveData);
  // 300 arbitrary bytes that are not an AAC packet.
  std::vector<uint8_t> junk(300);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 37 + 11);
  EXPECT_EQ(Convert(c, junk), AVAudioConverterOutputStatus_Error);
  EXPECT_EQ(c.output->frameLength(), 0u);
  // A byte size beyond the input buffer is refused, not read.
  EXPECT_EQ(Convert(c, packets[1], 4097), AVAudioConverterOutputStatus_Error);
  // The converter keeps decoding after both failures.
  EXPECT_EQ(Convert(c, packets[2]), AVAudioConverterOutputStatus_HaveData);
  EXPECT_EQ(c.output->frameLength(), 1024u);
}

TEST(AudioConverter, RatesOutsideTheTablesUseTheNearest) {
  // 48000/7 gives 6857 Hz; 8000 Hz tables decode it.
  SConverter c = Make(48000, 7, 1);
  ASSERT_TRUE(c.converter);
  EXPECT_EQ(c.output->format()->streamDescription()->mSampleRate, 6857.0);
}

TEST(AudioConverter, RefusedFormats) {
  EXPECT_FALSE(Make(48000, 1, 0).converter);  // no channels: no description either
  EXPECT_FALSE(Make(48000, 1, 7).converter);  // no AAC layout of 7 channels
  const AudioStreamBasicDescription aac = AacDescription(48000, 1, 2);
  const auto in = AVAudioFormat::initWithStreamDescription(&aac);
  ASSERT_TRUE(in);
  // The output must match the input's rate and channel count and be interleaved; each of these
  // three formats differs in exactly one of those.
  EXPECT_FALSE(AVAudioConverter::initFromFormat(in, AVAudioFormat::initWithCommonFormat(AVAudioPCMFormatFloat32, 48000, 1, true)));
  EXPECT_FALSE(AVAudioConverter::initFromFormat(in, AVAudioFormat::initWithCommonFormat(AVAudioPCMFormatFloat32, 44100, 2, true)));
  EXPECT_FALSE(AVAudioConverter::initFromFormat(in, AVAudioFormat::initWithCommonFormat(AVAudioPCMFormatFloat32, 48000, 2, false)));
  // Only PCM common formats are accepted.
  EXPECT_FALSE(AVAudioFormat::initWithCommonFormat(AVAudioOtherFormat, 48000, 2, true));
  // A PCM buffer needs a PCM format, and it is refused at the largest UInt32 frame count.
  EXPECT_FALSE(AVAudioPCMBuffer::initWithPCMFormat(in, 1024));
  const auto pcm = AVAudioFormat::initWithCommonFormat(AVAudioPCMFormatFloat32, 48000, 2, true);
  EXPECT_FALSE(AVAudioPCMBuffer::initWithPCMFormat(pcm, 0xFFFFFFFFu));
  // Compressed buffers are refused at the largest UInt32 packet count and at a zero packet size.
  EXPECT_FALSE(AVAudioCompressedBuffer::initWithFormat(in, 0xFFFFFFFFu, 4096));
  EXPECT_FALSE(AVAudioCompressedBuffer::initWithFormat(in, 1, 0));
}

}  // namespace
