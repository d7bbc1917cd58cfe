#pragma once
// Decompression sessions for H.264 and HEVC over libavcodec. A session decodes
// synchronously inside VTDecompressionSessionDecodeFrame and calls the output
// callback there, on the caller's thread, once per frame handed in: with a
// '420f' picture in presentation order (pictures held back for reordering come
// out in later calls, or in VTDecompressionSessionInvalidate), or with an error
// status and no picture when the frame cannot be decoded. A session is a CF
// object (CFRelease).
#include <cstdint>

#include "platform/media/CoreMedia.h"
#include "platform/media/CoreVideo.h"

struct OpaqueVTDecompressionSession;
using VTDecompressionSessionRef = OpaqueVTDecompressionSession*;
using VTDecodeFrameFlags = uint32_t;
using VTDecodeInfoFlags = uint32_t;

using VTDecompressionOutputCallback = void (*)(void* decompressionOutputRefCon, void* sourceFrameRefCon,
                                               OSStatus status, VTDecodeInfoFlags infoFlags,
                                               CVImageBufferRef imageBuffer, CMTime presentationTimeStamp,
                                               CMTime presentationDuration);

struct VTDecompressionOutputCallbackRecord {
  VTDecompressionOutputCallback decompressionOutputCallback;
  void* decompressionOutputRefCon;
};

constexpr OSStatus kVTParameterErr = -12902;                  // a missing or empty argument
constexpr OSStatus kVTInvalidSessionErr = -12903;             // the session was invalidated
constexpr OSStatus kVTAllocationFailedErr = -12904;           // no memory for a picture
constexpr OSStatus kVTCouldNotFindVideoDecoderErr = -12906;   // no decoder meets what was asked
constexpr OSStatus kVTVideoDecoderBadDataErr = -12909;        // the frame's data cannot be decoded
constexpr OSStatus kVTVideoDecoderMalfunctionErr = -12911;    // the decoder failed; make a new session

// Decoder requirement key: true asks for a VAAPI decoder, refused when no
// render node opens.
extern const CFStringRef kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder;

CFTypeID VTDecompressionSessionGetTypeID();
// True when a hardware (VAAPI) decoder for the codec can be opened here.
Boolean VTIsHardwareDecodeSupported(CMVideoCodecType codecType);
// The destination attributes are accepted and ignored: pictures are always '420f'.
OSStatus VTDecompressionSessionCreate(CFAllocatorRef allocator, CMVideoFormatDescriptionRef videoFormatDescription,
                                      CFDictionaryRef decoderOptions,
                                      CFDictionaryRef destinationImageBufferAttributes,
                                      const VTDecompressionOutputCallbackRecord* outputCallback,
                                      VTDecompressionSessionRef* decompressionSessionOut);
// True when the new description has the session's codec, picture size, profile,
// chroma format and bit depths.
Boolean VTDecompressionSessionCanAcceptFormatDescription(VTDecompressionSessionRef session,
                                                          CMFormatDescriptionRef newFormatDesc);
// One access unit of NAL units with 4-byte big-endian lengths. The data is
// copied (padded) before decoding, so the sample buffer's bytes are never read
// beyond their end. kVTParameterErr (no sample or no data) and
// kVTInvalidSessionErr come without a callback; any other status is the one the
// frame's own callback got in this call (its data cannot be decoded, or the
// decoder failed), and 0 means its callback comes now or later.
OSStatus VTDecompressionSessionDecodeFrame(VTDecompressionSessionRef session, CMSampleBufferRef sampleBuffer,
                                           VTDecodeFrameFlags decodeFlags, void* sourceFrameRefCon,
                                           VTDecodeInfoFlags* infoFlagsOut);
// Emits the pictures still held back, then error statuses for frames that gave
// none; when it returns no callback of this session follows. Must not be called
// from the session's own output callback.
void VTDecompressionSessionInvalidate(VTDecompressionSessionRef session);
