/*
 * Builds the host objects for a camera's streams. The constructor makes a stream clock and, with
 * createNow, creates and publishes the host object. It then fills the format, rate and clock
 * properties and allocates the sample queue. Source streams enqueue sample buffers for the host's
 * client, and sink streams dequeue them. After each change, both call the queue-altered callback
 * that CopyBufferQueue stored. Start and stop only toggle a flag.
 */
#include "ZunoVirtualCam/Stream.h"

#include "XpcWrapper/Log.h"

namespace {

constexpr Float64 kFrameRate = 29.97;
constexpr CMVideoCodecType kFormatCodec = FourCC("y420");

}  // namespace

CStream::CStream(VideoResolutionType resolution, const std::vector<VideoResolutionType>& resolutions, bool source,
                 bool createNow, CObject* owner)
    : CObject(owner) {
  SetClassID(kCMIOStreamClassID);
  cf::CRef<CFStringRef> name(CFStringCreateWithCString(nullptr, "Zuno::VCam::Video::Clock", kCFStringEncodingUTF8));
  // A failed clock leaves m_Clock null, so the clock property publishes null and the destructor
  // skips invalidation.
  if (CMIOStreamClockCreate(kCFAllocatorDefault, name.get(), this, CMTimeMake(1, 10), 100, 10, &m_Clock) != 0)
    m_Clock = nullptr;
  // Without createNow the object ID stays 0, and RegisterObject does nothing until CreateObject
  // has set one.
  if (createNow && CreateObject() == kCMIOHardwareNoError) RegisterObject(true);
  VC_DETAIL("resolution: %d", static_cast<int>(resolution));
  std::vector<SVideoFormat> formats;
  for (VideoResolutionType r : resolutions) formats.push_back({kFormatCodec, r});
  const SVideoFormat current{kFormatCodec, resolution};
  SetProperty(kCMIOStreamPropertyDirection, Property(UInt32(source ? 1 : 0), true));
  SetProperty(kCMIOStreamPropertyFormatDescription, Property(current, true));
  // The first offered size is preferred; a device with no offered sizes falls back to the current
  // format.
  SetProperty(kCMIOStreamPropertyPreferredFormatDescription, Property(formats.empty() ? current : formats[0], true));
  SetProperty(kCMIOStreamPropertyFormatDescriptions, Property(formats, true));
  SetProperty(kCMIOStreamPropertyFrameRate, Property(kFrameRate, true));
  SetProperty(kCMIOStreamPropertyFrameRates, Property(std::vector<Float64>{kFrameRate}, true));
  SetProperty(kCMIOStreamPropertyFrameRateRanges, Property(std::vector<AudioValueRange>{{kFrameRate, kFrameRate}}, true));
  SetProperty(kCMIOStreamPropertyMinimumFrameRate, Property(kFrameRate, true));
  SetProperty(kCMIOStreamPropertyClock, Property(static_cast<const void*>(m_Clock), false));
  // The queue holds up to 31 buffers; if creation fails, m_Queue stays null and sending and
  // consuming treat the queue as absent.
  CMSimpleQueueCreate(kCFAllocatorDefault, kQueueCapacity, &m_Queue);
}

CStream::~CStream() {
  RegisterObject(false);
  if (m_Clock) {
    CMIOStreamClockInvalidate(m_Clock);
    CFRelease(m_Clock);
  }
  if (m_Queue) CFRelease(m_Queue);
}

OSStatus CStream::CreateObject() {
  if (!PlugInRef() || !Owner()) return kCMIOHardwareUnspecifiedError;
  CMIOObjectID id = 0;
  const OSStatus status = CMIOObjectCreate(PlugInRef(), Owner()->GetObjectID(), kCMIOStreamClassID, &id);
  if (status == kCMIOHardwareNoError) {
    SetObjectID(id);
    VC_EVENT("created with object ID: %d", static_cast<int>(id));
  }
  return status;
}

OSStatus CStream::RegisterObject(bool publish) {
  const CMIOObjectID id = GetObjectID();
  // A stream that never got an ID is not reported to the host, so destroying an unpublished stream
  // makes no host call.
  if (!id || !PlugInRef() || !Owner()) return kCMIOHardwareNoError;
  return publish ? CMIOObjectsPublishedAndDied(PlugInRef(), Owner()->GetObjectID(), 1, &id, 0, nullptr)
                 : CMIOObjectsPublishedAndDied(PlugInRef(), Owner()->GetObjectID(), 0, nullptr, 1, &id);
}

void CStream::StartStream() {
  if (m_Started) return;
  VC_EVENT("+");
  m_Started = true;
  VC_EVENT("-");
}

void CStream::StopStream() {
  VC_EVENT("+");
  m_Started = false;
  VC_EVENT("-");
}

VideoResolutionType CStream::GetResolution() {
  std::shared_ptr<SProperty> format = GetProperty(kCMIOStreamPropertyFormatDescription);
  // A stream without a format property reports 480p.
  if (!format) return VideoResolutionType480p;
  const VideoResolutionType r = format->GetVideoFormat().resolution;
  VC_EVENT("resolution %d", static_cast<int>(r));
  return r;
}

OSStatus CStream::CopyBufferQueue(CMIODeviceStreamQueueAlteredProc callback, void* reference,
                                  CMSimpleQueueRef* queue) {
  if (!queue) return kCMIOHardwareIllegalOperationError;
  {
    base::CLockGuard lock(m_CallbackLock);
    m_Callback = callback;
    m_Reference = reference;
  }
  *queue = callback && m_Queue ? static_cast<CMSimpleQueueRef>(const_cast<void*>(CFRetain(m_Queue))) : nullptr;
  return kCMIOHardwareNoError;
}

void CStream::QueueAltered(const void* buffer) {
  // The callback is copied under the lock and called outside it, so the host's code never runs
  // while m_CallbackLock is held.
  CMIODeviceStreamQueueAlteredProc callback;
  void* reference;
  {
    base::CLockGuard lock(m_CallbackLock);
    callback = m_Callback;
    reference = m_Reference;
  }
  if (callback) callback(GetObjectID(), const_cast<void*>(buffer), reference);
}

void CSourceStream::SendSampleBuf(CMSampleBufferRef buffer) {
  // A CMSimpleQueue does not retain its elements, so an accepted buffer's reference now lives in
  // the queue until a consumer dequeues it.
  const bool queued = Queue() && CMSimpleQueueEnqueue(Queue(), buffer) == 0;
  QueueAltered(buffer);
  if (!queued) CFRelease(buffer);  // the full queue refused it
}

CMSampleBufferRef CSinkStream::ConsumeSampleBuf() {
  // An empty queue yields null, and the client is still notified.
  auto buffer = Queue() ? static_cast<CMSampleBufferRef>(const_cast<void*>(CMSimpleQueueDequeue(Queue()))) : nullptr;
  QueueAltered(buffer);
  return buffer;
}
