// Format descriptions from encoded parameter sets, block and sample buffers,
// and '420f' pixel buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/media/CoreMedia.h"
#include "platform/media/CoreVideo.h"
#include "platform/media/MediaObjects.h"
#include "tests/platform/media/TestStreams.h"

namespace {

using testing_media::Describe;
using testing_media::Encode;
using testing_media::Units;

// The parameter sets of a first key frame.
Units ParameterSets(const std::string& encoder, int width, int height, const std::string& profile = {}) {
  // Encodes a single frame and takes the parameter sets from its first packet; the second argument
  // tells the extractor whether the stream is HEVC.
  return testing_media::ParameterSets(Encode(encoder, width, height, 1, profile).at(0).data, encoder == "libx265");
}

// A block buffer borrowing all of `bytes`.
CMBlockBufferRef Borrow(std::vector<uint8_t>& bytes) {
  // With kCFAllocatorNull as the block allocator, the block does not free the bytes, so the vector
  // must outlive the block. The data range is the whole vector: offset 0, length bytes.size().
  CMBlockBufferRef block = nullptr;
  EXPECT_EQ(CMBlockBufferCreateWithMemoryBlock(kCFAllocatorDefault, bytes.data(), bytes.size(), kCFAllocatorNull, nullptr,
                                               0, bytes.size(), 0, &block),
            kCMBlockBufferNoErr);
  return block;
}

TEST(CMTime, MakeIsValidAndInvalidIsNot) {
  // 3003/30000 s is 0.1001 s, one frame at 29.97 frames per second.
  const CMTime t = CMTimeMake(3003, 30000);
  EXPECT_EQ(t.value, 3003);
  EXPECT_EQ(t.timescale, 30000);
  EXPECT_TRUE(t.flags & kCMTimeFlags_Valid);
  EXPECT_FALSE(kCMTimeInvalid.flags & kCMTimeFlags_Valid);
}

// One encoder name and a picture size; "libx265" selects HEVC and any other name H.264.
struct SSizeCase {
  const char* encoder;
  int width, height;
};

class VideoDescription : public ::testing::TestWithParam<SSizeCase> {};

// The sizes come back after cropping: 1080 is coded as 1088 in H.264, odd sizes
// as whole macroblocks or coding units.
TEST_P(VideoDescription, DimensionsFromEncodedParameterSets) {
  const SSizeCase c = GetParam();
  const bool hevc = std::string(c.encoder) == "libx265";
  CMFormatDescriptionRef desc = nullptr;
  ASSERT_EQ(Describe(hevc, ParameterSets(c.encoder, c.width, c.height), &desc), 0);
  const CMVideoDimensions d = CMVideoFormatDescriptionGetDimensions(desc);
  EXPECT_EQ(d.width, c.width);
  EXPECT_EQ(d.height, c.height);
  EXPECT_EQ(desc->codec, hevc ? kCMVideoCodecType_HEVC : kCMVideoCodecType_H264);
  EXPECT_EQ(CFGetTypeID(desc), CMFormatDescriptionGetTypeID());
  CFRelease(desc);
}

// 322 × 242 is a multiple of 16 in neither direction, so its coded size is larger and only
// cropping gives back the requested size.
INSTANTIATE_TEST_SUITE_P(Sizes, VideoDescription,
                         ::testing::Values(SSizeCase{"libx264", 1920, 1080}, SSizeCase{"libx264", 640, 360},
                                           SSizeCase{"libx264", 322, 242}, SSizeCase{"libx265", 1920, 1080},
                                           SSizeCase{"libx265", 848, 480}, SSizeCase{"libx265", 322, 242}));

TEST(VideoDescription, ProfileAndBitDepthAreRead) {
  CMFormatDescriptionRef desc = nullptr;
  ASSERT_EQ(Describe(false, ParameterSets("libx264", 320, 240, "baseline"), &desc), 0);
  // profile_idc 66 is H.264 Baseline and 100 is High.
  EXPECT_EQ(desc->video.profile, 66);
  EXPECT_EQ(desc->video.bitDepthLuma, 8);
  CFRelease(desc);
  ASSERT_EQ(Describe(false, ParameterSets("libx264", 320, 240, "high"), &desc), 0);
  EXPECT_EQ(desc->video.profile, 100);
  // chroma_format_idc 1 is 4:2:0.
  EXPECT_EQ(desc->video.chromaFormat, 1);
  CFRelease(desc);
}

// Every cut of a real parameter set, and the wrong kinds and counts, are refused
// without reading outside what was given.
TEST(VideoDescription, HostileParameterSetsAreRefused) {
  for (const bool hevc : {false, true}) {
    const Units good = ParameterSets(hevc ? "libx265" : "libx264", 320, 240);
    // HEVC parameter sets come as VPS, SPS, PPS and H.264 sets as SPS, PPS, so the SPS is at index
    // 1 or 0.
    const size_t spsIndex = hevc ? 1 : 0;
    // Every prefix of the SPS, from empty up to one byte short, takes the place of the whole.
    for (size_t cut = 0; cut < good[spsIndex].size(); ++cut) {
      Units sets = good;
      sets[spsIndex] = std::vector<uint8_t>(good[spsIndex].begin(), good[spsIndex].begin() + static_cast<long>(cut));
      CMFormatDescriptionRef desc = nullptr;
      const OSStatus s = Describe(hevc, sets, &desc);
      // Either outcome is allowed. A success must still give the true width, and a failure must
      // give the parameter error and leave desc null.
      if (s == 0) {
        // A cut inside the trailing fields still says the size.
        EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(desc).width, 320);
        CFRelease(desc);
      } else {
        EXPECT_EQ(s, kCMFormatDescriptionError_InvalidParameter);
        EXPECT_EQ(desc, nullptr);
      }
    }
    CMFormatDescriptionRef desc = nullptr;
    Units swapped = good;
    // Swapping the first two sets puts a set of the wrong kind in each of those positions.
    std::swap(swapped[0], swapped[1]);
    EXPECT_EQ(Describe(hevc, swapped, &desc), kCMFormatDescriptionError_InvalidParameter);
    // Dropping the last set leaves too few sets.
    EXPECT_EQ(Describe(hevc, Units(good.begin(), good.end() - 1), &desc), kCMFormatDescriptionError_InvalidParameter);
    EXPECT_EQ(Describe(hevc, good, &desc, 2), kCMFormatDescriptionError_InvalidParameter);
    Units huge = good;
    // The SPS is padded with 0xFF to 70000 bytes, more than 65535, the most a 16-bit size can
    // state.
    huge[spsIndex].resize(70000, 0xFF);
    EXPECT_EQ(Describe(hevc, huge, &desc), kCMFormatDescriptionError_InvalidParameter);
    EXPECT_EQ(desc, nullptr);
  }
}

TEST(VideoDescription, OversizedPicturesAreRefused) {
  // Baseline SPS, 1024 x 1024 macroblocks (16384 + 16 pixels): exp-Golomb 1023 is
  // 19 bits; the bits are laid out by hand.
  // profile 66, flags 0, level 40, sps id 0 (1), log2_max_frame_num-4 = 0 (1),
  // poc type 2 (011), refs 1 (010), gaps 0, width-1 = 1024, height-1 = 1024.
  std::vector<uint8_t> sps = {0x67, 66, 0, 40};
  // In exp-Golomb, ue(n) writes n + 1 in binary, led by one zero fewer than its bit count. For
  // example, ue(2) is 3 = 11, led by one zero: 011.
  std::vector<int> bits = {1, 1, 0, 1, 1, 0, 1, 0, 0};
  // Each size takes 21 bits. A decoder reads 1024 and adds 1, giving 1025 macroblocks, or 16400
  // pixels.
  for (int k = 0; k < 2; ++k) {  // ue(1024): 10 zeros, then 1025 in 11 bits
    for (int i = 0; i < 10; ++i) bits.push_back(0);
    for (int i = 10; i >= 0; --i) bits.push_back((1025 >> i) & 1);
  }
  for (int b : {1, 1, 0, 1}) bits.push_back(b);  // frame_mbs_only, direct8x8, no crop, stop bit
  while (bits.size() % 8) bits.push_back(0);
  for (size_t i = 0; i < bits.size(); i += 8) {
    uint8_t v = 0;
    // Packs each group of 8 bits most significant bit first, the order in which a bitstream reader
    // consumes them.
    for (size_t j = 0; j < 8; ++j) v = static_cast<uint8_t>((v << 1) | bits[i + j]);
    sps.push_back(v);
  }
  const Units sets = {sps, {0x68, 0xCE, 0x38, 0x80}};
  CMFormatDescriptionRef desc = nullptr;
  // 16400 pixels is past 16384, the same bound at which pixel buffer creation refuses 16385, so
  // the description is refused.
  EXPECT_EQ(Describe(false, sets, &desc), kCMFormatDescriptionError_InvalidParameter);
}

TEST(AudioDescription, KeepsTheStreamDescription) {
  AudioStreamBasicDescription asbd{};
  asbd.mSampleRate = 48000;
  asbd.mFormatID = kAudioFormatMPEG4AAC;
  asbd.mFramesPerPacket = 1024;
  asbd.mChannelsPerFrame = 2;
  CMAudioFormatDescriptionRef desc = nullptr;
  ASSERT_EQ(CMAudioFormatDescriptionCreate(kCFAllocatorDefault, &asbd, 0, nullptr, 0, nullptr, nullptr, &desc), 0);
  const AudioStreamBasicDescription* got = CMAudioFormatDescriptionGetStreamBasicDescription(desc);
  ASSERT_NE(got, nullptr);
  // The stored description must equal the given one byte for byte.
  EXPECT_EQ(std::memcmp(got, &asbd, sizeof asbd), 0);
  // An audio description has no video dimensions, and asking for them gives width 0 rather than a
  // failure.
  EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(desc).width, 0);
  CFRelease(desc);

  asbd.mChannelsPerFrame = 0;  // nothing to build a converter from
  EXPECT_EQ(CMAudioFormatDescriptionCreate(kCFAllocatorDefault, &asbd, 0, nullptr, 0, nullptr, nullptr, &desc),
            kCMFormatDescriptionError_InvalidParameter);
  EXPECT_EQ(desc, nullptr);
}

TEST(BlockBuffer, BorrowsTheBytesAndChecksTheRange) {
  std::vector<uint8_t> bytes(100);
  CMBlockBufferRef block = Borrow(bytes);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->data, bytes.data());
  EXPECT_EQ(block->size, 100u);
  CFRelease(block);

  struct SCase {
    size_t offset, length;
    CFAllocatorRef allocator;
    OSStatus want;
  };
  // Offset 101 starts past the 100 bytes, and offset 10 plus length 91 ends at 101, one byte past.
  // A block allocator other than kCFAllocatorNull, together with caller memory, is refused as a
  // bad pointer.
  for (const SCase& c : {SCase{101, 0, kCFAllocatorNull, kCMBlockBufferBadOffsetParameterErr},
                         SCase{10, 91, kCFAllocatorNull, kCMBlockBufferBadLengthParameterErr},
                         SCase{0, 10, kCFAllocatorDefault, kCMBlockBufferBadPointerParameterErr}}) {
    EXPECT_EQ(CMBlockBufferCreateWithMemoryBlock(kCFAllocatorDefault, bytes.data(), bytes.size(), c.allocator, nullptr,
                                                 c.offset, c.length, 0, &block),
              c.want);
    // block still holds the pointer released above, so this shows that each failure writes
    // nullptr.
    EXPECT_EQ(block, nullptr);
  }
}

TEST(SampleBuffer, HoldsItsBlockAndDescriptionAndTiming) {
  std::vector<uint8_t> bytes(64);
  CMBlockBufferRef block = Borrow(bytes);
  CMFormatDescriptionRef desc = nullptr;
  ASSERT_EQ(Describe(false, ParameterSets("libx264", 320, 240), &desc), 0);
  // The timing entry is duration, presentation time and decode time; only the presentation time,
  // 90/30000, is set.
  const CMSampleTimingInfo timing = {kCMTimeInvalid, CMTimeMake(90, 30000), kCMTimeInvalid};
  const size_t size = bytes.size();
  CMSampleBufferRef sample = nullptr;
  // One sample, marked data-ready, with one timing entry and one size entry, on the borrowed block
  // and the 320 × 240 description.
  ASSERT_EQ(CMSampleBufferCreate(kCFAllocatorDefault, block, true, nullptr, nullptr, desc, 1, 1, &timing, 1, &size, &sample),
            0);
  CFRelease(block);
  CFRelease(desc);
  // What the sample holds outlives the creator's references.
  EXPECT_EQ(sample->dataBuffer.get()->data, bytes.data());
  EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(sample->format.get()).height, 240);
  EXPECT_EQ(sample->timing.at(0).presentationTimeStamp.value, 90);
  CFRelease(sample);

  const size_t tooBig = bytes.size() + 1;
  // With no block, a size entry of 65 bytes is refused as InvalidEntryCount.
  EXPECT_EQ(CMSampleBufferCreate(kCFAllocatorDefault, nullptr, true, nullptr, nullptr, nullptr, 1, 1, &timing, 1, &tooBig,
                                 &sample),
            kCMSampleBufferError_InvalidEntryCount);
  // No block, no description and data not ready is refused as a missing required parameter.
  EXPECT_EQ(CMSampleBufferCreate(kCFAllocatorDefault, nullptr, false, nullptr, nullptr, nullptr, 1, 0, nullptr, 0, nullptr,
                                 &sample),
            kCMSampleBufferError_RequiredParameterMissing);
  // Both failures leave the output null.
  EXPECT_EQ(sample, nullptr);
}

struct SPixelCase {
  size_t width, height;
};

class PixelBuffer : public ::testing::TestWithParam<SPixelCase> {};

// Every byte of both planes can be written between lock and unlock (ASan
// watches the block's end).
TEST_P(PixelBuffer, PlanesCoverThePicture) {
  const SPixelCase c = GetParam();
  CVPixelBufferRef pb = nullptr;
  ASSERT_EQ(CVPixelBufferCreate(kCFAllocatorDefault, c.width, c.height, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange,
                                nullptr, &pb),
            kCVReturnSuccess);
  EXPECT_EQ(CVPixelBufferGetWidth(pb), c.width);
  EXPECT_EQ(CVPixelBufferGetHeight(pb), c.height);
  EXPECT_EQ(CVPixelBufferGetPixelFormatType(pb), kCVPixelFormatType_420YpCbCr8BiPlanarFullRange);
  // Plane 1 holds interleaved Cb and Cr at half size, rounded up. For 641 × 361 that is 321 × 181
  // pairs, so 642 bytes a row.
  EXPECT_EQ(CVPixelBufferGetWidthOfPlane(pb, 1), (c.width + 1) / 2);
  EXPECT_EQ(CVPixelBufferGetHeightOfPlane(pb, 1), (c.height + 1) / 2);
  // Base addresses are handed out only while the buffer is locked.
  EXPECT_EQ(CVPixelBufferGetBaseAddressOfPlane(pb, 0), nullptr);  // not locked
  ASSERT_EQ(CVPixelBufferLockBaseAddress(pb, 0), kCVReturnSuccess);
  for (size_t plane = 0; plane < 2; ++plane) {
    auto* base = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pb, plane));
    ASSERT_NE(base, nullptr);
    const size_t stride = CVPixelBufferGetBytesPerRowOfPlane(pb, plane);
    const size_t rowBytes = plane == 0 ? c.width : 2 * ((c.width + 1) / 2);
    EXPECT_GE(stride, rowBytes);
    EXPECT_EQ(stride % 64, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % 64, 0u);
    // Each row is filled to its full stride, padding included, so a plane smaller than stride ×
    // rows would be written past its end.
    for (size_t y = 0; y < CVPixelBufferGetHeightOfPlane(pb, plane); ++y) std::memset(base + y * stride, 0x80, stride);
  }
  // The format has two planes, so plane 2 has no address.
  EXPECT_EQ(CVPixelBufferGetBaseAddressOfPlane(pb, 2), nullptr);
  EXPECT_EQ(CVPixelBufferUnlockBaseAddress(pb, 0), kCVReturnSuccess);
  CVPixelBufferRelease(pb);
}

// 641 × 361 and 1 × 1 exercise the rounding up of odd sizes for the chroma plane.
INSTANTIATE_TEST_SUITE_P(Sizes, PixelBuffer,
                         ::testing::Values(SPixelCase{1920, 1080}, SPixelCase{640, 360}, SPixelCase{641, 361},
                                           SPixelCase{1, 1}));

TEST(PixelBuffer, RetainReleaseAndNestedLocks) {
  CVPixelBufferRef pb = nullptr;
  ASSERT_EQ(CVPixelBufferCreate(kCFAllocatorDefault, 64, 64, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, nullptr, &pb),
            0);
  EXPECT_EQ(CVPixelBufferRetain(pb), pb);
  CVPixelBufferRelease(pb);  // the creator's reference still holds it
  // Locks nest: a read-only lock followed by a write lock leaves two locks to undo.
  EXPECT_EQ(CVPixelBufferLockBaseAddress(pb, kCVPixelBufferLock_ReadOnly), 0);
  EXPECT_EQ(CVPixelBufferLockBaseAddress(pb, 0), 0);
  EXPECT_EQ(CVPixelBufferUnlockBaseAddress(pb, 0), 0);
  // After one unlock the buffer is still locked, so the plane address stays available.
  EXPECT_NE(CVPixelBufferGetBaseAddressOfPlane(pb, 1), nullptr);  // one lock left
  EXPECT_EQ(CVPixelBufferUnlockBaseAddress(pb, kCVPixelBufferLock_ReadOnly), 0);
  // No lock is left, so a further unlock is an error.
  EXPECT_EQ(CVPixelBufferUnlockBaseAddress(pb, 0), kCVReturnError);
  EXPECT_EQ(CFGetTypeID(pb), CVPixelBufferGetTypeID());
  CFRelease(pb);  // a pixel buffer is a CF object
  // Release and retain accept nullptr, and retain returns it unchanged.
  CVPixelBufferRelease(nullptr);
  EXPECT_EQ(CVPixelBufferRetain(nullptr), nullptr);
}

// Pictures are handed between decoder, session and device threads: references
// taken and dropped on several threads at once leave exactly the creator's.
TEST(PixelBuffer, RetainReleaseAcrossThreads) {
  CVPixelBufferRef pb = nullptr;
  ASSERT_EQ(CVPixelBufferCreate(kCFAllocatorDefault, 16, 16, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, nullptr, &pb),
            0);
  std::vector<std::thread> threads;
  // Four threads each run 10000 rounds of retain, read-only lock, unlock and release, so every
  // count must end where it began.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([pb] {
      for (int i = 0; i < 10000; ++i) {
        CVPixelBufferRetain(pb);
        CVPixelBufferLockBaseAddress(pb, kCVPixelBufferLock_ReadOnly);
        CVPixelBufferUnlockBaseAddress(pb, kCVPixelBufferLock_ReadOnly);
        CVPixelBufferRelease(pb);
      }
    });
  for (auto& t : threads) t.join();
  // An unlock with nothing locked fails, so this error shows that no lock from the threads was
  // left behind.
  EXPECT_EQ(CVPixelBufferUnlockBaseAddress(pb, 0), kCVReturnError);  // every lock undone
  CVPixelBufferRelease(pb);  // the last reference: ASan sees a double free or a leak
}

TEST(PixelBuffer, RefusesOtherFormatsAndSizes) {
  // The final create succeeds with this attribute dictionary, so the refusals below come from
  // format and size alone.
  const void* key = kCVPixelBufferIOSurfaceCoreAnimationCompatibilityKey;
  const void* value = kCFBooleanTrue;
  CFDictionaryRef attributes = CFDictionaryCreate(kCFAllocatorDefault, &key, &value, 1,
                                                  &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CVPixelBufferRef pb = nullptr;
  // A BGRA buffer is refused as an invalid pixel format.
  EXPECT_EQ(CVPixelBufferCreate(kCFAllocatorDefault, 64, 64, FourCC("BGRA"), attributes, &pb), kCVReturnInvalidPixelFormat);
  EXPECT_EQ(CVPixelBufferCreate(kCFAllocatorDefault, 0, 64, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, attributes, &pb),
            kCVReturnInvalidSize);
  // A width of 0 and a width of 16385 are both refused as invalid sizes.
  EXPECT_EQ(CVPixelBufferCreate(kCFAllocatorDefault, 16385, 64, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, attributes,
                                &pb),
            kCVReturnInvalidSize);
  // pb stays null through each refusal.
  EXPECT_EQ(pb, nullptr);
  ASSERT_EQ(CVPixelBufferCreate(kCFAllocatorDefault, 64, 64, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, attributes, &pb),
            0);
  CVPixelBufferRelease(pb);
  CFRelease(attributes);
}

}  // namespace
