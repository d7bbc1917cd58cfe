// Decompression sessions over real H.264 and HEVC streams encoded at test time
// from a pattern that shows its frame number.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "platform/videotoolbox/VideoToolbox.h"
#include "tests/platform/media/TestStreams.h"

namespace {

using namespace testing_media;

struct SOutput {
  OSStatus status;
  uintptr_t refCon;
  CMTime pts;
  int width = 0, height = 0;
  OSType format = 0;
  int frameNumber = -1;
  double psnr = 0;
  double blackBar = 0, whiteBar = 0;  // mean luma
};

// Collects every callback; reads each picture while the callback holds it.
class CCollector {
 public:
  static void Callback(void* self, void* refCon, OSStatus status, VTDecodeInfoFlags, CVImageBufferRef picture, CMTime pts,
                       CMTime) {
    static_cast<CCollector*>(self)->Add(reinterpret_cast<uintptr_t>(refCon), status, picture, pts);
  }

  std::vector<SOutput> Take() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Outputs;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Outputs.size();
  }

 private:
  void Add(uintptr_t refCon, OSStatus status, CVPixelBufferRef pb, CMTime pts) {
    SOutput o{status, refCon, pts};
    if (pb) {
      o.width = static_cast<int>(CVPixelBufferGetWidth(pb));
      o.height = static_cast<int>(CVPixelBufferGetHeight(pb));
      o.format = CVPixelBufferGetPixelFormatType(pb);
      CVPixelBufferLockBaseAddress(pb, kCVPixelBufferLock_ReadOnly);
      const auto* y = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pb, 0));
      const auto* c = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pb, 1));
      const size_t ys = CVPixelBufferGetBytesPerRowOfPlane(pb, 0), cs = CVPixelBufferGetBytesPerRowOfPlane(pb, 1);
      o.frameNumber = ReadFrameNumber(y, ys, o.width, o.height);
      o.psnr = Psnr(Pattern(o.width, o.height, o.frameNumber), y, ys, c, cs);
      double black = 0, white = 0;
      // Samples one column near each edge across the middle half of the rows; at 320 x 240 these
      // are columns 20 and 300 over rows 60 to 179, 120 rows, matching the divisor height / 2.
      for (int row = o.height / 4; row < o.height * 3 / 4; ++row) {
        black += y[row * ys + o.width / 16];
        white += y[row * ys + o.width - o.width / 16];
      }
      o.blackBar = black / (o.height / 2);
      o.whiteBar = white / (o.height / 2);
      CVPixelBufferUnlockBaseAddress(pb, kCVPixelBufferLock_ReadOnly);
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Outputs.push_back(o);
  }

  std::mutex m_Mutex;
  std::vector<SOutput> m_Outputs;
};

struct SStream {
  std::string encoder;
  std::vector<SAccessUnit> units;  // length-prefixed
};

SStream Make(const std::string& encoder, int width, int height, int count, const std::string& profile = {},
             bool tenBit = false) {
  // Each access unit is converted to length-prefixed form once here, so Describe and DecodeOne can
  // walk it by length fields.
  SStream s{encoder, Encode(encoder, width, height, count, profile, tenBit)};
  for (auto& u : s.units) u.data = ToLengthPrefixed(u.data);
  return s;
}

bool IsHevc(const SStream& s) { return s.encoder == "libx265"; }

// The parameter sets at the head of the first key frame.
CMFormatDescriptionRef Describe(const SStream& s) {
  std::vector<std::vector<uint8_t>> sets;
  size_t at = 0;
  const auto& d = s.units.at(0).data;
  while (at + 4 <= d.size()) {
    // Each NAL unit carries a four-byte big-endian length; bytes 00 00 01 2C give n = 300, so the
    // next unit starts 304 bytes further on. The loop stops once fewer than four bytes remain.
    const size_t n = (size_t{d[at]} << 24) | (size_t{d[at + 1]} << 16) | (size_t{d[at + 2]} << 8) | d[at + 3];
    const uint8_t header = d[at + 4];
    // H.264 keeps the NAL type in the low five bits of the first header byte, HEVC in bits 1 to 6;
    // for example, an HEVC header byte of 0x40 gives (0x40 >> 1) & 0x3F = 32.
    const int type = IsHevc(s) ? (header >> 1) & 0x3F : header & 0x1F;
    if (IsHevc(s) ? (type >= 32 && type <= 34) : (type == 7 || type == 8))
      sets.emplace_back(d.begin() + static_cast<long>(at + 4), d.begin() + static_cast<long>(at + 4 + n));
    at += 4 + n;
  }
  std::vector<const uint8_t*> p;
  std::vector<size_t> n;
  for (const auto& x : sets) {
    p.push_back(x.data());
    n.push_back(x.size());
  }
  CMFormatDescriptionRef desc = nullptr;
  const OSStatus st =
      IsHevc(s) ? CMVideoFormatDescriptionCreateFromHEVCParameterSets(nullptr, p.size(), p.data(), n.data(), 4, nullptr, &desc)
                : CMVideoFormatDescriptionCreateFromH264ParameterSets(nullptr, p.size(), p.data(), n.data(), 4, &desc);
  // A failed description is still returned, as null, so later calls in the same test go on and
  // report their own failures.
  EXPECT_EQ(st, 0);
  return desc;
}

VTDecompressionSessionRef Open(CMFormatDescriptionRef desc, CCollector& out, CFDictionaryRef spec = nullptr) {
  // The collector is the callback's first argument, so every decoded picture lands in this test's
  // own collector.
  const VTDecompressionOutputCallbackRecord cb = {&CCollector::Callback, &out};
  VTDecompressionSessionRef session = nullptr;
  EXPECT_EQ(VTDecompressionSessionCreate(nullptr, desc, spec, nullptr, &cb, &session), 0);
  return session;
}

// Decodes one access unit the way the decoders do: the block buffer borrows an
// exactly sized copy of the payload (ASan sees any read past its end).
OSStatus DecodeOne(VTDecompressionSessionRef session, CMFormatDescriptionRef desc, const std::vector<uint8_t>& payload,
                   int64_t pts, uintptr_t refCon) {
  // The copy lives until this function returns; kCFAllocatorNull below leaves the block buffer
  // borrowing it without freeing it.
  std::vector<uint8_t> bytes(payload);
  bytes.shrink_to_fit();
  CMBlockBufferRef block = nullptr;
  EXPECT_EQ(CMBlockBufferCreateWithMemoryBlock(nullptr, bytes.data(), bytes.size(), kCFAllocatorNull, nullptr, 0,
                                               bytes.size(), 0, &block),
            0);
  // Frame n gets time n * 1001 / 30000 s; frame 3, for example, has value 3003 at timescale 30000,
  // which ExpectPattern checks back.
  const CMSampleTimingInfo timing = {kCMTimeInvalid, CMTimeMake(pts * 1001, 30000), kCMTimeInvalid};
  const size_t size = bytes.size();
  CMSampleBufferRef sample = nullptr;
  EXPECT_EQ(CMSampleBufferCreate(nullptr, block, true, nullptr, nullptr, desc, 1, 1, &timing, 1, &size, &sample), 0);
  // The refCon goes in as the source frame reference and comes back as the callback's refCon
  // argument, tying each output to its input.
  const OSStatus st = VTDecompressionSessionDecodeFrame(session, sample, 0, reinterpret_cast<void*>(refCon), nullptr);
  // Both buffers are released once the decode call has returned; the payload copy goes out of
  // scope right after.
  CFRelease(block);
  CFRelease(sample);
  return st;
}

constexpr uintptr_t kRefBase = 0x10000;

void DecodeAll(VTDecompressionSessionRef session, CMFormatDescriptionRef desc, const SStream& s, uintptr_t refBase = kRefBase) {
  // Each unit gets refBase plus its presentation number, so ExpectPattern can match every output
  // back to its frame.
  for (const auto& u : s.units) EXPECT_EQ(DecodeOne(session, desc, u.data, u.pts, refBase + static_cast<uintptr_t>(u.pts)), 0);
}

// Every frame once, in presentation order, with its own reference and time,
// close to the pattern, and stretched to full range.
void ExpectPattern(const std::vector<SOutput>& outputs, int count, int width, int height, uintptr_t refBase = kRefBase) {
  // Asserted, not just expected, so the indexing below stays within the vector; output n must then
  // be frame n, which proves presentation order.
  ASSERT_EQ(outputs.size(), static_cast<size_t>(count));
  for (int n = 0; n < count; ++n) {
    const SOutput& o = outputs[static_cast<size_t>(n)];
    SCOPED_TRACE(n);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.frameNumber, n);
    EXPECT_EQ(o.refCon, refBase + static_cast<uintptr_t>(n));
    EXPECT_EQ(o.pts.value, n * 1001);
    EXPECT_EQ(o.pts.timescale, 30000);
    EXPECT_EQ(o.width, width);
    EXPECT_EQ(o.height, height);
    EXPECT_EQ(o.format, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange);
    EXPECT_GE(o.psnr, 35.0);
    // A picture left in limited range would read near 16 and 235 here, so these bounds only pass
    // once the decoder has widened it to full range.
    EXPECT_LT(o.blackBar, 4.0);
    EXPECT_GT(o.whiteBar, 251.0);
  }
}

// Parameterised by encoder name; the instantiation below runs it once with libx264 and once with
// libx265.
class Decode : public ::testing::TestWithParam<const char*> {};

TEST_P(Decode, EveryFrameInOrderThroughReordering) {
  const SStream s = Make(GetParam(), 320, 240, 40);
  // The stream really reorders: some frame comes before one it precedes in time.
  bool reordered = false;
  // A unit whose pts is below the one before it was sent ahead of its display time, so the decoder
  // must hold pictures back.
  for (size_t i = 1; i < s.units.size(); ++i) reordered |= s.units[i].pts < s.units[i - 1].pts;
  ASSERT_TRUE(reordered);
  CMFormatDescriptionRef desc = Describe(s);
  CCollector out;
  VTDecompressionSessionRef session = Open(desc, out);
  DecodeAll(session, desc, s);
  VTDecompressionSessionInvalidate(session);  // gives the pictures held back
  ExpectPattern(out.Take(), 40, 320, 240);
  CFRelease(session);
  CFRelease(desc);
}

INSTANTIATE_TEST_SUITE_P(Codecs, Decode, ::testing::Values("libx264", "libx265"));

TEST(DecompressionSession, HardwareRequiredIsRefusedWithoutRenderNode) {
  // With a render node present, hardware decoding might be found, and the refusal below would not
  // hold.
  if (access("/dev/dri/renderD128", F_OK) == 0) GTEST_SKIP() << "this machine has a render node";
  const SStream s = Make("libx264", 320, 240, 1);
  CMFormatDescriptionRef desc = Describe(s);
  const void* key = kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder;
  const void* value = kCFBooleanTrue;
  CFDictionaryRef spec =
      CFDictionaryCreate(nullptr, &key, &value, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CCollector out;
  const VTDecompressionOutputCallbackRecord cb = {&CCollector::Callback, &out};
  VTDecompressionSessionRef session = nullptr;
  // Requiring hardware without any render node fails at creation and leaves the session pointer
  // null.
  EXPECT_EQ(VTDecompressionSessionCreate(nullptr, desc, spec, nullptr, &cb, &session), kVTCouldNotFindVideoDecoderErr);
  EXPECT_EQ(session, nullptr);
  // The second attempt, without a specification, decodes in software.
  EXPECT_EQ(VTDecompressionSessionCreate(nullptr, desc, nullptr, nullptr, &cb, &session), 0);
  ASSERT_NE(session, nullptr);
  CFRelease(session);
  CFRelease(spec);
  CFRelease(desc);
}

struct SAcceptCase {
  const char* name;
  const char* encoder;
  int width, height;
  const char* profile;
  bool tenBit;
  bool accepted;
};

class Accept : public ::testing::TestWithParam<SAcceptCase> {};

// Against a session for 320 x 240, 8-bit, main profile (High for H.264).
TEST_P(Accept, NewDescriptionAgainstRunningSession) {
  const SAcceptCase c = GetParam();
  const bool hevc = std::string(c.encoder) == "libx265";
  // The running session's stream always uses the codec's common profile, so each case changes only
  // the one property it names.
  const SStream base = Make(c.encoder, 320, 240, 1, hevc ? "main" : "high");
  const SStream next = Make(c.encoder, c.width, c.height, 1, c.profile, c.tenBit);
  // Some encoder builds cannot produce every profile or bit depth; such cases are skipped instead
  // of failing.
  if (next.units.empty()) GTEST_SKIP() << "the encoder cannot make this stream";
  CMFormatDescriptionRef a = Describe(base), b = Describe(next);
  CCollector out;
  VTDecompressionSessionRef session = Open(a, out);
  // Only the case that repeats the session's own size, profile and depth is expected to be
  // accepted.
  EXPECT_EQ(VTDecompressionSessionCanAcceptFormatDescription(session, b), c.accepted);
  CFRelease(session);
  CFRelease(a);
  CFRelease(b);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, Accept,
    ::testing::Values(SAcceptCase{"SameH264", "libx264", 320, 240, "high", false, true},
                      SAcceptCase{"SizeH264", "libx264", 352, 288, "high", false, false},
                      SAcceptCase{"ProfileH264", "libx264", 320, 240, "baseline", false, false},
                      SAcceptCase{"BitDepthH264", "libx264", 320, 240, "high10", true, false},
                      SAcceptCase{"SameHevc", "libx265", 320, 240, "main", false, true},
                      SAcceptCase{"SizeHevc", "libx265", 320, 256, "main", false, false},
                      SAcceptCase{"BitDepthHevc", "libx265", 320, 240, "main10", true, false}),
    [](const ::testing::TestParamInfo<SAcceptCase>& i) { return std::string(i.param.name); });

TEST(DecompressionSession, OtherCodecIsRefused) {
  const SStream h264 = Make("libx264", 320, 240, 1), hevc = Make("libx265", 320, 240, 1);
  CMFormatDescriptionRef a = Describe(h264), b = Describe(hevc);
  CCollector out;
  VTDecompressionSessionRef session = Open(a, out);
  EXPECT_FALSE(VTDecompressionSessionCanAcceptFormatDescription(session, b));
  CFRelease(session);
  CFRelease(a);
  CFRelease(b);
}

// A refused size gets a new session; both sizes decode whole.
TEST(DecompressionSession, SizeChangeThroughNewSession) {
  const SStream small = Make("libx264", 320, 240, 20), large = Make("libx264", 352, 288, 20);
  CMFormatDescriptionRef a = Describe(small), b = Describe(large);
  CCollector first, second;
  VTDecompressionSessionRef session = Open(a, first);
  DecodeAll(session, a, small);
  // Asserted because the rest of the test relies on the size change forcing a new session.
  ASSERT_FALSE(VTDecompressionSessionCanAcceptFormatDescription(session, b));
  // Invalidating before release delivers the pictures still held back into the first collector, so
  // it receives all 20 frames.
  VTDecompressionSessionInvalidate(session);
  CFRelease(session);
  session = Open(b, second);
  DecodeAll(session, b, large);
  VTDecompressionSessionInvalidate(session);
  CFRelease(session);
  ExpectPattern(first.Take(), 20, 320, 240);
  ExpectPattern(second.Take(), 20, 352, 288);
  CFRelease(a);
  CFRelease(b);
}

// A frame whose data does not decode gets its error, and only that frame is lost.
TEST(DecompressionSession, CorruptFrameAloneIsLost) {
  const SStream s = Make("libx264", 320, 240, 30);
  CMFormatDescriptionRef desc = Describe(s);
  CCollector out;
  VTDecompressionSessionRef session = Open(desc, out);
  // Marks the junk frames' outputs so they can be told apart from the stream's own frames.
  constexpr uintptr_t kJunk = 0xBAD;
  for (size_t i = 0; i < s.units.size(); ++i) {
    EXPECT_EQ(DecodeOne(session, desc, s.units[i].data, s.units[i].pts, kRefBase + static_cast<uintptr_t>(s.units[i].pts)), 0);
    // The junk goes in after the sixth unit, in the middle of the stream, so the frames after it
    // show the decoder recovered.
    if (i == 5) {
      // A slice whose header cannot be read, then bytes that are no NAL unit at all.
      const std::vector<uint8_t> junkSlice = {0, 0, 0, 9, 0x41, 0, 0, 0, 0, 0, 0, 0, 0};
      // Its length field claims far more bytes than the six that are there.
      const std::vector<uint8_t> junkLength = {0xFF, 0xFF, 0xFF, 0xF0, 0x41, 0x9A};
      for (const auto* junk : {&junkSlice, &junkLength}) {
        const OSStatus st = DecodeOne(session, desc, *junk, 999, kJunk);
        // The call may fail at once or accept the frame; either way, one callback with the error
        // per junk frame is expected below.
        EXPECT_TRUE(st == 0 || st == kVTVideoDecoderBadDataErr) << st;
      }
    }
  }
  VTDecompressionSessionInvalidate(session);
  std::vector<SOutput> all = out.Take(), good;
  int junk = 0;
  for (const SOutput& o : all) {
    if (o.refCon == kJunk) {
      ++junk;
      EXPECT_EQ(o.status, kVTVideoDecoderBadDataErr);
    } else {
      good.push_back(o);
    }
  }
  // Both junk frames report an error, and all 30 real frames still arrive whole and in order.
  EXPECT_EQ(junk, 2);
  ExpectPattern(good, 30, 320, 240);
  CFRelease(session);
  CFRelease(desc);
}

TEST(DecompressionSession, InvalidatedSessionTakesNoFrames) {
  const SStream s = Make("libx264", 320, 240, 2);
  CMFormatDescriptionRef desc = Describe(s);
  CCollector out;
  VTDecompressionSessionRef session = Open(desc, out);
  // A null sample is refused with a parameter error and produces no callback.
  EXPECT_EQ(VTDecompressionSessionDecodeFrame(session, nullptr, 0, nullptr, nullptr), kVTParameterErr);
  VTDecompressionSessionInvalidate(session);
  // A second invalidation is accepted with no effect.
  VTDecompressionSessionInvalidate(session);
  // After invalidation, decoding is refused outright and no callback follows.
  EXPECT_EQ(DecodeOne(session, desc, s.units[0].data, 0, 1), kVTInvalidSessionErr);
  EXPECT_EQ(out.Count(), 0u);
  CFRelease(session);
  CFRelease(desc);
}

// Released with frames still inside and never invalidated: nothing leaks.
TEST(DecompressionSession, ReleaseWithoutInvalidate) {
  // HEVC with reordering, so some pictures are still held inside the session when it is released.
  const SStream s = Make("libx265", 320, 240, 10);
  CMFormatDescriptionRef desc = Describe(s);
  CCollector out;
  VTDecompressionSessionRef session = Open(desc, out);
  DecodeAll(session, desc, s);
  const size_t before = out.Count();
  CFRelease(session);
  // Releasing without invalidating must not deliver the held-back pictures; the count stays where
  // it was.
  EXPECT_EQ(out.Count(), before);
  CFRelease(desc);
}

// Invalidation on another thread while frames are decoded: once it has
// returned, no callback comes.
TEST(DecompressionSession, NoCallbackAfterInvalidateReturns) {
  const SStream s = Make("libx264", 320, 240, 30);
  CMFormatDescriptionRef desc = Describe(s);
  CCollector out;
  VTDecompressionSessionRef session = Open(desc, out);
  // Set after the first decode call, so invalidation lands while decoding is under way.
  std::atomic<bool> started{false};
  std::thread decoder([&] {
    for (int round = 0; round < 4; ++round)
      for (const auto& u : s.units) {
        // Return values are ignored: calls after the invalidation fail by design, and every refCon
        // here is the same.
        DecodeOne(session, desc, u.data, u.pts, kRefBase);
        started = true;
      }
  });
  while (!started) std::this_thread::yield();
  VTDecompressionSessionInvalidate(session);
  // Counted as soon as the invalidation returns; the decoding thread keeps calling afterwards.
  const size_t atInvalidate = out.Count();
  decoder.join();
  // No callback may arrive after the invalidation returns, even though decode calls went on until
  // the join.
  EXPECT_EQ(out.Count(), atInvalidate);
  CFRelease(session);
  CFRelease(desc);
}

}  // namespace
