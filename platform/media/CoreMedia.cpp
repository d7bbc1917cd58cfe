// Times, format descriptions, block and sample buffers.
#include "platform/media/CoreMedia.h"

#include "platform/media/MediaObjects.h"

// Its flags lack kCMTimeFlags_Valid, which is what makes this time invalid, so TimeToNs refuses
// it.
const CMTime kCMTimeInvalid = {0, 0, 0, 0};

// Always marks the time valid, even with a timescale of 0 or below; TimeToNs still refuses those.
CMTime CMTimeMake(int64_t value, int32_t timescale) { return CMTime{value, timescale, kCMTimeFlags_Valid, 0}; }

CFTypeID CMFormatDescriptionGetTypeID() {
  // Registered once, on the first call, as a function-local static. Every description shares this
  // ID, and AsDescription compares against it before casting.
  static const CFTypeID id = cf::RegisterType("CMFormatDescription");
  return id;
}

CFTypeID CMBlockBufferGetTypeID() {
  static const CFTypeID id = cf::RegisterType("CMBlockBuffer");
  return id;
}

// Picture sample buffers derive from opaqueCMSampleBuffer, so they carry this same ID.
CFTypeID CMSampleBufferGetTypeID() {
  static const CFTypeID id = cf::RegisterType("CMSampleBuffer");
  return id;
}

opaqueCMFormatDescription::opaqueCMFormatDescription(EKind k)
    : CRefObject(CMFormatDescriptionGetTypeID()), kind(k) {}

OpaqueCMBlockBuffer::OpaqueCMBlockBuffer(uint8_t* d, size_t n) : CRefObject(CMBlockBufferGetTypeID()), data(d), size(n) {}

opaqueCMSampleBuffer::opaqueCMSampleBuffer() : CRefObject(CMSampleBufferGetTypeID()) {}

namespace {

using ParameterSets = std::vector<std::vector<uint8_t>>;

// Copies the parameter sets; each must hold at least its NAL header and fit a
// 16-bit length in the decoder configuration record.
bool CopyParameterSets(size_t count, const uint8_t* const* pointers, const size_t* sizes, ParameterSets& out) {
  if (!pointers || !sizes) return false;
  for (size_t i = 0; i < count; ++i) {
    // A size of 2 or more makes sure nal[0] exists for H264Type and HevcType. The copy stops at
    // the first bad set and leaves out partly filled; the callers then discard it.
    if (!pointers[i] || sizes[i] < 2 || sizes[i] > 0xFFFF) return false;
    out.emplace_back(pointers[i], pointers[i] + sizes[i]);
  }
  return true;
}

// The low five bits of the first byte are the H.264 NAL unit type: 0x67 & 0x1F = 7 (SPS), 0x68 &
// 0x1F = 8 (PPS).
int H264Type(const std::vector<uint8_t>& nal) { return nal[0] & 0x1F; }
// HEVC keeps the type in bits 1 to 6: (0x40 >> 1) & 0x3F = 32 (VPS), 0x42 gives 33 (SPS), 0x44
// gives 34 (PPS).
int HevcType(const std::vector<uint8_t>& nal) { return (nal[0] >> 1) & 0x3F; }

}  // namespace

OSStatus CMVideoFormatDescriptionCreateFromH264ParameterSets(CFAllocatorRef, size_t parameterSetCount,
                                                             const uint8_t* const* parameterSetPointers,
                                                             const size_t* parameterSetSizes,
                                                             int NALUnitHeaderLength,
                                                             CMFormatDescriptionRef* formatDescriptionOut) {
  if (!formatDescriptionOut) return kCMFormatDescriptionError_InvalidParameter;
  *formatDescriptionOut = nullptr;
  ParameterSets sets;
  // The order of the short-circuit tests matters. The count is checked before copying, and the
  // copy must succeed before sets[0] and sets[1] are indexed, so the type checks never read past
  // the vector. Only 4-byte NAL length prefixes are accepted.
  if (parameterSetCount != 2 || NALUnitHeaderLength != 4 ||
      !CopyParameterSets(parameterSetCount, parameterSetPointers, parameterSetSizes, sets) ||
      H264Type(sets[0]) != 7 || H264Type(sets[1]) != 8)
    return kCMFormatDescriptionError_InvalidParameter;
  auto* desc = new opaqueCMFormatDescription(opaqueCMFormatDescription::EKind::Video);
  // The CRef owns the new description, so the early return after a failed SPS parse releases it.
  // hold.release() hands the +1 reference to the caller.
  cf::CRef<CMFormatDescriptionRef> hold(desc);
  // The SPS parse fills desc->video, whose width and height CMVideoFormatDescriptionGetDimensions
  // later returns.
  if (!media::ParseH264Sps(sets[0].data(), sets[0].size(), desc->video))
    return kCMFormatDescriptionError_InvalidParameter;
  desc->codec = kCMVideoCodecType_H264;
  // The decoder configuration record is built from the copied sets, so the caller's buffers need
  // not outlive the call.
  desc->decoderConfig = media::MakeAvcDecoderConfig(sets[0], sets[1]);
  *formatDescriptionOut = hold.release();
  return 0;
}

OSStatus CMVideoFormatDescriptionCreateFromHEVCParameterSets(CFAllocatorRef, size_t parameterSetCount,
                                                             const uint8_t* const* parameterSetPointers,
                                                             const size_t* parameterSetSizes,
                                                             int NALUnitHeaderLength, CFDictionaryRef,
                                                             CMFormatDescriptionRef* formatDescriptionOut) {
  if (!formatDescriptionOut) return kCMFormatDescriptionError_InvalidParameter;
  *formatDescriptionOut = nullptr;
  ParameterSets sets;
  // Takes exactly VPS, SPS and PPS, in that order; any other count or order is refused.
  if (parameterSetCount != 3 || NALUnitHeaderLength != 4 ||
      !CopyParameterSets(parameterSetCount, parameterSetPointers, parameterSetSizes, sets) ||
      HevcType(sets[0]) != 32 || HevcType(sets[1]) != 33 || HevcType(sets[2]) != 34)
    return kCMFormatDescriptionError_InvalidParameter;
  auto* desc = new opaqueCMFormatDescription(opaqueCMFormatDescription::EKind::Video);
  cf::CRef<CMFormatDescriptionRef> hold(desc);
  // The dimensions come from the SPS, which is the second set here.
  if (!media::ParseHevcSps(sets[1].data(), sets[1].size(), desc->video))
    return kCMFormatDescriptionError_InvalidParameter;
  desc->codec = kCMVideoCodecType_HEVC;
  desc->decoderConfig = media::MakeHevcDecoderConfig(sets[0], sets[1], sets[2]);
  *formatDescriptionOut = hold.release();
  return 0;
}

namespace {

// Returns null for a null ref, for a CF object of another type, or for a description of the other
// kind. The type ID test must come before the static_cast.
const opaqueCMFormatDescription* AsDescription(CMFormatDescriptionRef ref, opaqueCMFormatDescription::EKind kind) {
  const cf::CRefObject* o = cf::Obj(ref);
  if (!o || o->TypeID() != CMFormatDescriptionGetTypeID()) return nullptr;
  const auto* d = static_cast<const opaqueCMFormatDescription*>(o);
  return d->kind == kind ? d : nullptr;
}

}  // namespace

CMVideoDimensions CMVideoFormatDescriptionGetDimensions(CMVideoFormatDescriptionRef videoDesc) {
  const auto* d = AsDescription(videoDesc, opaqueCMFormatDescription::EKind::Video);
  // An audio description or a null ref gives 0 x 0.
  return d ? CMVideoDimensions{d->video.width, d->video.height} : CMVideoDimensions{0, 0};
}

OSStatus CMAudioFormatDescriptionCreate(CFAllocatorRef, const AudioStreamBasicDescription* asbd, size_t, const AudioChannelLayout*,
                                        size_t, const void*, CFDictionaryRef,
                                        CMAudioFormatDescriptionRef* formatDescriptionOut) {
  if (!formatDescriptionOut) return kCMFormatDescriptionError_InvalidParameter;
  *formatDescriptionOut = nullptr;
  // !(mSampleRate > 0) also refuses a NaN rate, which a plain <= 0 test would let through. The
  // layout, the magic cookie and the extensions are ignored.
  if (!asbd || !(asbd->mSampleRate > 0) || asbd->mChannelsPerFrame == 0 || asbd->mFormatID == 0)
    return kCMFormatDescriptionError_InvalidParameter;
  // Nothing can fail after this point, so the raw pointer is handed out without a CRef guard.
  auto* desc = new opaqueCMFormatDescription(opaqueCMFormatDescription::EKind::Audio);
  desc->audio = *asbd;
  *formatDescriptionOut = desc;
  return 0;
}

const AudioStreamBasicDescription* CMAudioFormatDescriptionGetStreamBasicDescription(CMAudioFormatDescriptionRef desc) {
  const auto* d = AsDescription(desc, opaqueCMFormatDescription::EKind::Audio);
  return d ? &d->audio : nullptr;
}

OSStatus CMBlockBufferCreateWithMemoryBlock(CFAllocatorRef, void* memoryBlock, size_t blockLength,
                                            CFAllocatorRef blockAllocator, const CMBlockBufferCustomBlockSource* customBlockSource,
                                            size_t offsetToData, size_t dataLength, CMBlockBufferFlags,
                                            CMBlockBufferRef* blockBufferOut) {
  // The structure allocator and the flags are ignored.
  if (!blockBufferOut) return kCMBlockBufferBadPointerParameterErr;
  *blockBufferOut = nullptr;
  // Only borrowed blocks are made: no block is ever allocated or freed here.
  if (!memoryBlock || blockAllocator != kCFAllocatorNull || customBlockSource)
    return kCMBlockBufferBadPointerParameterErr;
  // The offset is checked first so that blockLength - offsetToData cannot wrap. For example, with
  // blockLength 100 and offset 40, a dataLength of 60 passes and 61 fails with the length error.
  if (offsetToData > blockLength) return kCMBlockBufferBadOffsetParameterErr;
  if (dataLength > blockLength - offsetToData) return kCMBlockBufferBadLengthParameterErr;
  *blockBufferOut = new OpaqueCMBlockBuffer(static_cast<uint8_t*>(memoryBlock) + offsetToData, dataLength);
  return kCMBlockBufferNoErr;
}

OSStatus CMSampleBufferCreate(CFAllocatorRef, CMBlockBufferRef dataBuffer, Boolean dataReady,
                              CMSampleBufferMakeDataReadyCallback makeDataReadyCallback, void*,
                              CMFormatDescriptionRef formatDescription, CMItemCount numSamples,
                              CMItemCount numSampleTimingEntries, const CMSampleTimingInfo* sampleTimingArray,
                              CMItemCount numSampleSizeEntries, const size_t* sampleSizeArray,
                              CMSampleBufferRef* sampleBufferOut) {
  if (!sampleBufferOut) return kCMSampleBufferError_RequiredParameterMissing;
  *sampleBufferOut = nullptr;
  // Only ready data without a callback is taken, and any count above zero needs its array.
  if (!dataReady || makeDataReadyCallback || numSamples < 0 ||
      (numSampleTimingEntries > 0 && !sampleTimingArray) || (numSampleSizeEntries > 0 && !sampleSizeArray))
    return kCMSampleBufferError_RequiredParameterMissing;
  // Allowed counts are zero entries, one entry shared by all samples, or one entry per sample.
  // With numSamples 3, counts of 0, 1 and 3 pass and 2 fails.
  const auto entriesFit = [numSamples](CMItemCount n) { return n == 0 || n == 1 || n == numSamples; };
  if (!entriesFit(numSampleTimingEntries) || !entriesFit(numSampleSizeEntries))
    return kCMSampleBufferError_InvalidEntryCount;
  // The samples must lie inside the data.
  size_t total = 0;
  // A single size entry applies to every sample: 4 samples with sizes {100} total 400, which must
  // fit in the block buffer's size. With no size entries the total stays 0.
  for (CMItemCount i = 0; i < numSamples && numSampleSizeEntries > 0; ++i) {
    const size_t s = sampleSizeArray[numSampleSizeEntries == 1 ? 0 : i];
    // Refuses before total + s could wrap past SIZE_MAX.
    if (s > SIZE_MAX - total) return kCMSampleBufferError_InvalidEntryCount;
    total += s;
  }
  // A null data buffer counts as 0 bytes, so it passes only when the sizes add up to 0.
  if (total > (dataBuffer ? dataBuffer->size : 0)) return kCMSampleBufferError_InvalidEntryCount;
  auto* sb = new opaqueCMSampleBuffer();
  // Each CRef takes a reference of its own, so the caller keeps theirs and must still release it.
  sb->dataBuffer = cf::CRef<CMBlockBufferRef>::Retained(dataBuffer);
  sb->format = cf::CRef<CMFormatDescriptionRef>::Retained(formatDescription);
  // Timing and sizes are copied, so the caller's arrays may be freed after return. A count of 0
  // gives an empty range.
  sb->timing.assign(sampleTimingArray, sampleTimingArray + numSampleTimingEntries);
  sb->sizes.assign(sampleSizeArray, sampleSizeArray + numSampleSizeEntries);
  *sampleBufferOut = sb;
  return 0;
}
