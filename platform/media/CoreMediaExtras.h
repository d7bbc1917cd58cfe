#pragma once
// CoreMedia calls of the camera extension and its clients beyond the decoders'
// subset: raw-picture format descriptions, sample buffers around pixel buffers,
// and presentation times.
#include "platform/media/CoreMedia.h"
#include "platform/media/CoreVideo.h"

// A video description of uncompressed pictures of the pixel format and size.
OSStatus CMVideoFormatDescriptionCreate(CFAllocatorRef allocator, CMVideoCodecType codecType, int32_t width,
                                        int32_t height, CFDictionaryRef extensions,
                                        CMVideoFormatDescriptionRef* formatDescriptionOut);
OSStatus CMVideoFormatDescriptionCreateForImageBuffer(CFAllocatorRef allocator, CVImageBufferRef imageBuffer,
                                                      CMVideoFormatDescriptionRef* formatDescriptionOut);
FourCharCode CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef desc);

// A ready sample buffer holding one picture (retained) with one timing entry.
OSStatus CMSampleBufferCreateReadyWithImageBuffer(CFAllocatorRef allocator, CVImageBufferRef imageBuffer,
                                                  CMVideoFormatDescriptionRef formatDescription,
                                                  const CMSampleTimingInfo* sampleTiming,
                                                  CMSampleBufferRef* sampleBufferOut);
// Null when the sample buffer holds no picture.
CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef sbuf);
CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef sbuf);
CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef sbuf);

namespace media {

// A valid, non-negative time in nanoseconds, computed without overflow; false for
// invalid times, timescales of 0 or below and negative values.
bool TimeToNs(const CMTime& time, __int128& ns);

}  // namespace media

// ---- Pixel buffers over IOSurfaces ('420f': both planes in the surface's bytes)
struct __IOSurface;
using IOSurfaceRef = __IOSurface*;

// A '420f' pixel buffer over the surface (retained); fails when the surface's
// format, rows or size cannot hold the planes.
CVReturn CVPixelBufferCreateWithIOSurface(CFAllocatorRef allocator, IOSurfaceRef surface,
                                          CFDictionaryRef pixelBufferAttributes, CVPixelBufferRef* pixelBufferOut);
// The surface behind a pixel buffer, or null for one in plain memory.
IOSurfaceRef CVPixelBufferGetIOSurface(CVPixelBufferRef pixelBuffer);

namespace media {
// A new '420f' pixel buffer over a new surface (+1), or null.
CVPixelBufferRef CreateSurfacePixelBuffer(size_t width, size_t height);
// Copies the planes of one '420f' picture into another of the same size.
void CopyPlanes(CVPixelBufferRef from, CVPixelBufferRef to);
}  // namespace media
