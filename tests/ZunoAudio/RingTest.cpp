// The loopback ring and the pair's clock, with crafted cycle infos.
#include <cmath>
#include <limits>

#include "DriverFixture.h"
#include "platform/MachTime.h"

namespace zuno_audio_test {
namespace {

// Frame f of a test signal: left f, right -f, so every frame is recognisable.
std::vector<Float32> Signal(SInt64 first, UInt32 frames) {
  std::vector<Float32> v(frames * 2);
  for (UInt32 i = 0; i < frames; ++i) {
    v[2 * i] = static_cast<Float32>(first + i);
    v[2 * i + 1] = -static_cast<Float32>(first + i);
  }
  return v;
}

void Write(CRingBuffer& ring, UInt64 counter, Float64 time, UInt32 frames) {
  const auto data = Signal(static_cast<SInt64>(time), frames);
  const auto cycle = Cycle(counter, 0, time);
  EXPECT_EQ(ring.Write(frames, &cycle, data.data()), 0);
}

struct SRead {
  std::vector<Float32> data;
  UInt32 tooOld, notYetWritten;
  SInt64 distance;
};

SRead Read(CRingBuffer& ring, SInt64 time, UInt32 frames) {
  SRead r{std::vector<Float32>(frames * 2, 7.0f), 0, 0, 0};
  ring.Read(frames, time, r.data.data(), &r.tooOld, &r.notYetWritten, &r.distance);
  return r;
}

// Checks that frames [from, to) hold the signal of sample times time+from.. and the rest silence.
void ExpectDataBetween(const SRead& r, SInt64 time, UInt32 from, UInt32 to) {
  const UInt32 frames = static_cast<UInt32>(r.data.size() / 2);
  for (UInt32 i = 0; i < frames; ++i) {
    const bool data = i >= from && i < to;
    const Float32 l = data ? static_cast<Float32>(time + i) : 0.0f;
    ASSERT_EQ(r.data[2 * i], l) << "frame " << i;
    ASSERT_EQ(r.data[2 * i + 1], data ? -l : 0.0f) << "frame " << i;
  }
}

TEST(Ring, WritesInOrderWithGapsAndOverlaps) {
  CLogCapture log;
  CRingBuffer ring(0);
  Write(ring, 1, 1000, 512);
  Write(ring, 2, 1512, 512);
  EXPECT_EQ(CLogCapture::Lines().size(), 0u);
  Write(ring, 3, 2612, 100);  // 588 frames never given
  EXPECT_EQ(CLogCapture::Count("data gap: sample_time=2612 + 100, prev_sample_time=2024"), 1);
  Write(ring, 4, 1400, 100);  // before the write end: dropped whole
  EXPECT_EQ(CLogCapture::Count("overlapping data dicarded: sample_time=1400 + 100, prev_sample_time=2712"), 1);
  SRead r = Read(ring, 1000, 1712);
  EXPECT_EQ(r.notYetWritten, 0u);
  for (UInt32 i = 0; i < 1712; ++i) {
    const bool gap = i >= 1024 && i < 1612;
    ASSERT_EQ(r.data[2 * i], gap ? 0.0f : static_cast<Float32>(1000 + i)) << i;
  }
}

TEST(Ring, ReadsSilenceForTooOldAndNotYetWrittenFrames) {
  struct {
    SInt64 writeEnd;
    SInt64 readAt;
    UInt32 frames;
    UInt32 tooOld, notYetWritten;
    SInt64 distance;
    UInt32 dataFrom, dataTo;
  } rows[] = {
      {10000, 9600, 512, 0, 112, -112, 0, 400},
      {10000, 12000, 512, 0, 512, 10000 - 512 - 12000, 0, 0},
      {10000, 9488, 512, 0, 0, 0, 0, 512},
      {40000, 20000, 512, 512, 0, 40000 - 512 - 20000, 0, 0},
      {40000, 23500, 512, 116, 0, 40000 - 512 - 23500, 116, 512},
      {40000, 39488, 512, 0, 0, 0, 0, 512},
  };
  for (const auto& r : rows) {
    CRingBuffer ring(0);
    // Fill up to the write end in pieces, wrapping the ring several times.
    const SInt64 first = std::max<SInt64>(0, r.writeEnd - 3 * 16384);
    Write(ring, 1, static_cast<Float64>(first), 0);
    for (SInt64 t = first; t < r.writeEnd; t += 1000)
      Write(ring, 2, static_cast<Float64>(t), static_cast<UInt32>(std::min<SInt64>(1000, r.writeEnd - t)));
    SRead got = Read(ring, r.readAt, r.frames);
    EXPECT_EQ(got.tooOld, r.tooOld) << r.readAt;
    EXPECT_EQ(got.notYetWritten, r.notYetWritten) << r.readAt;
    EXPECT_EQ(got.distance, r.distance) << r.readAt;
    ExpectDataBetween(got, r.readAt, r.dataFrom, r.dataTo);
  }
}

TEST(Ring, WriteLargerThanTheRingKeepsItsEnd) {
  CRingBuffer ring(0);
  Write(ring, 1, 100, 20000);
  SRead r = Read(ring, 100 + 20000 - 16384, 16384);
  EXPECT_EQ(r.tooOld, 0u);
  EXPECT_EQ(r.notYetWritten, 0u);
  EXPECT_EQ(r.data[0], static_cast<Float32>(100 + 20000 - 16384));
  EXPECT_EQ(Read(ring, 100 + 20000, 1).notYetWritten, 1u);
}

TEST(Ring, NegativeTimesMapWithFloorModulo) {
  CRingBuffer ring(0);
  Write(ring, 1, -300, 600);
  SRead r = Read(ring, -300, 600);
  EXPECT_EQ(r.tooOld, 300u);  // nothing before sample time 0 is kept
  ExpectDataBetween(r, -300, 300, 600);
}

TEST(Ring, InvalidOutputTimesAreDropped) {
  CRingBuffer ring(0);
  Write(ring, 1, 0, 100);
  const Float64 bad[] = {std::nan(""), std::numeric_limits<Float64>::infinity(), 1e300, -1e19};
  for (Float64 t : bad) {
    const auto data = Signal(0, 10);
    const auto cycle = Cycle(2, 0, t);
    EXPECT_EQ(ring.Write(10, &cycle, data.data()), 0);
  }
  const auto data = Signal(100, 10);
  const auto unflagged = Cycle(1, 0, 100, 0);
  EXPECT_EQ(ring.Write(10, &unflagged, data.data()), 0);
  EXPECT_EQ(Read(ring, 100, 1).notYetWritten, 1u);  // the write end did not move
}

// Each answer is checked against the host times read just before and after its
// query: a period that had passed before the query must be counted, one that had
// not passed by its end must not, and the count steps once per query at most.
// A pause anywhere in the test only lets the count catch up sooner.
TEST(Ring, ZeroTimeStampAdvancesOnePeriodPerQuery) {
  const double period = 1e9 / 48000 * 16384;
  for (double ago : {0.5, 2.5}) {  // periods since creation
    CRingBuffer ring(mach_absolute_time() - static_cast<UInt64>(ago * period));
    SInt64 start, creation;
    ring.GetSyncTimes(&start, &creation);
    const auto line = [&](Float64 sample) {
      return static_cast<UInt64>(creation) + static_cast<UInt64>(period * (sample / 16384));
    };
    Float64 previous = 0;
    for (int query = 0; query < 4; ++query) {
      const UInt64 before = mach_absolute_time();
      Float64 sample;
      UInt64 host, seed;
      ASSERT_EQ(ring.GetZeroTimeStamp(0, &sample, &host, &seed), 0);
      const UInt64 after = mach_absolute_time();
      const Float64 next = previous + 16384;
      EXPECT_GE(sample, before >= line(next) ? next : previous) << ago << " periods, query " << query;
      EXPECT_LE(sample, after >= line(next) ? next : previous) << ago << " periods, query " << query;
      EXPECT_EQ(host, line(sample));
      EXPECT_EQ(seed, 1u);
      previous = sample;
    }
  }
}

// The clock counts from the pair's creation: an IO start (of either device)
// restarts the period count, and the anchors it gives afterwards lie on the same
// line of sample time against host time, so a running device's clock never jumps back.
TEST(Ring, AnchorsStayOnOneClockAcrossIOStarts) {
  const double period = 1e9 / 48000 * 16384;
  const UInt64 creation = mach_absolute_time() - static_cast<UInt64>(3.5 * period);
  CRingBuffer ring(creation);
  std::vector<std::pair<Float64, UInt64>> anchors;
  auto query = [&] {
    Float64 sample;
    UInt64 host, seed;
    ring.GetZeroTimeStamp(0, &sample, &host, &seed);
    anchors.emplace_back(sample, host);
  };
  for (int i = 0; i < 3; ++i) query();
  ring.StartIO(2);
  for (int i = 0; i < 3; ++i) query();
  ring.StartIO(1);
  query();
  for (const auto& a : anchors) {
    const double expected = static_cast<double>(creation) + a.first / 16384 * period;
    EXPECT_NEAR(static_cast<double>(a.second), expected, 1.0) << a.first;
  }
  EXPECT_EQ(anchors[2].first, 3 * 16384.0);
  EXPECT_EQ(anchors[3].first, 16384.0);  // restarted count, same line
}

TEST(Ring, StopOfTheLastDeviceResetsTheClock) {
  CRingBuffer ring(1);
  ring.StartIO(1);
  ring.StartIO(2);
  SInt64 start, creation;
  ring.GetSyncTimes(&start, &creation);
  EXPECT_GT(start, 1);
  EXPECT_EQ(creation, 1);
  ring.StopIO(1);
  ring.GetSyncTimes(&start, &creation);
  EXPECT_NE(start, -1);
  ring.StopIO(2);
  ring.GetSyncTimes(&start, &creation);
  EXPECT_EQ(start, -1);  // all ones
}

}  // namespace
}  // namespace zuno_audio_test
