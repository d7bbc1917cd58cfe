// Decompression sessions over real H.264 and HEVC streams encoded at test time
// from a pattern that shows its frame number.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "platform/media/MediaObjects.h"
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

constexpr uintptr_t kRefBase = 0x10000;

// A stream encoded at test time (length-prefixed, decode order), its
// description, and a session that collects what it gives.
struct SDecoding {
  SDecoding(const std::string& encoder, int width, int height, int count, const std::string& profile = {},
            bool tenBit = false, int bFrames = 2)
      : hevc(encoder == "libx265"), units(Encode(encoder, width, height, count, profile, tenBit, bFrames)) {
    if (units.empty()) return;  // the encoder cannot make this stream
    EXPECT_EQ(Describe(hevc, ParameterSets(units[0].data, hevc), &desc), 0);
    for (auto& u : units) u.data = ToLengthPrefixed(u.data);
    session = Open(desc, out);
  }
  ~SDecoding() {
    if (session) CFRelease(session);
    if (desc) CFRelease(desc);
  }
  static VTDecompressionSessionRef Open(CMFormatDescriptionRef desc, CCollector& out) {
    const VTDecompressionOutputCallbackRecord cb = {&CCollector::Callback, &out};
    VTDecompressionSessionRef session = nullptr;
    EXPECT_EQ(VTDecompressionSessionCreate(nullptr, desc, nullptr, nullptr, &cb, &session), 0);
    return session;
  }
  OSStatus DecodeUnit(size_t i, uintptr_t refCon) { return DecodeOne(session, desc, units[i].data, units[i].pts, refCon); }
  void DecodeAll() {
    for (size_t i = 0; i < units.size(); ++i)
      EXPECT_EQ(DecodeUnit(i, kRefBase + static_cast<uintptr_t>(units[i].pts)), 0);
  }

  const bool hevc;
  std::vector<SAccessUnit> units;
  CMFormatDescriptionRef desc = nullptr;
  CCollector out;
  VTDecompressionSessionRef session = nullptr;
};

// Every frame once, in presentation order, with its own reference and time,
// close to the pattern, and stretched to full range.
void ExpectPattern(const std::vector<SOutput>& outputs, int count, int width, int height) {
  ASSERT_EQ(outputs.size(), static_cast<size_t>(count));
  for (int n = 0; n < count; ++n) {
    const SOutput& o = outputs[static_cast<size_t>(n)];
    SCOPED_TRACE(n);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.frameNumber, n);
    EXPECT_EQ(o.refCon, kRefBase + static_cast<uintptr_t>(n));
    EXPECT_EQ(o.pts.value, n * 1001);
    EXPECT_EQ(o.pts.timescale, 30000);
    EXPECT_EQ(o.width, width);
    EXPECT_EQ(o.height, height);
    EXPECT_EQ(o.format, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange);
    EXPECT_GE(o.psnr, 35.0);
    EXPECT_LT(o.blackBar, 4.0);
    EXPECT_GT(o.whiteBar, 251.0);
  }
}

class Decode : public ::testing::TestWithParam<const char*> {};

TEST_P(Decode, EveryFrameInOrderThroughReordering) {
  SDecoding d(GetParam(), 320, 240, 40);
  // The stream really reorders: some frame comes before one it precedes in time.
  bool reordered = false;
  for (size_t i = 1; i < d.units.size(); ++i) reordered |= d.units[i].pts < d.units[i - 1].pts;
  ASSERT_TRUE(reordered);
  d.DecodeAll();
  VTDecompressionSessionInvalidate(d.session);  // gives the pictures held back
  ExpectPattern(d.out.Take(), 40, 320, 240);
}

// Without B-frames nothing is held back: each picture comes out of its own
// decode call (what a live stream's latency rests on).
TEST_P(Decode, NoReorderingNoDelay) {
  SDecoding d(GetParam(), 320, 240, 20, {}, false, 0);
  for (size_t i = 0; i < d.units.size(); ++i) {
    EXPECT_EQ(d.DecodeUnit(i, kRefBase + static_cast<uintptr_t>(d.units[i].pts)), 0);
    EXPECT_EQ(d.out.Count(), i + 1);
  }
  VTDecompressionSessionInvalidate(d.session);
  ExpectPattern(d.out.Take(), 20, 320, 240);
}

// 10-bit streams go through libswscale: the same 8-bit full-range pictures.
TEST_P(Decode, TenBitStream) {
  const bool hevc = std::string(GetParam()) == "libx265";
  SDecoding d(GetParam(), 320, 240, 20, hevc ? "main10" : "high10", true);
  if (!d.desc) GTEST_SKIP() << "the encoder cannot make 10-bit streams";
  EXPECT_EQ(d.desc->video.bitDepthLuma, 10);
  d.DecodeAll();
  VTDecompressionSessionInvalidate(d.session);
  ExpectPattern(d.out.Take(), 20, 320, 240);
}

INSTANTIATE_TEST_SUITE_P(Codecs, Decode, ::testing::Values("libx264", "libx265"));

TEST(DecompressionSession, HardwareRequiredIsRefusedWithoutRenderNode) {
  if (access("/dev/dri/renderD128", F_OK) == 0) GTEST_SKIP() << "this machine has a render node";
  SDecoding d("libx264", 320, 240, 1);
  const void* key = kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder;
  const void* value = kCFBooleanTrue;
  CFDictionaryRef required =
      CFDictionaryCreate(nullptr, &key, &value, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  const VTDecompressionOutputCallbackRecord cb = {&CCollector::Callback, &d.out};
  VTDecompressionSessionRef session = nullptr;
  EXPECT_EQ(VTDecompressionSessionCreate(nullptr, d.desc, required, nullptr, &cb, &session), kVTCouldNotFindVideoDecoderErr);
  EXPECT_EQ(session, nullptr);
  // The second attempt, asking nothing (the fixture's), decodes in software.
  EXPECT_NE(d.session, nullptr);
  // The nodes are sought once per process: each that fails writes a line.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(VTDecompressionSessionCreate(nullptr, d.desc, required, nullptr, &cb, &session), kVTCouldNotFindVideoDecoderErr);
  EXPECT_FALSE(VTIsHardwareDecodeSupported(kCMVideoCodecType_H264));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  CFRelease(required);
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
  SDecoding base(c.encoder, 320, 240, 1, hevc ? "main" : "high"), next(c.encoder, c.width, c.height, 1, c.profile, c.tenBit);
  if (!next.desc) GTEST_SKIP() << "the encoder cannot make this stream";
  EXPECT_EQ(VTDecompressionSessionCanAcceptFormatDescription(base.session, next.desc), c.accepted);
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
  SDecoding h264("libx264", 320, 240, 1), hevc("libx265", 320, 240, 1);
  EXPECT_FALSE(VTDecompressionSessionCanAcceptFormatDescription(h264.session, hevc.desc));
}

// A refused size gets a new session; both sizes decode whole.
TEST(DecompressionSession, SizeChangeThroughNewSession) {
  SDecoding small("libx264", 320, 240, 20), large("libx264", 352, 288, 20);
  small.DecodeAll();
  ASSERT_FALSE(VTDecompressionSessionCanAcceptFormatDescription(small.session, large.desc));
  VTDecompressionSessionInvalidate(small.session);
  large.DecodeAll();
  VTDecompressionSessionInvalidate(large.session);
  ExpectPattern(small.out.Take(), 20, 320, 240);
  ExpectPattern(large.out.Take(), 20, 352, 288);
}

// A frame whose data does not decode gets its error, and only that frame is lost.
TEST(DecompressionSession, CorruptFrameAloneIsLost) {
  SDecoding d("libx264", 320, 240, 30);
  constexpr uintptr_t kJunk = 0xBAD;
  for (size_t i = 0; i < d.units.size(); ++i) {
    EXPECT_EQ(d.DecodeUnit(i, kRefBase + static_cast<uintptr_t>(d.units[i].pts)), 0);
    if (i == 5) {
      // A slice whose header cannot be read, then bytes that are no NAL unit at all.
      const std::vector<uint8_t> junkSlice = {0, 0, 0, 9, 0x41, 0, 0, 0, 0, 0, 0, 0, 0};
      const std::vector<uint8_t> junkLength = {0xFF, 0xFF, 0xFF, 0xF0, 0x41, 0x9A};
      for (const auto* junk : {&junkSlice, &junkLength}) {
        const OSStatus st = DecodeOne(d.session, d.desc, *junk, 999, kJunk);
        EXPECT_TRUE(st == 0 || st == kVTVideoDecoderBadDataErr) << st;
      }
    }
  }
  VTDecompressionSessionInvalidate(d.session);
  std::vector<SOutput> good;
  int junk = 0;
  for (const SOutput& o : d.out.Take()) {
    if (o.refCon == kJunk) {
      ++junk;
      EXPECT_EQ(o.status, kVTVideoDecoderBadDataErr);
    } else {
      good.push_back(o);
    }
  }
  EXPECT_EQ(junk, 2);
  ExpectPattern(good, 30, 320, 240);
}

TEST(DecompressionSession, InvalidatedSessionTakesNoFrames) {
  SDecoding d("libx264", 320, 240, 2);
  EXPECT_EQ(VTDecompressionSessionDecodeFrame(d.session, nullptr, 0, nullptr, nullptr), kVTParameterErr);
  VTDecompressionSessionInvalidate(d.session);
  VTDecompressionSessionInvalidate(d.session);
  EXPECT_EQ(d.DecodeUnit(0, 1), kVTInvalidSessionErr);
  EXPECT_EQ(d.out.Count(), 0u);
}

// Released with frames still inside and never invalidated: nothing leaks, and
// nothing more is delivered.
TEST(DecompressionSession, ReleaseWithoutInvalidate) {
  SDecoding d("libx265", 320, 240, 10);
  d.DecodeAll();
  const size_t before = d.out.Count();
  CFRelease(d.session);
  d.session = nullptr;
  EXPECT_EQ(d.out.Count(), before);
}

// A picture retained in the callback outlives the session that made it.
TEST(DecompressionSession, PictureOutlivesSession) {
  struct SKeep {
    static void Callback(void* self, void*, OSStatus status, VTDecodeInfoFlags, CVImageBufferRef picture, CMTime, CMTime) {
      if (status == 0 && picture) static_cast<std::vector<CVPixelBufferRef>*>(self)->push_back(CVPixelBufferRetain(picture));
    }
  };
  std::vector<CVPixelBufferRef> kept;
  {
    SDecoding d("libx264", 320, 240, 5, {}, false, 0);
    const VTDecompressionOutputCallbackRecord cb = {&SKeep::Callback, &kept};
    VTDecompressionSessionRef session = nullptr;
    ASSERT_EQ(VTDecompressionSessionCreate(nullptr, d.desc, nullptr, nullptr, &cb, &session), 0);
    for (const SAccessUnit& u : d.units) DecodeOne(session, d.desc, u.data, u.pts, 0);
    VTDecompressionSessionInvalidate(session);
    CFRelease(session);
  }
  ASSERT_EQ(kept.size(), 5u);
  for (size_t n = 0; n < kept.size(); ++n) {
    CVPixelBufferLockBaseAddress(kept[n], kCVPixelBufferLock_ReadOnly);
    EXPECT_EQ(ReadFrameNumber(static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(kept[n], 0)),
                              CVPixelBufferGetBytesPerRowOfPlane(kept[n], 0), 320, 240),
              static_cast<int>(n));
    CVPixelBufferUnlockBaseAddress(kept[n], kCVPixelBufferLock_ReadOnly);
    CVPixelBufferRelease(kept[n]);
  }
}

// Invalidation on another thread while frames are decoded: once it has
// returned, no callback comes.
TEST(DecompressionSession, NoCallbackAfterInvalidateReturns) {
  SDecoding d("libx264", 320, 240, 30);
  std::atomic<bool> started{false};
  std::thread decoder([&] {
    for (int round = 0; round < 4; ++round)
      for (size_t i = 0; i < d.units.size(); ++i) {
        d.DecodeUnit(i, kRefBase);
        started = true;
      }
  });
  while (!started) std::this_thread::yield();
  VTDecompressionSessionInvalidate(d.session);
  const size_t atInvalidate = d.out.Count();
  decoder.join();
  EXPECT_EQ(d.out.Count(), atInvalidate);
}

}  // namespace
