#pragma once
// The CoreVideo pixel buffers the decoders and the placeholder animation fill:
// '420f' bi-planar 4:2:0 full range (a luma plane, then one plane of interleaved
// Cb/Cr at half width and height). A pixel buffer is a CF object.
#include <cstddef>

#include "platform/cf/CoreFoundation.h"

using OSType = UInt32;
using CVReturn = int32_t;
using CVOptionFlags = uint64_t;

constexpr CVReturn kCVReturnSuccess = 0;
constexpr CVReturn kCVReturnError = -6660;
constexpr CVReturn kCVReturnInvalidArgument = -6661;
constexpr CVReturn kCVReturnAllocationFailed = -6662;
constexpr CVReturn kCVReturnInvalidPixelFormat = -6680;
constexpr CVReturn kCVReturnInvalidSize = -6681;

constexpr OSType kCVPixelFormatType_420YpCbCr8BiPlanarFullRange = FourCC("420f");

struct __CVBuffer;
using CVBufferRef = __CVBuffer*;
using CVImageBufferRef = CVBufferRef;
using CVPixelBufferRef = CVImageBufferRef;

using CVPixelBufferLockFlags = CVOptionFlags;
constexpr CVPixelBufferLockFlags kCVPixelBufferLock_ReadOnly = 1;

// Attribute key; accepted, as every attribute, and changes nothing here.
extern const CFStringRef kCVPixelBufferIOSurfaceCoreAnimationCompatibilityKey;

CFTypeID CVPixelBufferGetTypeID();
// Only '420f' is made; width and height from 1 to 16384.
CVReturn CVPixelBufferCreate(CFAllocatorRef allocator, size_t width, size_t height, OSType pixelFormatType,
                             CFDictionaryRef pixelBufferAttributes, CVPixelBufferRef* pixelBufferOut);
CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef texture);
void CVPixelBufferRelease(CVPixelBufferRef texture);

// The plane addresses are there only between a lock and its unlock; locks nest.
CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef pixelBuffer, CVPixelBufferLockFlags lockFlags);
// kCVReturnError when the buffer is not locked.
CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef pixelBuffer, CVPixelBufferLockFlags unlockFlags);
// Null when unlocked or for a plane the buffer does not have.
void* CVPixelBufferGetBaseAddressOfPlane(CVPixelBufferRef pixelBuffer, size_t planeIndex);
size_t CVPixelBufferGetBytesPerRowOfPlane(CVPixelBufferRef pixelBuffer, size_t planeIndex);
size_t CVPixelBufferGetWidthOfPlane(CVPixelBufferRef pixelBuffer, size_t planeIndex);
size_t CVPixelBufferGetHeightOfPlane(CVPixelBufferRef pixelBuffer, size_t planeIndex);
size_t CVPixelBufferGetWidth(CVPixelBufferRef pixelBuffer);
size_t CVPixelBufferGetHeight(CVPixelBufferRef pixelBuffer);
OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef pixelBuffer);
