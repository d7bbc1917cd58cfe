// The bit rate counter, and the stream session's one-frame audio corrections and
// client id text.
#include <gtest/gtest.h>

#include <vector>

#include "session/BitRateCounter.h"
#include "session/StreamSession.h"

namespace {

// One table row: the samples are fed to Update in order after SetPeriod(period), and want is the
// expected GetBitRate.
struct SRateCase {
  const char* name;
  int64_t period;
  std::vector<std::pair<int64_t, uint64_t>> samples;  // time stamp, bytes
  int64_t want;
};

}  // namespace

// Rate = bytes × 8 × period / span. For the second row, 500000 bytes × 8 over 120000 / 30000 = 4 s
// gives 1000000. For the third row, 250 bytes × 8 over 1000 to 3000 at 1000/s gives 1000. Each row
// also checks that Reset brings the rate back to 0.
TEST(BitRateCounterTest, Cases) {
  const SRateCase cases[] = {
      {"no samples", 30000, {}, 0},
      {"500000 bytes over 120000 units at 30000/s", 30000, {{0, 250000}, {120000, 250000}}, 1000000},
      {"out of order: span from the first to the latest", 1000, {{1000, 100}, {3000, 100}, {2000, 50}}, 1000},
      {"one time stamp: no span", 30000, {{500, 1000}, {500, 1000}}, 0},
      {"one sample", 30000, {{7, 1000}}, 0},
  };
  for (const SRateCase& c : cases) {
    CBitRateCounter counter;
    counter.SetPeriod(c.period);
    for (const auto& s : c.samples) counter.Update(s.first, s.second);
    EXPECT_EQ(counter.GetBitRate(), c.want) << c.name;
    counter.Reset();
    EXPECT_EQ(counter.GetBitRate(), 0) << c.name;
  }
}

// After Reset only 500 + 500 bytes over 6000 − 5000 = 1000 units at 1000/s count: 8000 bits per
// second.
TEST(BitRateCounterTest, ResetStartsANewInterval) {
  CBitRateCounter counter;
  counter.SetPeriod(1000);
  counter.Update(0, 1000);
  counter.Update(1000, 1000);
  counter.Reset();
  counter.Update(5000, 500);
  counter.Update(6000, 500);
  EXPECT_EQ(counter.GetBitRate(), 8000);
}

namespace {

// With stretch set, StretchAudioSample makes frames + 1 frames out of frames; otherwise
// DropAudioSample makes frames − 1. Samples are interleaved by channel.
struct SBlockCase {
  const char* name;
  bool stretch;
  size_t channels;
  std::vector<float> in;
  std::vector<float> want;
};

}  // namespace

TEST(AudioCorrectionTest, Cases) {
  const SBlockCase cases[] = {
      // out[j] = in[j] + (in[j-1] - in[j]) * j/K: input read at j*(K-1)/K.
      {"stretch stereo 4 to 5", true, 2, {0, 10, 4, 14, 8, 18, 12, 22}, {0, 10, 3, 13, 6, 16, 9, 19, 12, 22}},
      {"stretch one frame twice", true, 2, {1, 2}, {1, 2, 1, 2}},
      {"stretch mono per sample", true, 1, {0, 4, 8, 12}, {0, 3, 6, 9, 12}},
      {"stretch 4 channels", true, 4, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 2, 3, 4, 5, 4, 5, 6, 7}},
      // out[j] = in[j] + (in[j+1] - in[j]) * j/(m-1): input read at j*m/(m-1).
      {"shrink stereo 5 to 4", false, 2, {0, 10, 3, 13, 6, 16, 9, 19, 12, 22}, {0, 10, 4, 14, 8, 18, 12, 22}},
      {"shrink mono 3 to 2", false, 1, {0, 5, 10}, {0, 10}},
      {"shrink 2 to 1 keeps the last", false, 2, {1, 2, 3, 4}, {3, 4}},
      {"shrink 1 channel 4 to 3", false, 1, {0, 3, 6, 9}, {0, 4.5f, 9}},
  };
  for (const SBlockCase& c : cases) {
    // For example, 8 stereo samples are 4 frames.
    const size_t frames = c.in.size() / c.channels;
    // Exactly sized buffers: a read or write past either end shows under ASan.
    std::vector<float> in(c.in);
    // No expected value is −1, so any slot the call leaves unwritten fails the comparison.
    std::vector<float> out(c.want.size(), -1.0f);
    if (c.stretch)
      QStreamSession::StretchAudioSample(out.data(), in.data(), frames, c.channels);
    else
      QStreamSession::DropAudioSample(out.data(), frames - 1, in.data(), c.channels);
    ASSERT_EQ(out.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.want[i]) << c.name << " at " << i;
  }
}

// With zero frames neither call writes anything, so out keeps its 7s.
TEST(AudioCorrectionTest, EmptyBlocksAreLeftAlone) {
  float out[2] = {7, 7};
  const float in[2] = {1, 2};
  QStreamSession::StretchAudioSample(out, in, 0, 2);
  QStreamSession::DropAudioSample(out, 0, in, 2);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 7);
}

TEST(ClientIdTest, GroupsOfOneOneOneTwoSixFiveBytesWithoutLeadingZeros) {
  const uint8_t bytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                             0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  // Each byte is printed as lowercase hex without its leading zero (0x01 gives "1", 0x00 gives
  // "0"). Bytes AB CD EF 00 11 22 therefore form "abcdef01122".
  EXPECT_EQ(QStreamSession::ClientIdText(bytes).toStdString(), "1-23-45-6789-abcdef01122-3344556677");
}
