/*
 * Builds the raw-picture side of the media layer on the shared CF objects: video descriptions that
 * record a pixel format and a size, sample buffers that wrap one retained pixel buffer, and '420f'
 * pixel buffers whose memory is an IOSurface. SImageSampleBuffer extends the plain sample buffer,
 * and CSurfacePixelMemory plugs a surface into a pixel buffer's memory slot. The accessors use
 * dynamic_cast to tell these apart from the plain kinds. CreateSurfacePixelBuffer sizes its
 * surface from LayoutBiPlanar, the same layout that CVPixelBufferCreateWithIOSurface checks it
 * against. CopyPlanes moves pictures between such buffers while holding their base-address locks.
 */
#include "platform/media/CoreMediaExtras.h"

#include <algorithm>
#include <cstring>

#include "platform/iosurface/IOSurface.h"
#include "platform/media/MediaObjects.h"

// Outside an anonymous namespace: a plug-in with its own copy of this layer
// recognises these objects by the type's name.
namespace media {
// Keeps the type ID of a plain sample buffer, so the timing and format accessors accept it; only
// CMSampleBufferGetImageBuffer looks for the picture.
struct SImageSampleBuffer : opaqueCMSampleBuffer {
  cf::CRef<CVImageBufferRef> image;
};
// Holds its own reference to the surface for as long as the pixel buffer owns this memory. Data
// asks the surface for its base address on each call.
class CSurfacePixelMemory : public IPixelMemory {
 public:
  explicit CSurfacePixelMemory(IOSurfaceRef s) : surface(cf::CRef<IOSurfaceRef>::Retained(s)) {}
  uint8_t* Data() override { return static_cast<uint8_t*>(IOSurfaceGetBaseAddress(surface.get())); }
  const cf::CRef<IOSurfaceRef> surface;
};
}  // namespace media

using media::CSurfacePixelMemory;
using media::SImageSampleBuffer;

namespace {

const opaqueCMFormatDescription* VideoDescription(CMFormatDescriptionRef desc) {
  // The type ID is checked before kind is read, so a ref of another CF type is never read as a
  // description.
  if (CFGetTypeID(desc) != CMFormatDescriptionGetTypeID()) return nullptr;
  return desc->kind == opaqueCMFormatDescription::EKind::Video ? desc : nullptr;
}

}  // namespace

OSStatus CMVideoFormatDescriptionCreate(CFAllocatorRef, CMVideoCodecType codecType, int32_t width, int32_t height,
                                        CFDictionaryRef, CMVideoFormatDescriptionRef* formatDescriptionOut) {
  // Zero sizes pass; only negative ones are refused. The description carries no decoder
  // configuration, so the codec field just names the picture format.
  if (!formatDescriptionOut || width < 0 || height < 0) return kCMFormatDescriptionError_InvalidParameter;
  auto* d = new opaqueCMFormatDescription(opaqueCMFormatDescription::EKind::Video);
  d->codec = codecType;
  d->video.width = width;
  d->video.height = height;
  *formatDescriptionOut = d;
  return 0;
}

OSStatus CMVideoFormatDescriptionCreateForImageBuffer(CFAllocatorRef allocator, CVImageBufferRef imageBuffer,
                                                      CMVideoFormatDescriptionRef* formatDescriptionOut) {
  if (!formatDescriptionOut || CFGetTypeID(imageBuffer) != CVPixelBufferGetTypeID())
    return kCMFormatDescriptionError_InvalidParameter;
  // The codec type becomes the buffer's pixel format, which is always '420f' here, and the size is
  // narrowed to int32_t.
  return CMVideoFormatDescriptionCreate(allocator, CVPixelBufferGetPixelFormatType(imageBuffer),
                                        static_cast<int32_t>(CVPixelBufferGetWidth(imageBuffer)),
                                        static_cast<int32_t>(CVPixelBufferGetHeight(imageBuffer)), nullptr,
                                        formatDescriptionOut);
}

FourCharCode CMFormatDescriptionGetMediaSubType(CMFormatDescriptionRef desc) {
  const opaqueCMFormatDescription* d = VideoDescription(desc);
  // Gives 0 for audio descriptions and other objects, and 'avc1' or 'hvc1' for descriptions made
  // from parameter sets.
  return d ? d->codec : 0;
}

OSStatus CMSampleBufferCreateReadyWithImageBuffer(CFAllocatorRef, CVImageBufferRef imageBuffer,
                                                  CMVideoFormatDescriptionRef formatDescription,
                                                  const CMSampleTimingInfo* sampleTiming,
                                                  CMSampleBufferRef* sampleBufferOut) {
  if (!sampleBufferOut) return kCMSampleBufferError_RequiredParameterMissing;
  *sampleBufferOut = nullptr;
  // A picture, a video description and one timing entry are all required. No block buffer or sizes
  // are set.
  if (CFGetTypeID(imageBuffer) != CVPixelBufferGetTypeID() || !VideoDescription(formatDescription) || !sampleTiming)
    return kCMSampleBufferError_RequiredParameterMissing;
  auto* s = new SImageSampleBuffer();
  s->image = cf::CRef<CVImageBufferRef>::Retained(imageBuffer);
  s->format = cf::CRef<CMFormatDescriptionRef>::Retained(formatDescription);
  s->timing.push_back(*sampleTiming);
  *sampleBufferOut = s;
  return 0;
}

CVImageBufferRef CMSampleBufferGetImageBuffer(CMSampleBufferRef sbuf) {
  // A null ref, or a sample buffer from CMSampleBufferCreate, fails the cast and gives null.
  const auto* s = dynamic_cast<const SImageSampleBuffer*>(static_cast<const cf::CRefObject*>(sbuf));
  return s ? s->image.get() : nullptr;
}

CMTime CMSampleBufferGetPresentationTimeStamp(CMSampleBufferRef sbuf) {
  // A buffer with no timing entries gives kCMTimeInvalid; only the first entry is read.
  if (CFGetTypeID(sbuf) != CMSampleBufferGetTypeID() || sbuf->timing.empty()) return kCMTimeInvalid;
  return sbuf->timing.front().presentationTimeStamp;
}

CMFormatDescriptionRef CMSampleBufferGetFormatDescription(CMSampleBufferRef sbuf) {
  return CFGetTypeID(sbuf) == CMSampleBufferGetTypeID() ? sbuf->format.get() : nullptr;
}

namespace media {

bool TimeToNs(const CMTime& time, __int128& ns) {
  // The 128-bit product cannot overflow, since even INT64_MAX times 10^9 is about 9.2e27. For
  // example, value 1001 with timescale 30000 gives 1001e9 / 30000 = 33366666 ns, truncated.
  if (!(time.flags & kCMTimeFlags_Valid) || time.timescale <= 0 || time.value < 0) return false;
  ns = static_cast<__int128>(time.value) * 1000000000 / time.timescale;
  return true;
}

}  // namespace media

CVReturn CVPixelBufferCreateWithIOSurface(CFAllocatorRef, IOSurfaceRef surface, CFDictionaryRef,
                                          CVPixelBufferRef* pixelBufferOut) {
  if (!pixelBufferOut) return kCVReturnInvalidArgument;
  *pixelBufferOut = nullptr;
  if (CFGetTypeID(surface) != IOSurfaceGetTypeID()) return kCVReturnInvalidArgument;
  if (IOSurfaceGetPixelFormat(surface) != kCVPixelFormatType_420YpCbCr8BiPlanarFullRange)
    return kCVReturnInvalidPixelFormat;
  const size_t width = IOSurfaceGetWidth(surface), height = IOSurfaceGetHeight(surface);
  const media::SPlaneLayout layout = media::LayoutBiPlanar(width, height);
  // The luma rows must match the computed stride exactly, and the allocation must hold both
  // planes. For example, 1920 x 1080 needs 1920-byte rows and at least 3110400 bytes.
  if (IOSurfaceGetBytesPerRow(surface) != layout.bytesPerRow[0] || IOSurfaceGetAllocSize(surface) < layout.size)
    return kCVReturnInvalidSize;
  *pixelBufferOut = new __CVBuffer(width, height, layout, std::make_unique<CSurfacePixelMemory>(surface));
  return kCVReturnSuccess;
}

IOSurfaceRef CVPixelBufferGetIOSurface(CVPixelBufferRef pixelBuffer) {
  if (CFGetTypeID(pixelBuffer) != CVPixelBufferGetTypeID()) return nullptr;
  // Heap-backed buffers from CVPixelBufferCreate fail the cast and give null.
  auto* memory = dynamic_cast<CSurfacePixelMemory*>(pixelBuffer->memory.get());
  return memory ? memory->surface.get() : nullptr;
}

namespace media {

CVPixelBufferRef CreateSurfacePixelBuffer(size_t width, size_t height) {
  // The 16384 cap keeps the sizes well inside the int32_t and int64_t conversions that follow.
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return nullptr;
  const SPlaneLayout layout = LayoutBiPlanar(width, height);
  const auto number = [](int64_t v) { return cf::CRef<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v)); };
  const cf::CRef<CFNumberRef> w = number(static_cast<int64_t>(width)), h = number(static_cast<int64_t>(height)),
                              rows = number(static_cast<int64_t>(layout.bytesPerRow[0])),
                              format = number(kCVPixelFormatType_420YpCbCr8BiPlanarFullRange),
                              size = number(static_cast<int64_t>(layout.size));
  const void* keys[] = {kIOSurfaceWidth, kIOSurfaceHeight, kIOSurfaceBytesPerRow, kIOSurfacePixelFormat,
                        kIOSurfaceAllocSize};
  const void* values[] = {w.get(), h.get(), rows.get(), format.get(), size.get()};
  // With the CFType callbacks the dictionary retains its keys and values, so the numbers held by
  // CRefs can be released when this function returns.
  cf::CRef<CFDictionaryRef> properties(CFDictionaryCreate(nullptr, keys, values, 5, &kCFTypeDictionaryKeyCallBacks,
                                                          &kCFTypeDictionaryValueCallBacks));
  cf::CRef<IOSurfaceRef> surface(IOSurfaceCreate(properties.get()));
  CVPixelBufferRef out = nullptr;
  // The pixel buffer's CSurfacePixelMemory takes its own reference to the surface, which becomes
  // the last one once this CRef drops. A failed wrap leaves out null.
  if (surface) CVPixelBufferCreateWithIOSurface(nullptr, surface.get(), nullptr, &out);
  return out;
}

void CopyPlanes(CVPixelBufferRef picture, CVPixelBufferRef copy) {
  // Base addresses are handed out only while a buffer is locked, so both buffers are locked first
  // and unlocked in reverse order.
  CVPixelBufferLockBaseAddress(picture, kCVPixelBufferLock_ReadOnly);
  CVPixelBufferLockBaseAddress(copy, 0);
  for (size_t plane = 0; plane < 2; ++plane) {
    const auto* from = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(picture, plane));
    auto* to = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(copy, plane));
    const size_t rows = CVPixelBufferGetHeightOfPlane(picture, plane);
    const size_t fromRow = CVPixelBufferGetBytesPerRowOfPlane(picture, plane);
    const size_t toRow = CVPixelBufferGetBytesPerRowOfPlane(copy, plane);
    // Rows are copied one at a time using each buffer's own stride, copying at most the shorter
    // stride per row. A null base address skips the plane.
    for (size_t r = 0; from && to && r < rows; ++r) std::memcpy(to + r * toRow, from + r * fromRow, std::min(fromRow, toRow));
  }
  CVPixelBufferUnlockBaseAddress(copy, 0);
  CVPixelBufferUnlockBaseAddress(picture, kCVPixelBufferLock_ReadOnly);
}

}  // namespace media
