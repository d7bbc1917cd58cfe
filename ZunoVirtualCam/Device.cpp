/*
 * Backs one virtual camera device object. It creates and publishes the device, keeps its streams
 * in a map keyed by ID, and flips the running property as streams start and stop. Starting the
 * sink stream arms a main-run-loop timer that drains sink buffers to the observer. Starting the
 * source stream when there is no sink arms a 1/29.97 s timer that picks a queued frame and feeds
 * it to the source stream, while EnqueueFrame wraps incoming IOSurfaces into a 31-slot queue.
 * m_StreamLock guards streams and timers, m_StateLock guards resolution state, and drops are an
 * atomic count reported to the observer.
 */
#include "ZunoVirtualCam/Device.h"

#include <algorithm>

#include "XpcWrapper/Log.h"
#include "platform/media/CoreMediaExtras.h"
#include "platform/cmioext/UptimeClock.h"

namespace {

constexpr CMIOObjectPropertySelector kActiveFormat = FourCC("mcaf");
constexpr CMIOObjectPropertySelector kDrops = FourCC("drps");
constexpr double kSinkInterval = 0.06673340006673341;    // 2/29.97 s
constexpr double kSourceInterval = 0.033366700033366704;  // 1/29.97 s

// The tick's hold on its device: strong only during a tick.
using SWeakDevice = std::weak_ptr<CDevice>;

// Frees the heap weak pointer made in StartTimer. CF calls it as the context release when the
// timer is deallocated.
void ReleaseWeak(const void* info) { delete static_cast<const SWeakDevice*>(info); }

}  // namespace

CDevice::CDevice(CMIOHardwarePlugInRef plugInRef, IObserver* observer, bool createNow)
    : CObject(plugInRef, nullptr), m_Observer(observer) {
  SetClassID(kCMIODeviceClassID);
  // With createNow, CreateObject runs before SetResolutions can be called, so it offers an empty
  // list and 480p.
  if (createNow && CreateObject() == kCMIOHardwareNoError) RegisterObject(true);
  // On failure the queue stays null; EnqueueFrame and StartSourceThread both check for that.
  if (CMBufferQueueCreate(kCFAllocatorDefault, kFrameQueueCapacity, CMBufferQueueGetCallbacksForUnsortedSampleBuffers(),
                          &m_FrameQueue) != 0)
    m_FrameQueue = nullptr;
}

// Timers stop first so no tick follows. The streams are moved out so they are destroyed after
// m_StreamLock is released, and the stream lists are emptied in all three scopes.
CDevice::~CDevice() {
  std::map<CMIOStreamID, std::shared_ptr<CStream>> streams;
  {
    base::CLockGuard lock(m_StreamLock);
    StopSinkThread();
    StopSourceThread();
    streams.swap(m_Streams);
    for (CMIOObjectPropertyScope scope :
         {kCMIOObjectPropertyScopeGlobal, kCMIODevicePropertyScopeInput, kCMIODevicePropertyScopeOutput})
      SetProperty(kCMIODevicePropertyStreams, Property(std::vector<CObject*>(), true), scope);
  }
  streams.clear();
  if (m_FrameQueue) CFRelease(m_FrameQueue);
}

void CDevice::SetDeviceID(const std::string& uuid) { m_Uuid = uuid; }

void CDevice::SetResolutions(VideoResolutionType active, const std::vector<VideoResolutionType>& resolutions) {
  base::CLockGuard lock(m_StateLock);
  m_Active = active;
  m_Resolutions = resolutions;
}

std::vector<VideoResolutionType> CDevice::GetResolutions() {
  base::CLockGuard lock(m_StateLock);
  return m_Resolutions;
}

VideoResolutionType CDevice::GetActiveResolution() {
  base::CLockGuard lock(m_StateLock);
  return m_Active;
}

OSStatus CDevice::SetPropertyData(const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                  const void* qualifierData, UInt32 dataSize, const void* data) {
  if (!address) return kCMIOHardwareIllegalOperationError;
  // Any write to 'drps' resets the count through the observer, and the written data is ignored.
  if (address->mSelector == kDrops) {
    m_Observer->ResetDrops(m_Uuid);
    return kCMIOHardwareNoError;
  }
  return CObject::SetPropertyData(address, qualifierDataSize, qualifierData, dataSize, data);
}

OSStatus CDevice::CreateObject() {
  if (!PlugInRef()) return kCMIOHardwareUnspecifiedError;
  CMIOObjectID id = 0;
  const OSStatus status = CMIOObjectCreate(PlugInRef(), kCMIOObjectSystemObject, kCMIODeviceClassID, &id);
  if (status != kCMIOHardwareNoError) return status;
  SetObjectID(id);
  VC_EVENT("created with object ID:%d", static_cast<int>(id));
  VideoResolutionType active;
  {
    base::CLockGuard lock(m_StateLock);
    // The resolution list is offered and the active value copied under m_StateLock, but the
    // properties are set after it is released.
    m_Requests.Offer(m_Resolutions);
    active = m_Active;
  }
  SetProperty(kActiveFormat, Property(UInt32(active), true));
  SetProperty(kDrops, Property(UInt32(0), true));
  return kCMIOHardwareNoError;
}

OSStatus CDevice::RegisterObject(bool publish) {
  const CMIOObjectID id = GetObjectID();
  if (!id || !PlugInRef()) return kCMIOHardwareUnspecifiedError;
  OSStatus status;
  if (publish) {
    status = CMIOObjectsPublishedAndDied(PlugInRef(), kCMIOObjectSystemObject, 1, &id, 0, nullptr);
    VC_EVENT("Register(%d) - %s", static_cast<int>(id), status == 0 ? "Ok" : "Error");
  } else {
    // Before reporting the device died, it is marked not alive, and that change is announced and
    // its streams stopped.
    SetProperty(kCMIODevicePropertyDeviceIsAlive, Property(UInt32(0), true));
    Announce(kCMIODevicePropertyDeviceIsAlive);
    StopStreams();
    status = CMIOObjectsPublishedAndDied(PlugInRef(), kCMIOObjectSystemObject, 0, nullptr, 1, &id);
    VC_EVENT("Unregister(%d) - %s", static_cast<int>(id), status == 0 ? "Ok" : "Error");
  }
  return status;
}

OSStatus CDevice::RegisterStreams(bool publish) {
  OSStatus status = kCMIOHardwareUnspecifiedError;
  {
    base::CLockGuard lock(m_StreamLock);
    // Only the last stream's status is returned. With no streams the result is
    // kCMIOHardwareUnspecifiedError.
    for (auto& entry : m_Streams) status = entry.second->RegisterObject(publish);
  }
  Announce(kCMIODevicePropertyStreams);
  return status;
}

void CDevice::UpdateStreamLists() {
  std::vector<CObject*> all, input, output;
  // The global scope lists every stream in ID order; the input scope lists sources and the output
  // scope lists sinks.
  for (auto& entry : m_Streams) {
    all.push_back(entry.second.get());
    (entry.second->isSource() ? input : output).push_back(entry.second.get());
  }
  SetProperty(kCMIODevicePropertyStreams, Property(all, true));
  SetProperty(kCMIODevicePropertyStreams, Property(input, true), kCMIODevicePropertyScopeInput);
  SetProperty(kCMIODevicePropertyStreams, Property(output, true), kCMIODevicePropertyScopeOutput);
}

bool CDevice::AddStream(const std::shared_ptr<CStream>& stream) {
  // The stream needs its object ID before it can be keyed, and an existing entry with that ID is
  // replaced.
  if (stream->CreateObject() != kCMIOHardwareNoError) return false;
  base::CLockGuard lock(m_StreamLock);
  m_Streams[stream->GetObjectID()] = stream;
  UpdateStreamLists();
  return true;
}

std::shared_ptr<CSourceStream> CDevice::AddSourceStream() {
  std::vector<VideoResolutionType> list;
  VideoResolutionType active;
  {
    base::CLockGuard lock(m_StateLock);
    list = m_Resolutions;
    active = m_Active;
  }
  // The resolution state is copied under m_StateLock and used afterwards, so m_StateLock and
  // m_StreamLock are never held together here.
  auto stream = std::make_shared<CSourceStream>(active, list, false, this);
  if (!AddStream(stream)) return nullptr;
  base::CLockGuard lock(m_StreamLock);
  m_SourceStreamID = stream->GetObjectID();
  return stream;
}

std::shared_ptr<CSinkStream> CDevice::AddSinkStream() {
  std::vector<VideoResolutionType> list;
  VideoResolutionType active;
  {
    base::CLockGuard lock(m_StateLock);
    list = m_Resolutions;
    active = m_Active;
  }
  auto stream = std::make_shared<CSinkStream>(active, list, false, this);
  if (!AddStream(stream)) return nullptr;
  base::CLockGuard lock(m_StreamLock);
  m_SinkStreamID = stream->GetObjectID();
  return stream;
}

std::shared_ptr<CStream> CDevice::Stream(CMIOStreamID id) {
  base::CLockGuard lock(m_StreamLock);
  auto it = m_Streams.find(id);
  return it == m_Streams.end() ? nullptr : it->second;
}

void CDevice::SetRunning(bool running) {
  // When SetValue reports false, the property is created fresh instead.
  if (!SetValue(kCMIODevicePropertyDeviceIsRunning, UInt32(running ? 1 : 0)))
    SetProperty(kCMIODevicePropertyDeviceIsRunning, Property(UInt32(running ? 1 : 0), true));
  Announce(kCMIODevicePropertyDeviceIsRunning);
}

OSStatus CDevice::StartStream(CMIOStreamID id) {
  VC_EVENT("stream(%d)", static_cast<int>(id));
  base::CLockGuard lock(m_StreamLock);
  m_Sequence = 0;
  // The source timer runs only when no sink stream exists. The application side paces through the
  // sink timer instead.
  if (id == m_SourceStreamID && m_SinkStreamID == 0)
    StartSourceThread();
  else if (id == m_SinkStreamID)
    StartSinkThread();
  auto it = m_Streams.find(id);
  if (it == m_Streams.end()) {
    VC_ERROR("no such stream(%d)", static_cast<int>(id));
    return kCMIOHardwareNoError;
  }
  // This is checked before this stream starts, so the device is marked running only for the first
  // stream to start.
  const bool anyStarted = std::any_of(m_Streams.begin(), m_Streams.end(),
                                      [](const auto& e) { return e.second->StreamStarted(); });
  it->second->StartStream();
  if (!anyStarted) SetRunning(true);
  return kCMIOHardwareNoError;
}

OSStatus CDevice::StopStream(CMIOStreamID id) {
  VC_EVENT("stream(%d)", static_cast<int>(id));
  base::CLockGuard lock(m_StreamLock);
  if (id == m_SourceStreamID && m_SinkStreamID == 0)
    StopSourceThread();
  else if (id == m_SinkStreamID)
    StopSinkThread();
  auto it = m_Streams.find(id);
  if (it == m_Streams.end()) {
    VC_ERROR("no such stream(%d)", static_cast<int>(id));
    // An unknown ID is logged but still reported as success to the host.
    return kCMIOHardwareNoError;
  }
  it->second->StopStream();
  if (std::none_of(m_Streams.begin(), m_Streams.end(), [](const auto& e) { return e.second->StreamStarted(); }))
    SetRunning(false);
  return kCMIOHardwareNoError;
}

void CDevice::StopStreams() {
  VC_EVENT("CDevice::StopStreams()");
  base::CLockGuard lock(m_StreamLock);
  std::vector<CMIOStreamID> started;
  for (auto& entry : m_Streams)
    if (entry.second->StreamStarted()) started.push_back(entry.first);
  // StopStream locks m_StreamLock again, which the recursive mutex allows.
  for (CMIOStreamID id : started) StopStream(id);
}

CFRunLoopTimerRef CDevice::StartTimer(double interval, CFRunLoopTimerCallBack tick) {
  // Fire date 0 makes the first tick due at once. The tick holds only a weak reference, so a
  // pending tick never keeps the device alive.
  CFRunLoopTimerContext context{0, new SWeakDevice(weak_from_this()), nullptr, &ReleaseWeak, nullptr};
  CFRunLoopTimerRef timer = CFRunLoopTimerCreate(kCFAllocatorDefault, 0, interval, 0, 0, tick, &context);
  if (!timer) {
    // CF never took ownership of the context, so the weak pointer is freed here.
    ReleaseWeak(context.info);
    return nullptr;
  }
  CFRunLoopAddTimer(CFRunLoopGetMain(), timer, kCFRunLoopCommonModes);
  return timer;
}

void CDevice::StopTimer(CFRunLoopTimerRef& timer) {
  CFRunLoopTimerInvalidate(timer);
  CFRunLoopRemoveTimer(CFRunLoopGetMain(), timer, kCFRunLoopCommonModes);
  CFRelease(timer);
  // Clearing the handle lets the matching Start call arm a new timer.
  timer = nullptr;
}

void CDevice::StartSinkThread() {
  if (m_SinkTimer) {
    VC_EVENT("Thread already started");
    return;
  }
  m_SinkTimer = StartTimer(kSinkInterval, &SinkThread);
  if (m_SinkTimer) VC_EVENT("+");
}

void CDevice::StopSinkThread() {
  if (!m_SinkTimer) return;
  VC_EVENT("+");
  StopTimer(m_SinkTimer);
}

void CDevice::StartSourceThread() {
  if (m_SourceTimer) {
    VC_EVENT("Thread already started");
    return;
  }
  // Frames left from an earlier run are dropped so the first ticks show fresh ones.
  if (m_FrameQueue) CMBufferQueueReset(m_FrameQueue);
  m_SourceTimer = StartTimer(kSourceInterval, &SourceThread);
}

void CDevice::StopSourceThread() {
  if (m_SourceTimer) StopTimer(m_SourceTimer);
}

void CDevice::SinkThread(CFRunLoopTimerRef, void* context) {
  // If the device is already gone, the tick does nothing.
  std::shared_ptr<CDevice> device = static_cast<SWeakDevice*>(context)->lock();
  if (!device) return;
  std::shared_ptr<CSinkStream> sink;
  {
    base::CLockGuard lock(device->m_StreamLock);
    sink = std::dynamic_pointer_cast<CSinkStream>(device->Stream(device->m_SinkStreamID));
  }
  if (!sink) return;
  // Each tick drains every pending buffer. The observer only borrows each one, and it is released
  // right after.
  while (sink->HasBuffers()) {
    CMSampleBufferRef buffer = sink->ConsumeSampleBuf();
    if (!buffer) break;
    if (CFGetTypeID(buffer) == CMSampleBufferGetTypeID()) device->m_Observer->SendFrame(device->m_Uuid, buffer);
    CFRelease(buffer);
  }
}

void CDevice::SourceThread(CFRunLoopTimerRef, void* context) {
  std::shared_ptr<CDevice> device = static_cast<SWeakDevice*>(context)->lock();
  if (!device) return;
  std::shared_ptr<CSourceStream> source;
  {
    base::CLockGuard lock(device->m_StreamLock);
    source = std::dynamic_pointer_cast<CSourceStream>(device->Stream(device->m_SourceStreamID));
  }
  // A frame is taken even with no source stream, so the queue keeps moving and drops stay counted.
  // It is released here only when no source takes it.
  CMSampleBufferRef frame = device->GetNextFrame();
  if (!frame) return;
  if (source)
    source->SendSampleBuf(frame);
  else
    CFRelease(frame);
}

VideoResolutionType CDevice::GetResolution() {
  std::vector<std::shared_ptr<CStream>> streams;
  {
    base::CLockGuard lock(m_StreamLock);
    for (auto& entry : m_Streams) streams.push_back(entry.second);
  }
  int32_t highest = VideoResolutionType480p;
  // The result is the numeric maximum over the streams, never below 480p.
  for (auto& s : streams) highest = std::max(highest, static_cast<int32_t>(s->GetResolution()));
  return static_cast<VideoResolutionType>(highest);
}

void CDevice::SetResolution(VideoResolutionType resolution, int64_t port) {
  bool announce;
  {
    base::CLockGuard lock(m_StateLock);
    announce = m_Requests.Set(resolution, port, m_Active);
  }
  // NotifyFormatChanged takes m_StateLock again through GetActiveResolution, so it runs only after
  // the block above releases it.
  if (announce) NotifyFormatChanged();
}

void CDevice::NotifyFormatChanged() {
  SetProperty(kActiveFormat, Property(UInt32(GetActiveResolution()), true));
  Announce(kActiveFormat);
}

void CDevice::EnqueueFrame(IOSurfaceRef surface, int64_t time) {
  if (!m_FrameQueue) return;
  CVPixelBufferRef pixels = nullptr;
  if (!surface || CVPixelBufferCreateWithIOSurface(kCFAllocatorDefault, surface, nullptr, &pixels) != kCVReturnSuccess) {
    VC_EVENT("Error creating pixel buffer");
    return;
  }
  cf::CRef<CVPixelBufferRef> picture(pixels);
  // Each frame lasts 1000/29970 s, one frame at 29.97 fps. A time of 1,500,000,000 ns gives a 1.5
  // s presentation time.
  const CMSampleTimingInfo timing{CMTimeMake(1000, 29970), CMTimeMake(time, 1000000000), kCMTimeInvalid};
  CMVideoFormatDescriptionRef description = nullptr;
  CMVideoFormatDescriptionCreateForImageBuffer(kCFAllocatorDefault, pixels, &description);
  cf::CRef<CMVideoFormatDescriptionRef> format(description);
  CMSampleBufferRef sample = nullptr;
  if (CMIOSampleBufferCreateForImageBuffer(kCFAllocatorDefault, pixels, description, &timing, m_Sequence++,
                                           kCMIOSampleBufferDiscontinuityFlag_UnknownDiscontinuity, &sample) != 0 ||
      !sample) {
    VC_EVENT("Error creating SampleBuffer");
    return;
  }
  CMBufferQueueEnqueue(m_FrameQueue, sample);  // a full queue refuses it: the frame is lost, not counted
  // This drops only this function's reference; the queue holds its own once enqueued.
  CFRelease(sample);
}

CMSampleBufferRef CDevice::GetNextFrame() {
  SFramePick pick;
  {
    base::CLockGuard lock(m_StateLock);
    pick = PickFrame(m_FrameQueue, static_cast<int64_t>(clock_gettime_nsec_np(CLOCK_UPTIME_RAW)), m_LastShown);
  }
  // fetch_add returns the old count, so adding pick.drops gives the new total: 5 plus 2 notifies
  // 7.
  if (pick.drops) m_Observer->NotifyDrops(m_Uuid, m_Drops.fetch_add(pick.drops) + pick.drops);
  return pick.frame;
}

void CDevice::SetDrops(uint32_t count) {
  SetProperty(kDrops, Property(count, true));
  Announce(kDrops);
}

// Atomically returns the count before zeroing, so drops counted between reading and reset cannot
// be lost.
uint32_t CDevice::ResetDrops() { return m_Drops.exchange(0); }
