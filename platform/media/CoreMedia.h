#pragma once
// The CoreMedia calls the decoders make: times, format descriptions of H.264,
// HEVC and AAC streams, block buffers that borrow bytes, and sample buffers.
// Every object is a CF object (CFRetain/CFRelease).
#include <cstddef>
#include <cstdint>

#include "platform/cf/CoreFoundation.h"
#include "platform/media/CoreAudioTypes.h"

using FourCharCode = UInt32;
using CMItemCount = CFIndex;

// ---- Times
using CMTimeValue = int64_t;
using CMTimeScale = int32_t;
using CMTimeEpoch = int64_t;
using CMTimeFlags = uint32_t;
constexpr CMTimeFlags kCMTimeFlags_Valid = 1u << 0;

struct CMTime {
  CMTimeValue value;
  CMTimeScale timescale;
  CMTimeFlags flags;
  CMTimeEpoch epoch;
};

extern const CMTime kCMTimeInvalid;
CMTime CMTimeMake(int64_t value, int32_t timescale);

// ---- Format descriptions
struct opaqueCMFormatDescription;
using CMFormatDescriptionRef = const opaqueCMFormatDescription*;
using CMVideoFormatDescriptionRef = CMFormatDescriptionRef;
using CMAudioFormatDescriptionRef = CMFormatDescriptionRef;

using CMVideoCodecType = FourCharCode;
constexpr CMVideoCodecType kCMVideoCodecType_H264 = FourCC("avc1");
constexpr CMVideoCodecType kCMVideoCodecType_HEVC = FourCC("hvc1");

struct CMVideoDimensions {
  int32_t width;
  int32_t height;
};

constexpr OSStatus kCMFormatDescriptionError_InvalidParameter = -12710;

CFTypeID CMFormatDescriptionGetTypeID();

// Parameter sets without start codes or length prefixes: SPS then PPS. Fails with
// kCMFormatDescriptionError_InvalidParameter when they do not describe a picture.
OSStatus CMVideoFormatDescriptionCreateFromH264ParameterSets(CFAllocatorRef allocator, size_t parameterSetCount,
                                                             const uint8_t* const* parameterSetPointers,
                                                             const size_t* parameterSetSizes,
                                                             int NALUnitHeaderLength,
                                                             CMFormatDescriptionRef* formatDescriptionOut);
// VPS, SPS and PPS, as above.
OSStatus CMVideoFormatDescriptionCreateFromHEVCParameterSets(CFAllocatorRef allocator, size_t parameterSetCount,
                                                             const uint8_t* const* parameterSetPointers,
                                                             const size_t* parameterSetSizes,
                                                             int NALUnitHeaderLength, CFDictionaryRef extensions,
                                                             CMFormatDescriptionRef* formatDescriptionOut);
// Picture size after cropping; 0 x 0 for anything but a video description.
CMVideoDimensions CMVideoFormatDescriptionGetDimensions(CMVideoFormatDescriptionRef videoDesc);

// A description of the stream itself: fails without a sample rate or channels.
OSStatus CMAudioFormatDescriptionCreate(CFAllocatorRef allocator, const AudioStreamBasicDescription* asbd,
                                        size_t layoutSize, const AudioChannelLayout* layout, size_t magicCookieSize,
                                        const void* magicCookie, CFDictionaryRef extensions,
                                        CMAudioFormatDescriptionRef* formatDescriptionOut);
// Null for anything but an audio description.
const AudioStreamBasicDescription* CMAudioFormatDescriptionGetStreamBasicDescription(
    CMAudioFormatDescriptionRef desc);

// ---- Block buffers
struct OpaqueCMBlockBuffer;
using CMBlockBufferRef = OpaqueCMBlockBuffer*;
using CMBlockBufferFlags = uint32_t;
// Only ever passed as null here.
struct CMBlockBufferCustomBlockSource;

constexpr OSStatus kCMBlockBufferNoErr = 0;
constexpr OSStatus kCMBlockBufferBlockAllocationFailedErr = -12701;
constexpr OSStatus kCMBlockBufferBadOffsetParameterErr = -12703;
constexpr OSStatus kCMBlockBufferBadLengthParameterErr = -12704;
constexpr OSStatus kCMBlockBufferBadPointerParameterErr = -12705;

CFTypeID CMBlockBufferGetTypeID();
// With blockAllocator kCFAllocatorNull the buffer borrows memoryBlock, which must
// outlive it; that is the only kind of block made here.
OSStatus CMBlockBufferCreateWithMemoryBlock(CFAllocatorRef structureAllocator, void* memoryBlock,
                                            size_t blockLength, CFAllocatorRef blockAllocator,
                                            const CMBlockBufferCustomBlockSource* customBlockSource,
                                            size_t offsetToData, size_t dataLength, CMBlockBufferFlags flags,
                                            CMBlockBufferRef* blockBufferOut);

// ---- Sample buffers
struct opaqueCMSampleBuffer;
using CMSampleBufferRef = opaqueCMSampleBuffer*;
using CMSampleBufferMakeDataReadyCallback = OSStatus (*)(CMSampleBufferRef sbuf, void* makeDataReadyRefcon);

struct CMSampleTimingInfo {
  CMTime duration;
  CMTime presentationTimeStamp;
  CMTime decodeTimeStamp;
};

constexpr OSStatus kCMSampleBufferError_RequiredParameterMissing = -12731;
constexpr OSStatus kCMSampleBufferError_InvalidEntryCount = -12738;

CFTypeID CMSampleBufferGetTypeID();
// Retains the block buffer and the format description (either may be null).
// Takes ready data only, and one timing entry or one per sample, likewise sizes.
OSStatus CMSampleBufferCreate(CFAllocatorRef allocator, CMBlockBufferRef dataBuffer, Boolean dataReady,
                              CMSampleBufferMakeDataReadyCallback makeDataReadyCallback, void* makeDataReadyRefcon,
                              CMFormatDescriptionRef formatDescription, CMItemCount numSamples,
                              CMItemCount numSampleTimingEntries, const CMSampleTimingInfo* sampleTimingArray,
                              CMItemCount numSampleSizeEntries, const size_t* sampleSizeArray,
                              CMSampleBufferRef* sampleBufferOut);
