// '420f' pixel buffers: both planes in one block of memory, rows 64-byte aligned.
#include "platform/media/CoreVideo.h"

#include <cstdlib>

#include "platform/media/MediaObjects.h"
#include "platform/media/ParameterSets.h"

const CFStringRef kCVPixelBufferIOSurfaceCoreAnimationCompatibilityKey =
    CFSTR("IOSurfaceCoreAnimationCompatibility");

namespace media {
namespace {

// Both the rows and the heap block are aligned to this many bytes.
constexpr size_t kAlign = 64;

// Rounds up to the next multiple of 64: 1000 gives 1024, and 64 stays 64.
size_t AlignUp(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

// Owns one aligned heap block that is freed with the buffer. std::aligned_alloc needs the size to
// be a multiple of 64, which every LayoutBiPlanar size is, because each plane is a whole number of
// aligned rows.
class CHeapPixelMemory : public IPixelMemory {
 public:
  explicit CHeapPixelMemory(size_t size) : m_Data(static_cast<uint8_t*>(std::aligned_alloc(kAlign, size))) {}
  ~CHeapPixelMemory() override { std::free(m_Data); }
  uint8_t* Data() override { return m_Data; }

 private:
  uint8_t* const m_Data;
};

}  // namespace

// For example, 1000 x 500 gives 1024-byte luma rows and 500 chroma pairs in 1024-byte rows over
// 250 rows, with chroma at offset 512000 and a total of 768000 bytes. Odd sizes round up: a width
// of 101 gives 51 pairs.
SPlaneLayout LayoutBiPlanar(size_t width, size_t height) {
  SPlaneLayout l{};
  l.width[0] = width;
  l.height[0] = height;
  l.width[1] = (width + 1) / 2;  // Cb/Cr pairs
  l.height[1] = (height + 1) / 2;
  l.bytesPerRow[0] = AlignUp(width);
  l.bytesPerRow[1] = AlignUp(l.width[1] * 2);
  l.offset[0] = 0;
  l.offset[1] = l.bytesPerRow[0] * l.height[0];
  l.size = l.offset[1] + l.bytesPerRow[1] * l.height[1];
  return l;
}

}  // namespace media

CFTypeID CVPixelBufferGetTypeID() {
  static const CFTypeID id = cf::RegisterType("CVPixelBuffer");
  return id;
}

__CVBuffer::__CVBuffer(size_t w, size_t h, const media::SPlaneLayout& l, std::unique_ptr<media::IPixelMemory> m)
    : CRefObject(CVPixelBufferGetTypeID()), width(w), height(h), layout(l), memory(std::move(m)) {}

CVReturn CVPixelBufferCreate(CFAllocatorRef, size_t width, size_t height, OSType pixelFormatType, CFDictionaryRef,
                             CVPixelBufferRef* pixelBufferOut) {
  if (!pixelBufferOut) return kCVReturnInvalidArgument;
  *pixelBufferOut = nullptr;
  if (pixelFormatType != kCVPixelFormatType_420YpCbCr8BiPlanarFullRange) return kCVReturnInvalidPixelFormat;
  if (width == 0 || height == 0 || width > size_t(media::kMaxPictureDimension) ||
      height > size_t(media::kMaxPictureDimension))
    return kCVReturnInvalidSize;
  const media::SPlaneLayout layout = media::LayoutBiPlanar(width, height);
  auto memory = std::make_unique<media::CHeapPixelMemory>(layout.size);
  // aligned_alloc returns null on failure, which shows up here as a null Data.
  if (!memory->Data()) return kCVReturnAllocationFailed;
  *pixelBufferOut = new __CVBuffer(width, height, layout, std::move(memory));
  return kCVReturnSuccess;
}

CVPixelBufferRef CVPixelBufferRetain(CVPixelBufferRef texture) {
  if (texture) texture->Retain();
  return texture;
}

void CVPixelBufferRelease(CVPixelBufferRef texture) {
  if (texture) texture->Release();
}

CVReturn CVPixelBufferLockBaseAddress(CVPixelBufferRef pixelBuffer, CVPixelBufferLockFlags) {
  if (!pixelBuffer) return kCVReturnInvalidArgument;
  // Locks are counted, so nested locks need the same number of unlocks.
  pixelBuffer->locks.fetch_add(1, std::memory_order_acquire);
  return kCVReturnSuccess;
}

CVReturn CVPixelBufferUnlockBaseAddress(CVPixelBufferRef pixelBuffer, CVPixelBufferLockFlags) {
  if (!pixelBuffer) return kCVReturnInvalidArgument;
  // The loop never takes the count below zero: an unlock without a matching lock returns
  // kCVReturnError, and a failed exchange reloads n and tries again.
  int n = pixelBuffer->locks.load(std::memory_order_relaxed);
  do {
    if (n == 0) return kCVReturnError;
  } while (!pixelBuffer->locks.compare_exchange_weak(n, n - 1, std::memory_order_release));
  return kCVReturnSuccess;
}

void* CVPixelBufferGetBaseAddressOfPlane(CVPixelBufferRef pixelBuffer, size_t planeIndex) {
  // Plane 0 is luma and plane 1 is interleaved chroma. The result is null unless the buffer is
  // locked.
  if (!pixelBuffer || planeIndex > 1 || pixelBuffer->locks.load(std::memory_order_acquire) == 0) return nullptr;
  return pixelBuffer->memory->Data() + pixelBuffer->layout.offset[planeIndex];
}

size_t CVPixelBufferGetBytesPerRowOfPlane(CVPixelBufferRef pixelBuffer, size_t planeIndex) {
  return pixelBuffer && planeIndex <= 1 ? pixelBuffer->layout.bytesPerRow[planeIndex] : 0;
}

size_t CVPixelBufferGetWidthOfPlane(CVPixelBufferRef pixelBuffer, size_t planeIndex) {
  return pixelBuffer && planeIndex <= 1 ? pixelBuffer->layout.width[planeIndex] : 0;
}

size_t CVPixelBufferGetHeightOfPlane(CVPixelBufferRef pixelBuffer, size_t planeIndex) {
  return pixelBuffer && planeIndex <= 1 ? pixelBuffer->layout.height[planeIndex] : 0;
}

size_t CVPixelBufferGetWidth(CVPixelBufferRef pixelBuffer) { return pixelBuffer ? pixelBuffer->width : 0; }

size_t CVPixelBufferGetHeight(CVPixelBufferRef pixelBuffer) { return pixelBuffer ? pixelBuffer->height : 0; }

OSType CVPixelBufferGetPixelFormatType(CVPixelBufferRef pixelBuffer) {
  // Every buffer here is '420f', so the format is not stored.
  return pixelBuffer ? kCVPixelFormatType_420YpCbCr8BiPlanarFullRange : 0;
}
