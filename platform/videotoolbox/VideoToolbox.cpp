/*
 * Implements the decompression session functions over CAvVideoDecoder. Create checks the
 * description and callback, opens a decoder (VAAPI only when the options' boolean key is true,
 * software otherwise) and wraps it in a CF ref object that retains the description. DecodeFrame
 * packs the refcon and the sample's first timing entry into an SFrameInfo, then decodes under the
 * session mutex through a lambda that forwards each output to Emit. Invalidate drains under the
 * same mutex and drops the decoder, after which DecodeFrame returns kVTInvalidSessionErr.
 */
#include "platform/videotoolbox/VideoToolbox.h"

#include <mutex>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/videotoolbox/AvVideoDecoder.h"

const CFStringRef kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder =
    CFSTR("RequireHardwareAcceleratedVideoDecoder");

CFTypeID VTDecompressionSessionGetTypeID() {
  // The type is registered once, on the first call; static initialisation makes concurrent first
  // calls wait for it.
  static const CFTypeID id = cf::RegisterType("VTDecompressionSession");
  return id;
}

Boolean VTIsHardwareDecodeSupported(CMVideoCodecType codecType) {
  return vt::CAvVideoDecoder::HardwareAvailable(codecType);
}

struct OpaqueVTDecompressionSession : cf::CRefObject {
  OpaqueVTDecompressionSession(CMFormatDescriptionRef f, const VTDecompressionOutputCallbackRecord& cb,
                               std::unique_ptr<vt::CAvVideoDecoder> d)
      : CRefObject(VTDecompressionSessionGetTypeID()),
        format(cf::CRef<CMFormatDescriptionRef>::Retained(f)),
        callback(cb),
        decoder(std::move(d)) {}

  // With no callback function the outputs are dropped; when there is one, the info flags passed
  // are always 0.
  void Emit(OSStatus status, CVPixelBufferRef picture, const vt::SFrameInfo& info) const {
    if (callback.decompressionOutputCallback)
      callback.decompressionOutputCallback(callback.decompressionOutputRefCon, info.refCon, status, 0, picture,
                                           info.presentationTime, info.duration);
  }

  // The description is retained so CanAcceptFormatDescription can compare against it for the
  // session's whole life.
  const cf::CRef<CMFormatDescriptionRef> format;
  const VTDecompressionOutputCallbackRecord callback;
  // Decoding and invalidation exclude each other, so once invalidation has
  // returned no callback can come.
  base::CMutex mutex;
  std::unique_ptr<vt::CAvVideoDecoder> decoder GUARDED_BY(mutex);  // null once invalidated
};

namespace {

const opaqueCMFormatDescription* AsVideoDescription(CMFormatDescriptionRef ref) {
  const cf::CRefObject* o = cf::Obj(ref);
  // Null refs, objects of another type and non-video descriptions all give null.
  if (!o || o->TypeID() != CMFormatDescriptionGetTypeID()) return nullptr;
  const auto* d = static_cast<const opaqueCMFormatDescription*>(o);
  return d->kind == opaqueCMFormatDescription::EKind::Video ? d : nullptr;
}

bool RequiresHardware(CFDictionaryRef decoderOptions) {
  if (!decoderOptions) return false;
  const void* v = CFDictionaryGetValue(decoderOptions, kVTVideoDecoderSpecification_RequireHardwareAcceleratedVideoDecoder);
  // Only a CFBoolean true asks for hardware; a missing key, false or a value of any other type
  // gives the software decoder.
  return v && CFGetTypeID(v) == CFBooleanGetTypeID() && CFBooleanGetValue(static_cast<CFBooleanRef>(v));
}

}  // namespace

OSStatus VTDecompressionSessionCreate(CFAllocatorRef, CMVideoFormatDescriptionRef videoFormatDescription,
                                      CFDictionaryRef decoderOptions, CFDictionaryRef,
                                      const VTDecompressionOutputCallbackRecord* outputCallback,
                                      VTDecompressionSessionRef* decompressionSessionOut) {
  // The out pointer is cleared first, so every later failure leaves it null.
  if (!decompressionSessionOut) return kVTParameterErr;
  *decompressionSessionOut = nullptr;
  const opaqueCMFormatDescription* format = AsVideoDescription(videoFormatDescription);
  if (!format || !outputCallback) return kVTParameterErr;
  OSStatus status = 0;
  std::unique_ptr<vt::CAvVideoDecoder> decoder =
      vt::CAvVideoDecoder::Open(*format, RequiresHardware(decoderOptions), status);
  // The status is the one Open set: no decoder, no VAAPI node, or no memory.
  if (!decoder) return status;
  *decompressionSessionOut = new OpaqueVTDecompressionSession(videoFormatDescription, *outputCallback, std::move(decoder));
  return 0;
}

Boolean VTDecompressionSessionCanAcceptFormatDescription(VTDecompressionSessionRef session,
                                                          CMFormatDescriptionRef newFormatDesc) {
  const opaqueCMFormatDescription* next = AsVideoDescription(newFormatDesc);
  if (!session || !next) return false;
  // The stored description passed AsVideoDescription at creation, so this dereference cannot be
  // null.
  const opaqueCMFormatDescription& cur = *AsVideoDescription(session->format.get());
  const media::SVideoParameters &a = cur.video, &b = next->video;
  return cur.codec == next->codec && a.width == b.width && a.height == b.height && a.profile == b.profile &&
         a.chromaFormat == b.chromaFormat && a.bitDepthLuma == b.bitDepthLuma && a.bitDepthChroma == b.bitDepthChroma;
}

OSStatus VTDecompressionSessionDecodeFrame(VTDecompressionSessionRef session, CMSampleBufferRef sampleBuffer,
                                           VTDecodeFrameFlags, void* sourceFrameRefCon,
                                           VTDecodeInfoFlags* infoFlagsOut) {
  if (infoFlagsOut) *infoFlagsOut = 0;
  if (!session || !sampleBuffer || cf::Obj(sampleBuffer)->TypeID() != CMSampleBufferGetTypeID())
    return kVTParameterErr;
  const OpaqueCMBlockBuffer* data = sampleBuffer->dataBuffer.get();
  if (!data || data->size == 0) return kVTParameterErr;
  // Both times stay invalid when the sample carries no timing entries.
  vt::SFrameInfo info{sourceFrameRefCon, kCMTimeInvalid, kCMTimeInvalid};
  if (!sampleBuffer->timing.empty()) {
    info.presentationTime = sampleBuffer->timing[0].presentationTimeStamp;
    info.duration = sampleBuffer->timing[0].duration;
  }
  // The lock is held while the decoder runs, so every output callback of this call runs inside it.
  base::CLockGuard lock(session->mutex);
  if (!session->decoder) return kVTInvalidSessionErr;
  return session->decoder->Decode(data->data, data->size, info,
                                  [session](OSStatus status, CVPixelBufferRef picture, const vt::SFrameInfo& i) {
                                    session->Emit(status, picture, i);
                                  });
}

void VTDecompressionSessionInvalidate(VTDecompressionSessionRef session) {
  if (!session) return;
  base::CLockGuard lock(session->mutex);
  if (!session->decoder) return;
  session->decoder->Drain([session](OSStatus status, CVPixelBufferRef picture, const vt::SFrameInfo& i) {
    session->Emit(status, picture, i);
  });
  // Once reset, the null decoder makes later DecodeFrame calls fail and later Invalidate calls do
  // nothing.
  session->decoder.reset();
}
