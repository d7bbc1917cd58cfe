// The microphone's ring: blocks written at sample positions, read back as the
// device plays them, silence wherever the ring holds nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/common/LogCapture.h"
#include "vdevice/CoreAudioHelper.h"

using test_common::CLogCapture;

namespace {

using CoreAudioHelper::SRingBuffer;

constexpr int64_t kRing = SRingBuffer::kFrames;

// Frame p carries p + 1 on both channels, so silence (0) is told apart.
float ValueOf(int64_t p) { return static_cast<float>(p % 1000000 + 1); }

std::vector<float> Block(int64_t position, int64_t frames) {
  std::vector<float> samples(static_cast<size_t>(frames) * 2);
  for (int64_t i = 0; i < frames; ++i) samples[i * 2] = samples[i * 2 + 1] = ValueOf(position + i);
  return samples;
}

struct SWrite {
  int64_t position;
  int64_t frames;
  int64_t missingBytes = 0;  // the buffer given is this much smaller than the block
};

struct SCase {
  const char* name;
  std::vector<SWrite> writes;
  int64_t readAt;
  int64_t readFrames;
  // [first, last) of the read that hold written frames; the rest is silence.
  int64_t heldFrom, heldTo;
  const char* logged;  // a text that must have been logged, or null
};

const SCase kCases[] = {
    {"first block follows silence", {{100, 50}}, 0, 200, 100, 150, "data gap: sample_time=100 + 50, prev_sample_time=0"},
    {"whole read before the oldest frame", {{0, 60000}}, 0, 512, 0, 0, nullptr},
    {"read beyond the written end", {{0, 1000}}, 990, 30, 990, 1000, nullptr},
    {"60000 frames keep their last ring's worth", {{0, 60000}}, 60000 - kRing - 10, 20, 60000 - kRing, 60000 - kRing + 10,
     nullptr},
    {"60000 frames end at their last", {{0, 60000}}, 59990, 20, 59990, 60000, nullptr},
    {"block one frame into the written part is dropped whole",
     {{0, 1000}, {999, 10}},
     990,
     30,
     990,
     1000,
     "overlapping data dicarded: sample_time=999 + 10, prev_sample_time=1000"},
    {"gap of 100 frames over old samples reads as silence",
     {{0, kRing}, {kRing + 100, 100}},
     kRing,
     200,
     kRing + 100,
     kRing + 200,
     "data gap: sample_time=49252 + 100, prev_sample_time=49152"},
    {"block and read across the ring's end", {{0, 49000}, {49000, 300}}, 48990, 320, 48990, 49300, nullptr},
    {"too small a buffer drops the block",
     {{0, 100}, {100, 100, 1}},
     90,
     20,
     90,
     100,
     "input buffer too small: sample_time=100 + 100, size=799, prev_sample_time=100"},
};

class RingBuffer : public ::testing::TestWithParam<SCase> {};

TEST_P(RingBuffer, ReadsBackWhatItHolds) {
  const SCase& c = GetParam();
  CLogCapture log;
  auto ring = std::make_unique<SRingBuffer>(0);
  for (const SWrite& w : c.writes) {
    const std::vector<float> samples = Block(w.position, w.frames);
    ring->Write(w.position, static_cast<uint64_t>(w.frames), samples.data(),
                samples.size() * sizeof(float) - static_cast<uint64_t>(w.missingBytes));
  }
  // Guard frames on both sides must stay untouched.
  constexpr float kGuard = -7.0f;
  std::vector<float> out(static_cast<size_t>(c.readFrames + 2) * 2, kGuard);
  ring->Read(c.readAt, static_cast<uint64_t>(c.readFrames), out.data() + 2,
             static_cast<uint64_t>(c.readFrames) * SRingBuffer::kBytesPerFrame);
  EXPECT_EQ(out[0], kGuard);
  EXPECT_EQ(out[1], kGuard);
  EXPECT_EQ(out[out.size() - 2], kGuard);
  EXPECT_EQ(out.back(), kGuard);
  for (int64_t i = 0; i < c.readFrames; ++i) {
    const int64_t p = c.readAt + i;
    const float expected = p >= c.heldFrom && p < c.heldTo ? ValueOf(p) : 0.0f;
    ASSERT_EQ(out[2 + i * 2], expected) << "frame " << p;
    ASSERT_EQ(out[3 + i * 2], expected) << "frame " << p;
  }
  if (c.logged) { EXPECT_EQ(log.Count(c.logged), 1); }
}

INSTANTIATE_TEST_SUITE_P(Cases, RingBuffer, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// The IO procedure plays the frame its output time stands for: host ns since the
// ring's start at 48 kHz, rounded.
TEST(RingIOProc, ReadsAtTheOutputTimesPosition) {
  constexpr uint64_t kStart = 5000000000ULL;
  auto ring = std::make_unique<SRingBuffer>(kStart);
  const std::vector<float> samples = Block(47990, 600);
  ring->Write(47990, 600, samples.data(), samples.size() * sizeof(float));

  std::vector<float> out(512 * 2, -1.0f);
  AudioBufferList list{1, {{2, static_cast<UInt32>(out.size() * sizeof(float)), out.data()}}};
  AudioTimeStamp time{0, kStart + 1000000000ULL, 1.0, kAudioTimeStampSampleTimeValid};
  // Without a valid host time nothing is touched.
  CoreAudioHelper::IOProc(2, &time, nullptr, nullptr, &list, &time, ring.get());
  EXPECT_EQ(out[0], -1.0f);
  time.mFlags |= kAudioTimeStampHostTimeValid;
  CoreAudioHelper::IOProc(2, &time, nullptr, nullptr, &list, &time, ring.get());
  EXPECT_EQ(out[0], ValueOf(48000));
  EXPECT_EQ(out[2 * 511], ValueOf(48511));
  // Before the ring's start: silence, not a wrapped position.
  time.mHostTime = kStart - 1000000;
  CoreAudioHelper::IOProc(2, &time, nullptr, nullptr, &list, &time, ring.get());
  EXPECT_EQ(out[0], 0.0f);
}

}  // namespace
