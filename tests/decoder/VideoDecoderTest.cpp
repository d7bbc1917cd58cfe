// H.264 and H.265 decoders on streams encoded at test time: every picture with
// its time stamps, parameter sets taken from key frames, skipped and corrupt
// frames, resolution changes, the H.265 drop rule, and the frame queue's bound.
#include <gtest/gtest.h>

#include <pthread.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "decoder/FrameQueues.h"
#include "decoder/VideoDecoderH264IOS.h"
#include "decoder/VideoDecoderH265IOS.h"
#include "decoder/VideoDecompression.h"
#include "tests/platform/media/TestStreams.h"

// libx265 encodes the test streams on its own uninstrumented thread pool.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  // Returns the suppression list TSan reads at start-up, one rule per line.
  return "race:libx265.so\n";
}

namespace {

using testing_media::SAccessUnit;
using Bytes = std::vector<uint8_t>;

// Time scale 30000 and 1001 ticks per frame, so presentation number n has timestamp n * 1001.
constexpr int kTimeScale = 30000;
constexpr uint64_t kTicksPerFrame = 1001;
constexpr uint64_t kRecvBase = 1000000;
// The trailer sits 1000 frames on, at 1001000; the 45-frame streams, even shifted by 100 frames,
// stay below it, which is how Fed tells trailer pictures apart.
constexpr uint64_t kTrailerPts = 1000;
constexpr uint64_t kTrailerTimestamp = kTrailerPts * kTicksPerFrame;

struct SStarted {
  int width, height, latency, reserved;
  // Field-wise equality so vectors of starts compare in EXPECT_EQ.
  bool operator==(const SStarted& o) const {
    return width == o.width && height == o.height && latency == o.latency && reserved == o.reserved;
  }
};

struct SPictureSeen {
  uint64_t timestamp, recvHostTime;
  int number, width, height;
  // A copy of the backlog counters as they were at this picture's callback.
  SVideoDecoderBacklog backlog;
};

class CRecorder : public IVideoDecoderObserver {
 public:
  // Runs on the decoder thread, so the thread name is recorded here.
  void videoDecoderOnStarted(int width, int height, int latency, int reserved) override {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::lock_guard<std::mutex> lock(m_Mutex);
    threadName = name;
    started.push_back({width, height, latency, reserved});
  }
  void videoDecoderDidDecodeVideoFrame(std::shared_ptr<IDecodedVideoFrame> frame,
                                       SVideoDecoderBacklog* backlog) override {
    // An ASSERT here returns from this callback only, leaving the picture unrecorded and the test
    // failed.
    auto* picture = dynamic_cast<CDecodedVideoFrameIOS*>(frame.get());
    ASSERT_NE(picture, nullptr);
    CVPixelBufferRef buffer = picture->GetPixelBuffer();
    // The buffer is locked read-only while plane 0 is read and unlocked before the recorder's
    // mutex is taken.
    ASSERT_EQ(CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    const int width = static_cast<int>(CVPixelBufferGetWidth(buffer));
    const int height = static_cast<int>(CVPixelBufferGetHeight(buffer));
    // The frame number drawn into the luma plane, checked against the timestamp to prove content
    // and time belong together.
    const int number = testing_media::ReadFrameNumber(static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0)),
                                                      CVPixelBufferGetBytesPerRowOfPlane(buffer, 0), width, height);
    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    std::lock_guard<std::mutex> lock(m_Mutex);
    // backlog is dereferenced, so the decoder must pass a non-null one.
    pictures.push_back({frame->GetTimestamp(), frame->m_RecvHostTime, number, width, height, *backlog});
    m_Changed.notify_all();
  }
  void videoDecoderDidDropVideoFrame(uint64_t timestamp) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Drops do not notify, so no wait is tied to them.
    drops.push_back(timestamp);
  }
  void videoDecoderFailed() override { ADD_FAILURE() << "videoDecoderFailed is never called"; }

  bool WaitForPictures(size_t count) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    // Up to 30 seconds; false on timeout.
    return m_Changed.wait_for(lock, std::chrono::seconds(30), [&] { return pictures.size() >= count; });
  }
  bool WaitForTimestamp(uint64_t atLeast) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    // True once any recorded picture has a timestamp at or past atLeast.
    return m_Changed.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const SPictureSeen& p : pictures)
        if (p.timestamp >= atLeast) return true;
      return false;
    });
  }
  // The pictures of the frames a test fed, without the trailer's.
  std::vector<SPictureSeen> Fed() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<SPictureSeen> out;
    for (const SPictureSeen& p : pictures)
      if (p.timestamp < kTrailerTimestamp) out.push_back(p);
    return out;
  }
  std::set<uint64_t> Timestamps() {
    // A set, so duplicates merge and order is lost; Fed takes the lock.
    std::set<uint64_t> out;
    for (const SPictureSeen& p : Fed()) out.insert(p.timestamp);
    return out;
  }

  // Read after the decoder is gone.
  std::vector<SStarted> started;
  std::vector<SPictureSeen> pictures;
  std::vector<uint64_t> drops;
  std::string threadName;  // of the decoder thread

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
};

std::shared_ptr<CEncodedFrame> Frame(const Bytes& data, uint64_t pts, bool key) {
  // Timestamp pts * 1001 and receive time kRecvBase + pts, so each picture's times lead back to
  // its feed.
  auto frame = std::make_shared<CEncodedFrame>(pts * kTicksPerFrame, std::make_shared<Bytes>(data), key);
  frame->m_RecvHostTime = kRecvBase + pts;
  return frame;
}

void Feed(IVideoDecoder& decoder, const std::vector<SAccessUnit>& units) {
  for (const SAccessUnit& u : units) decoder.Decode(Frame(u.data, static_cast<uint64_t>(u.pts), u.key));
}

// Feeds the units, then the stream's first group of pictures again as a trailer
// 1000 frames later, and waits for a trailer picture: an IDR picture comes out
// after every picture decoded before it, so the units are then all done.
void FeedAndSettle(IVideoDecoder& decoder, CRecorder& recorder, const std::vector<SAccessUnit>& units,
                   const std::vector<SAccessUnit>& stream) {
  Feed(decoder, units);
  // Takes stream[0] and every unit after it up to the next key frame, the first group of pictures,
  // with pts moved on by 1000.
  for (size_t i = 0; i < stream.size() && (i == 0 || !stream[i].key); ++i)
    decoder.Decode(Frame(stream[i].data, static_cast<uint64_t>(stream[i].pts) + kTrailerPts, stream[i].key));
  // ASSERT in a void helper returns from the helper only; the calling test goes on, already marked
  // failed.
  ASSERT_TRUE(recorder.WaitForTimestamp(kTrailerTimestamp));
}

std::set<uint64_t> TimestampsOf(const std::vector<SAccessUnit>& units) {
  std::set<uint64_t> out;
  // Expected timestamps in the same pts * 1001 form the decoder reports.
  for (const SAccessUnit& u : units) out.insert(static_cast<uint64_t>(u.pts) * kTicksPerFrame);
  return out;
}

// Index of the n-th key frame (0-based) in decode order.
size_t KeyIndex(const std::vector<SAccessUnit>& units, int n) {
  for (size_t i = 0; i < units.size(); ++i)
    if (units[i].key && n-- == 0) return i;
  // units.size() when there are fewer than n + 1 key frames.
  return units.size();
}

struct SCodec {
  const char* name;
  const char* encoder;
  std::vector<int> parameterSetTypes;  // NAL types of the parameter sets
  bool hevc;
};

// H.265 carries the type in bits 1 to 6 of the first header byte, H.264 in the low 5 bits.
int NalType(const Bytes& unit, bool hevc) { return hevc ? (unit[0] >> 1) & 0x3F : unit[0] & 0x1F; }

// The access unit with 4-byte start codes, without its parameter sets if asked.
Bytes Rejoined(const Bytes& au, const SCodec& codec, bool withParameterSets = true) {
  Bytes out;
  for (const Bytes& unit : testing_media::SplitAnnexB(au)) {
    bool drop = false;
    // A unit is dropped only when parameter sets are unwanted and its type is one of the codec's
    // set types.
    for (int t : codec.parameterSetTypes) drop = drop || (!withParameterSets && NalType(unit, codec.hevc) == t);
    if (drop) continue;
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}
Bytes WithoutParameterSets(const Bytes& au, const SCodec& codec) { return Rejoined(au, codec, false); }

std::unique_ptr<IVideoDecoder> MakeDecoder(const SCodec& codec, IVideoDecoderObserver* observer) {
  if (codec.hevc) return std::make_unique<CVideoDecoderH265IOS>(observer, kTimeScale, 1001);
  return std::make_unique<CVideoDecoderH264IOS>(observer, kTimeScale, 1001);
}

const std::vector<SAccessUnit>& Stream(const SCodec& codec, int width, int height) {
  // Keyed by encoder and size and kept for the process, so each stream is encoded once; tests that
  // alter units copy them first.
  static std::map<std::string, std::vector<SAccessUnit>> cache;
  const std::string key = std::string(codec.encoder) + std::to_string(width) + "x" + std::to_string(height);
  auto it = cache.find(key);
  if (it == cache.end()) {
    std::vector<SAccessUnit> units = testing_media::Encode(codec.encoder, width, height, 45);
    // H.264 sources put a 4-byte start code before every unit, the only kind
    // its decoder finds; H.265 keeps the encoder's mix of both kinds.
    if (!codec.hevc)
      for (SAccessUnit& u : units) u.data = Rejoined(u.data, codec);
    it = cache.emplace(key, std::move(units)).first;
  }
  return it->second;
}

class VideoDecoder : public testing::TestWithParam<SCodec> {
 protected:
  // The 320 x 240 stream of the codec under test.
  const std::vector<SAccessUnit>& Units() { return Stream(GetParam(), 320, 240); }
  std::unique_ptr<IVideoDecoder> Make() { return MakeDecoder(GetParam(), &m_Recorder); }
  CRecorder m_Recorder;
};

TEST_P(VideoDecoder, DecodesEveryFrameWithItsTimesAndStartsOnce) {
  const std::vector<SAccessUnit>& units = Units();
  ASSERT_EQ(units.size(), 45u);
  {
    auto decoder = Make();
    // The stream serves as its own trailer.
    FeedAndSettle(*decoder, m_Recorder, units, units);
  }  // invalidation hands on the pictures held back for reordering
  const std::vector<SPictureSeen> pictures = m_Recorder.Fed();
  ASSERT_EQ(pictures.size(), units.size());
  uint64_t previous = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const SPictureSeen& p = pictures[i];
    // Pictures come out in presentation order, one per frame fed, at i * 1001.
    EXPECT_EQ(p.timestamp, i * kTicksPerFrame) << "presentation order";
    // The number drawn in the picture equals its pts.
    EXPECT_EQ(static_cast<uint64_t>(p.number) * kTicksPerFrame, p.timestamp) << "picture content";
    EXPECT_EQ(p.recvHostTime, kRecvBase + p.timestamp / kTicksPerFrame);
    EXPECT_TRUE(i == 0 || p.timestamp > previous);
    previous = p.timestamp;
  }
  // One start, at 320 x 240 with latency and reserved 0.
  EXPECT_EQ(m_Recorder.started, (std::vector<SStarted>{{320, 240, 0, 0}}));
  EXPECT_EQ(m_Recorder.threadName, "VideoDecoderH26") << "the thread's name cut to 15 bytes";
  for (const SPictureSeen& p : m_Recorder.pictures) {
    EXPECT_GE(p.backlog.queued, 0);
    EXPECT_GE(p.backlog.decoding, 0);
  }
  // The last picture comes out of the invalidation: nothing else is inside the
  // session, and its own frame is counted out.
  EXPECT_EQ(m_Recorder.pictures.back().backlog.decoding, 0);
  EXPECT_TRUE(m_Recorder.drops.empty());
}

TEST_P(VideoDecoder, FramesBeforeTheFirstKeyFrameWithParameterSetsAreSkipped) {
  const std::vector<SAccessUnit>& units = Units();
  const size_t second = KeyIndex(units, 1);
  ASSERT_LT(second, units.size());
  // Dropping units[0] shifts every index down by one, so the second key frame is fed[second - 1].
  std::vector<SAccessUnit> fed(units.begin() + 1, units.end());  // no first key frame
  fed[second - 1].data = WithoutParameterSets(units[second].data, GetParam());  // nor sets in the second
  const size_t third = KeyIndex(units, 2);
  {
    auto decoder = Make();
    FeedAndSettle(*decoder, m_Recorder, fed, units);
  }
  // With the first key frame gone and the second stripped, decoding starts at the third key frame,
  // and every frame from there on comes out.
  EXPECT_EQ(m_Recorder.Timestamps(), TimestampsOf({units.begin() + static_cast<long>(third), units.end()}));
  // One start even though the decoder waited through two groups.
  EXPECT_EQ(m_Recorder.started.size(), 1u);
}

TEST_P(VideoDecoder, KeyFrameWithoutParameterSetsIsSkippedWhileRunning) {
  std::vector<SAccessUnit> units = Units();
  const size_t second = KeyIndex(units, 1);
  units[second].data = WithoutParameterSets(units[second].data, GetParam());
  {
    auto decoder = Make();
    FeedAndSettle(*decoder, m_Recorder, units, units);
  }
  const std::set<uint64_t> seen = m_Recorder.Timestamps();
  // The stripped key frame itself never comes out.
  EXPECT_EQ(seen.count(static_cast<uint64_t>(units[second].pts) * kTicksPerFrame), 0u);
  for (size_t i = 0; i < units.size(); ++i) {
    // Frames before it and from the third key frame on must come out once; those in between are
    // left unchecked.
    if (i < second || i >= KeyIndex(units, 2)) {
      EXPECT_EQ(seen.count(static_cast<uint64_t>(units[i].pts) * kTicksPerFrame), 1u) << "frame " << units[i].pts;
    }
  }
  EXPECT_EQ(m_Recorder.started.size(), 1u);
}

TEST_P(VideoDecoder, CorruptFrameIsLostAloneAndLaterFramesDecode) {
  std::vector<SAccessUnit> units = Units();
  const size_t bad = KeyIndex(units, 1) + 1;
  ASSERT_FALSE(units[bad].key);
  // A slice whose header cannot be read: a run of zero bits no exp-Golomb code has.
  const uint8_t header = GetParam().hevc ? 0x02 : 0x41;
  units[bad].data = {0, 0, 0, 1, header, 0x01, 0, 0, 3, 0, 0, 3, 0, 0, 3, 0, 0, 3, 0, 0, 3, 0, 0, 3, 0};
  testing::internal::CaptureStderr();
  {
    auto decoder = Make();
    FeedAndSettle(*decoder, m_Recorder, units, units);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // The lost frame's timestamp as it appears in the log.
  const std::string ts = std::to_string(units[bad].pts * kTicksPerFrame);
  // Each decoder logs the failure in its own wording; H.265 adds a log-level prefix and ends lines
  // with CRLF.
  const std::vector<std::string> lines =
      GetParam().hevc
          ? std::vector<std::string>{"(ERROR) [CORE]  VTDecompressionSessionDecodeFrame error:  -12909 \r\n",
                                     "] frame_ts:[" + ts + "] error: -12909 infoFlags: 0\r\n"}
          : std::vector<std::string>{"video decoder VTDecompressionSessionDecodeFrame error: -12909\n",
                                     "video decoder:: Error decompresssing frame at time:[",
                                     "] frame_ts:[" + ts + "] error: -12909 infoFlags:0\n"};
  for (const std::string& line : lines) EXPECT_NE(err.find(line), std::string::npos) << line << " in " << err;
  const std::set<uint64_t> seen = m_Recorder.Timestamps();
  EXPECT_EQ(seen.count(static_cast<uint64_t>(units[bad].pts) * kTicksPerFrame), 0u);
  std::set<uint64_t> want = TimestampsOf(units);
  want.erase(static_cast<uint64_t>(units[bad].pts) * kTicksPerFrame);
  // Every fed frame but the bad one comes out.
  EXPECT_EQ(seen, want);
  EXPECT_EQ(m_Recorder.started.size(), 1u);
}

TEST_P(VideoDecoder, RefusedResolutionChangeStartsAgainWithTheNewSize) {
  const std::vector<SAccessUnit>& big = Units();
  const std::vector<SAccessUnit>& small = Stream(GetParam(), 176, 144);
  testing::internal::CaptureStdout();
  {
    auto decoder = Make();
    // The big stream is fed without settling; the small one follows 100 frames later and its first
    // group is the trailer.
    Feed(*decoder, big);
    std::vector<SAccessUnit> later = small;
    for (SAccessUnit& u : later) u.pts += 100;
    FeedAndSettle(*decoder, m_Recorder, later, small);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  // The size change is logged to stdout as a session restart.
  EXPECT_NE(out.find("(INFO) [CORE] Restart decompression session due to changed videoFormatDescription\r\n"),
            std::string::npos);
  // Two starts, one per size, in feed order.
  EXPECT_EQ(m_Recorder.started, (std::vector<SStarted>{{320, 240, 0, 0}, {176, 144, 0, 0}}));
  size_t smallPictures = 0;
  const std::vector<SPictureSeen> pictures = m_Recorder.Fed();
  for (const SPictureSeen& p : pictures) {
    // The shifted small stream begins at 100 * 1001 = 100100.
    const bool isSmall = p.timestamp >= 100 * kTicksPerFrame;
    EXPECT_EQ(p.width, isSmall ? 176 : 320);
    smallPictures += isSmall ? 1 : 0;
  }
  EXPECT_EQ(smallPictures, small.size());
  // Every frame of both streams came out, none lost across the restart.
  EXPECT_EQ(pictures.size(), big.size() + small.size());
}

TEST_P(VideoDecoder, DestroyedWithFramesQueued) {
  auto decoder = Make();
  Feed(*decoder, Units());
  // Reset without waiting: frames still queued may be discarded, so only an upper bound is
  // checked, and pictures is read once the decoder is gone.
  decoder.reset();
  const size_t seen = m_Recorder.pictures.size();
  EXPECT_LE(seen, Units().size());
}

// NAL types of the parameter sets: SPS and PPS for H.264, VPS, SPS and PPS for H.265.
const SCodec kH264{"H264", "libx264", {7, 8}, false};
const SCodec kH265{"H265", "libx265", {32, 33, 34}, true};

INSTANTIATE_TEST_SUITE_P(Codecs, VideoDecoder, testing::Values(kH264, kH265),
                         [](const testing::TestParamInfo<SCodec>& i) { return std::string(i.param.name); });

TEST(VideoDecoderH264, LengthPrefixedAccessUnitsDecodeUnchanged) {
  CRecorder recorder;
  const std::vector<SAccessUnit>& units = Stream(kH264, 320, 240);
  {
    CVideoDecoderH264IOS decoder(&recorder, kTimeScale, 1001);
    std::vector<SAccessUnit> prefixed = units;
    // Every unit is rewritten with length prefixes before it is fed, the trailer too.
    for (SAccessUnit& u : prefixed) u.data = testing_media::ToLengthPrefixed(u.data);
    FeedAndSettle(decoder, recorder, prefixed, prefixed);
  }
  EXPECT_EQ(recorder.Timestamps(), TimestampsOf(units));
  EXPECT_EQ(recorder.started.size(), 1u);
}

TEST(VideoDecoderH265, NonKeyFrameOlderThanTheLastPictureIsDropped) {
  CRecorder recorder;
  const std::vector<SAccessUnit>& units = Stream(kH265, 320, 240);
  const size_t second = KeyIndex(units, 1);
  testing::internal::CaptureStdout();
  {
    CVideoDecoderH265IOS decoder(&recorder, kTimeScale, 1001);
    // Feeds the first group only, up to but without the second key frame.
    Feed(decoder, {units.begin(), units.begin() + static_cast<long>(second)});
    // Five pictures out puts the latest output timestamp far above 1.
    ASSERT_TRUE(recorder.WaitForPictures(5));
    // Older than every picture output so far: dropped. A key frame as old is decoded.
    auto old = std::make_shared<CEncodedFrame>(1, std::make_shared<Bytes>(units[1].data), false);
    decoder.Decode(old);
    auto oldKey = std::make_shared<CEncodedFrame>(2, std::make_shared<Bytes>(units[0].data), true);
    decoder.Decode(oldKey);
    // No units, only the trailer, to settle the decoder.
    FeedAndSettle(decoder, recorder, {}, units);
  }
  const std::string out = testing::internal::GetCapturedStdout();
  // Only the old non-key frame is reported dropped, by its raw timestamp 1.
  EXPECT_EQ(recorder.drops, (std::vector<uint64_t>{1}));
  EXPECT_NE(out.find("(INFO) [CORE] Drop previous FRAME prev_packet_ts:["), std::string::npos);
  // packet_time is the timestamp over the time scale: 1 / 30000 = 0.000033 s.
  EXPECT_NE(out.find("], packet_ts:[1], packet_time:[0.000033]\r\n"), std::string::npos) << out;
  EXPECT_EQ(recorder.Timestamps().count(2), 1u);
}

// The decoder thread's state around failed decode calls, on a real session.
class Decompression : public testing::Test {
 protected:
  // Decoded output is ignored; these tests look at the session state only.
  static void Output(void*, void*, OSStatus, VTDecodeInfoFlags, CVImageBufferRef, CMTime, CMTime) {}
  // A format description built from the SPS and PPS of the first H.264 unit, with 4-byte NAL
  // length fields.
  CMFormatDescriptionRef Description() {
    const Bytes& au = Stream(kH264, 320, 240)[0].data;
    std::vector<Bytes> sets;
    for (const Bytes& unit : testing_media::SplitAnnexB(au))
      if ((unit[0] & 0x1F) == 7 || (unit[0] & 0x1F) == 8) sets.push_back(unit);
    EXPECT_EQ(sets.size(), 2u);
    const uint8_t* pointers[] = {sets[0].data(), sets[1].data()};
    const size_t sizes[] = {sets[0].size(), sets[1].size()};
    CMFormatDescriptionRef d = nullptr;
    EXPECT_EQ(CMVideoFormatDescriptionCreateFromH264ParameterSets(kCFAllocatorDefault, 2, pointers, sizes, 4, &d), 0);
    return d;
  }
  CRecorder m_Recorder;
  // Declared after m_Recorder, so it is built after the recorder it reports to and destroyed
  // before it.
  CVideoDecompression m_Vt{&Output, nullptr, &m_Recorder};
};

TEST_F(Decompression, FailedRecreationWaitsForParameterSetsAgain) {
  ASSERT_TRUE(m_Vt.ApplyFormat(Description()));
  ASSERT_TRUE(m_Vt.Ready());
  // Recreate with a current description makes a working session again.
  m_Vt.Recreate();
  EXPECT_TRUE(m_Vt.Ready()) << "re-made for the current description";
  m_Vt.DropCurrentDescription();
  m_Vt.Recreate();  // nothing to make a session for
  EXPECT_FALSE(m_Vt.Ready());
  ASSERT_TRUE(m_Vt.ApplyFormat(Description()));
  EXPECT_TRUE(m_Vt.Ready());
  EXPECT_EQ(m_Recorder.started.size(), 2u) << "a new session after waiting is a new start";
}

// A description applied while none is current is both accepted by the running session and kept as
// current.
TEST_F(Decompression, AcceptedDescriptionBecomesCurrentWhenNoneIs) {
  ASSERT_TRUE(m_Vt.ApplyFormat(Description()));
  m_Vt.DropCurrentDescription();  // as after -12902
  ASSERT_TRUE(m_Vt.ApplyFormat(Description()));
  EXPECT_EQ(m_Recorder.started.size(), 1u) << "the running session accepted it";
  m_Vt.Recreate();
  EXPECT_TRUE(m_Vt.Ready()) << "a current description to re-make the session for";
}

std::shared_ptr<CEncodedFrame> Numbered(uint64_t n, bool key) {
  // Timestamp n and one byte of data; only timestamps and key flags matter to the queues.
  return std::make_shared<CEncodedFrame>(n, std::make_shared<Bytes>(Bytes{1}), key);
}

TEST(VideoFrameQueue, PastTheBoundDropsUpToTheNextKeyFrame) {
  // Push returns how many frames it dropped and Queued the count held, with a bound of 3.
  CVideoFrameQueue queue(3);
  const struct {
    uint64_t n;
    bool key;
    size_t dropped;
    int64_t queued;
  } steps[] = {
      {1, true, 0, 1}, {2, false, 0, 2}, {3, false, 0, 3},
      {4, false, 4, 0},  // full: the three queued and this one go
      {5, false, 0, 0},  // still waiting for a key frame
      {6, true, 0, 1},   {7, false, 0, 2}, {8, false, 0, 3},
      {9, true, 3, 1},   // full with a key frame: it stays
  };
  for (const auto& s : steps) {
    EXPECT_EQ(queue.Push(Numbered(s.n, s.key)), s.dropped) << s.n;
    EXPECT_EQ(queue.Queued(), s.queued) << s.n;
  }
  // The key frame that overflowed the full queue is the one left to take.
  EXPECT_EQ(queue.Take()->GetTimestamp(), 9u);
  // A null push is not counted as a drop.
  EXPECT_EQ(queue.Push(nullptr), 0u);
  queue.Stop();
  EXPECT_EQ(queue.Take(), nullptr);
}

TEST(AudioFrameQueue, PastTheBoundDropsTheOldest) {
  // Bound 2: past it the oldest frame is dropped, and Push is true only on the first drop of each
  // overflow.
  CAudioFrameQueue queue(2);
  EXPECT_FALSE(queue.Push(Numbered(1, true)));
  EXPECT_FALSE(queue.Push(Numbered(2, true)));
  EXPECT_TRUE(queue.Push(Numbered(3, true))) << "first drop of an overflow";
  EXPECT_FALSE(queue.Push(Numbered(4, true))) << "same overflow";
  EncodedFrameList batch;
  ASSERT_TRUE(queue.TakeAll(batch));
  ASSERT_EQ(batch.size(), 2u);
  // Frames 1 and 2 went; 3 and 4 remain in order.
  EXPECT_EQ(batch.front()->GetTimestamp(), 3u);
  EXPECT_EQ(batch.back()->GetTimestamp(), 4u);
  queue.Stop();
  EXPECT_FALSE(queue.TakeAll(batch));
}

}  // namespace
