/*
 * One virtual camera device: init builds the device, a frame queue sorted by presentation time, a
 * source stream and a sink stream. The first startStreaming starts two timers on the timer queue,
 * and the last stopStreaming cancels them. The pull tick hands pullFromSink to a task, which moves
 * the sink client's frames into the queue while a camera user streams. The send tick picks one
 * frame with getNextFrameAt and sends it on the source stream with its presentation time. Skipped
 * frames add to a drop count, read and reset through a device property.
 */
#include "webcam/ZunoVirtualWebcam/DeviceSource.h"

#include <cstdio>
#include <cstdlib>

#include "platform/cmioext/Log.h"
#include "platform/cmioext/UptimeClock.h"

namespace zuno_webcam {

// Custom device properties, named from four-character codes.
const CMIOExtensionProperty CMIOExtensionPropertyDevice_ActiveFormat = cmioext::PropertyName(FourCC("mcaf"));
const CMIOExtensionProperty CMIOExtensionPropertyDevice_Drops = cmioext::PropertyName(FourCC("drps"));

namespace {

constexpr CMItemCount kQueueCapacity = 31;
constexpr uint64_t kPullIntervalNs = 16683350;  // 1/59.94 s
constexpr uint64_t kSendIntervalNs = 33366700;  // 1/29.97 s
constexpr UInt32 kTransportTypeVirtual = FourCC("virt");

// An uppercase hexadecimal UUID string in 8-4-4-4-12 groups. The 37-byte buffer holds the 36
// characters plus the terminator.
std::string NewUUIDString() {
  cf::CRef<CFUUIDRef> uuid(CFUUIDCreate(kCFAllocatorDefault));
  const CFUUIDBytes b = CFUUIDGetUUIDBytes(uuid.get());
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b.byte0,
                b.byte1, b.byte2, b.byte3, b.byte4, b.byte5, b.byte6, b.byte7, b.byte8, b.byte9, b.byte10, b.byte11,
                b.byte12, b.byte13, b.byte14, b.byte15);
  return text;
}

// Lowest byte first: the value 7 becomes bytes 07 00 00 00.
CMIOExtensionPropertyState FourBytes(uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return CMIOExtensionPropertyState::WithData(bytes, sizeof bytes);
}

// Presentation time of a queued frame in ns; the queue takes only valid,
// non-negative times.
__int128 PresentationNs(CMBufferRef buffer) {
  __int128 ns = 0;
  media::TimeToNs(CMSampleBufferGetPresentationTimeStamp(static_cast<CMSampleBufferRef>(const_cast<void*>(buffer))),
                  ns);
  return ns;
}

__int128 Abs(__int128 v) { return v < 0 ? -v : v; }

// The dequeued buffer comes retained, and the CRef takes that reference. Discarding the result
// releases the frame.
cf::CRef<CMSampleBufferRef> Dequeue(CMBufferQueueRef queue) {
  return cf::CRef<CMSampleBufferRef>(
      static_cast<CMSampleBufferRef>(const_cast<void*>(CMBufferQueueDequeueAndRetain(queue))));
}

std::string StatusDescription(OSStatus status) {
  return "The operation couldn’t be completed. (OSStatus error " + std::to_string(status) + ".)";
}

}  // namespace

std::shared_ptr<ZunoVirtualWebcamDeviceSource> ZunoVirtualWebcamDeviceSource::init(
    const std::string& localizedName, const std::string& legacyDeviceID,
    const std::vector<VideoResolutionType>& formats) {
  // The constructor is private and the source lives in a shared_ptr from the start, because the
  // device keeps only a weak_ptr back to it.
  std::shared_ptr<ZunoVirtualWebcamDeviceSource> self(new ZunoVirtualWebcamDeviceSource());
  self->_timerQueue = dispatch_queue_create("timerQueue");
  self->m_Device = std::make_shared<CMIOExtensionDevice>(localizedName, NewUUIDString(), legacyDeviceID,
                                                         std::weak_ptr<CMIOExtensionDeviceSource>(self));
  CMBufferQueueRef queue = nullptr;
  // Sorting by output presentation time keeps the earliest frame at the head, which getNextFrameAt
  // relies on. A failure here is fatal.
  if (CMBufferQueueCreate(kCFAllocatorDefault, kQueueCapacity,
                          CMBufferQueueGetCallbacksForSampleBuffersSortedByOutputPTS(), &queue) != 0)
    oslog::FatalError("can't create queue");
  self->_bufferQueue = cf::CRef<CMBufferQueueRef>(queue);
  const std::string sourceID = NewUUIDString();
  const std::string sinkID = NewUUIDString();
  self->_streamSource =
      ZunoVirtualWebcamStreamSource::Create(localizedName + ".Video.Source", sourceID, formats, self->m_Device);
  self->_streamSink =
      ZunoVirtualWebcamStreamSink::Create(localizedName + ".Video.Sink", sinkID, formats, self->m_Device);
  try {
    self->m_Device->addStream(self->_streamSource->stream());
    self->m_Device->addStream(self->_streamSink->stream());
  } catch (const NSError& e) {
    oslog::FatalError("Failed to add stream: " + e.localizedDescription());
  }
  return self;
}

ZunoVirtualWebcamDeviceSource::~ZunoVirtualWebcamDeviceSource() {
  os_log("deinit device");
  if (_timerSink) dispatch_source_cancel(_timerSink);
  _timerSink.reset();
  if (_timerSource) dispatch_source_cancel(_timerSource);
  _timerSource.reset();
}

CMIOExtensionProperties ZunoVirtualWebcamDeviceSource::availableProperties() {
  return {CMIOExtensionPropertyDeviceTransportType, CMIOExtensionPropertyDeviceModel,
          CMIOExtensionPropertyDevice_ActiveFormat, CMIOExtensionPropertyDevice_Drops};
}

uint32_t ZunoVirtualWebcamDeviceSource::ActiveFormat() const {
  if (_streamingCounter.load() == 0) return VideoResolutionType_count;
  const std::vector<CMIOExtensionStreamFormatRef> formats = _streamSource->formats();
  if (formats.empty()) return VideoResolutionType_count;
  int64_t index = _streamSource->activeFormatIndex();
  // An index outside the list (stored as written) reads as the first format.
  if (index < 0 || index >= static_cast<int64_t>(formats.size())) index = 0;
  const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(formats[index]->formatDescription());
  return VideoResolutionTypeFromHeight(size.height);
}

CMIOExtensionDeviceProperties ZunoVirtualWebcamDeviceSource::deviceProperties(
    const CMIOExtensionProperties& properties) {
  CMIOExtensionDeviceProperties out;
  if (properties.count(CMIOExtensionPropertyDeviceTransportType)) out.setTransportType(kTransportTypeVirtual);
  if (properties.count(CMIOExtensionPropertyDeviceModel)) out.setModel("Zuno Camera");
  if (properties.count(CMIOExtensionPropertyDevice_ActiveFormat))
    out.setPropertyState(FourBytes(ActiveFormat()), CMIOExtensionPropertyDevice_ActiveFormat);
  if (properties.count(CMIOExtensionPropertyDevice_Drops)) {
    const uint32_t drops = _drops.load();
    // The log shows the count's bytes lowest first, the same order FourBytes stores.
    os_log("dropped total %@ frames", "{length = 4, bytes = 0x" + [drops]() {
      char hex[9];
      std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", drops & 0xFF, (drops >> 8) & 0xFF, (drops >> 16) & 0xFF,
                    drops >> 24);
      return std::string(hex);
    }() + "}");
    out.setPropertyState(FourBytes(drops), CMIOExtensionPropertyDevice_Drops);
  }
  return out;
}

void ZunoVirtualWebcamDeviceSource::setDeviceProperties(const CMIOExtensionDeviceProperties& properties) {
  // Setting the Drops property to any value resets the count to zero.
  if (properties.state(CMIOExtensionPropertyDevice_Drops)) _drops.store(0);
}

void ZunoVirtualWebcamDeviceSource::notifyFormatChanged() {
  m_Device->notifyPropertiesChanged({{CMIOExtensionPropertyDevice_ActiveFormat, FourBytes(ActiveFormat())}});
}

void ZunoVirtualWebcamDeviceSource::notifyDropCountChanged() {
  m_Device->notifyPropertiesChanged({{CMIOExtensionPropertyDevice_Drops, FourBytes(_drops.load())}});
}

void ZunoVirtualWebcamDeviceSource::startStreaming() {
  // Only the start that takes the counter from 0 to 1 creates timers. A second concurrent user
  // only raises the count.
  if (_streamingCounter.fetch_add(1) + 1 != 1) return;
  dispatch_source_t pull = dispatch_source_create_timer(_timerQueue);
  dispatch_source_t send = dispatch_source_create_timer(_timerQueue);
  // The counter is already nonzero here, so the announced format is the streaming one, not the
  // idle value.
  notifyFormatChanged();
  dispatch_source_set_timer(pull, DISPATCH_TIME_NOW, kPullIntervalNs, 0);
  dispatch_source_set_timer(send, DISPATCH_TIME_NOW, kSendIntervalNs, 0);
  // The handlers hold weak references, so the timers do not keep the source alive. The destructor
  // cancels them.
  std::weak_ptr<ZunoVirtualWebcamDeviceSource> weak = shared_from_this();
  dispatch_source_set_event_handler(send, [weak]() {
    if (auto self = weak.lock()) self->sendTimerTick();
  });
  dispatch_source_set_event_handler(pull, [weak]() {
    if (auto self = weak.lock()) self->pullTimerTick();
  });
  dispatch_source_set_cancel_handler(send, []() {});
  dispatch_source_set_cancel_handler(pull, []() {});
  dispatch_resume(pull);
  dispatch_resume(send);
  _timerSource = send;
  _timerSink = pull;
}

void ZunoVirtualWebcamDeviceSource::stopStreaming() {
  // A stop without a start (counter 0) is ignored rather than wrapping the count.
  uint32_t n = _streamingCounter.load();
  // The exchange decrements only a nonzero counter. Afterwards `n` holds the value before the
  // decrement, so `n == 1` marks the last stop.
  do {
    if (n == 0) return;
  } while (!_streamingCounter.compare_exchange_weak(n, n - 1));
  if (n != 1) return;
  // The counter is already zero, so the idle format is announced.
  notifyFormatChanged();
  if (_timerSink) dispatch_source_cancel(_timerSink);
  _timerSink.reset();
  if (_timerSource) dispatch_source_cancel(_timerSource);
  _timerSource.reset();
}

void ZunoVirtualWebcamDeviceSource::startStreamingSink(const CMIOExtensionClientRef& client) {
  // The pull tick needs both the flag and a stored client.
  sinkStarted.store(true);
  base::CLockGuard lock(m_ClientMutex);
  _client = client;
}

void ZunoVirtualWebcamDeviceSource::stopStreamingSink() { sinkStarted.store(false); }

CMIOExtensionClientRef ZunoVirtualWebcamDeviceSource::Client() const {
  base::CLockGuard lock(m_ClientMutex);
  return _client;
}

void ZunoVirtualWebcamDeviceSource::pullTimerTick() {
  if (!sinkStarted.load()) return;
  CMIOExtensionClientRef client = Client();
  if (!client) return;
  std::shared_ptr<ZunoVirtualWebcamDeviceSource> self = shared_from_this();
  // The pull runs as a separate task, off the timer queue. Capturing `self` keeps the source alive
  // until it ends.
  cmioext::RunTask([self, client]() { self->pullFromSink(client); });
}

void ZunoVirtualWebcamDeviceSource::pullFromSink(const CMIOExtensionClientRef& client) {
  for (;;) {
    ZunoVirtualWebcamStreamSink::SConsumed consumed;
    try {
      consumed = _streamSink->consumeSampleBuffer(client);
    } catch (const Errors& e) {
      // Errors of the RuntimeError case end this pull without a log line.
      if (e.Case() != Errors::RuntimeError) os_log("get frame from sink error: %s", e.localizedDescription());
      return;
    } catch (const NSError& e) {
      os_log("get frame from sink error: %s", e.localizedDescription());
      return;
    }
    // While no camera user streams, consumed frames are released instead of queued, so the sink
    // still drains.
    if (_streamingCounter.load() != 0) {
      // Frames without a valid, non-negative presentation time are refused here too.
      const OSStatus status = CMBufferQueueEnqueue(_bufferQueue.get(), consumed.sampleBuffer.get());
      if (status != 0) {
        os_log("get frame from sink error: %s", StatusDescription(status));
        return;
      }
    }
    if (!consumed.hasMoreSampleBuffers) return;
  }
}

void ZunoVirtualWebcamDeviceSource::sendTimerTick() {
  // Nothing is sent until a sink client has been stored.
  if (!Client()) return;
  cf::CRef<CMSampleBufferRef> frame = getNextFrame();
  if (!frame) return;
  __int128 ns = 0;
  media::TimeToNs(CMSampleBufferGetPresentationTimeStamp(frame.get()), ns);
  _streamSource->stream()->sendSampleBuffer(frame.get(), CMIOExtensionStreamDiscontinuityFlagNone,
                                            static_cast<UInt64>(ns));
}

cf::CRef<CMSampleBufferRef> ZunoVirtualWebcamDeviceSource::getNextFrame() {
  return getNextFrameAt(static_cast<int64_t>(clock_gettime_nsec_np(CLOCK_UPTIME_RAW)));
}

cf::CRef<CMSampleBufferRef> ZunoVirtualWebcamDeviceSource::getNextFrameAt(int64_t nowNs) {
  CMBufferQueueRef queue = _bufferQueue.get();
  const __int128 now = nowNs;
  const __int128 W = kFrameWindowNs;
  // Stale frames go, one announcement each.
  while (CMBufferQueueGetHead(queue) && PresentationNs(CMBufferQueueGetHead(queue)) <= now - W) {
    ++_drops;
    notifyDropCountChanged();
    Dequeue(queue);
  }
  CMBufferRef head = CMBufferQueueGetHead(queue);
  if (!head) return {};
  const __int128 headNs = PresentationNs(head);
  // Keep the cadence of the last frame, however far it lies from now.
  if (last_frame_timestamp != 0 && Abs(headNs - (static_cast<__int128>(last_frame_timestamp) + W)) < W) {
    last_frame_timestamp = static_cast<int64_t>(headNs);
    return Dequeue(queue);
  }
  // Hold an early frame.
  if (headNs > now + W) {
    // Clearing the cadence makes the next pick follow now again.
    last_frame_timestamp = 0;
    return {};
  }
  // Take the nearest of the head and the one after it.
  cf::CRef<CMSampleBufferRef> candidate = Dequeue(queue);
  __int128 takenNs = headNs;
  if (CMBufferRef next = CMBufferQueueGetHead(queue)) {
    const __int128 nextNs = PresentationNs(next);
    // When the following frame is nearer to now, the head is discarded and counted in `_drops`
    // without a property announcement.
    if (Abs(nextNs - now) < Abs(headNs - now)) {
      ++_drops;
      candidate = Dequeue(queue);
      takenNs = nextNs;
    }
  }
  // This presentation time becomes the cadence base for the next tick.
  last_frame_timestamp = static_cast<int64_t>(takenNs);
  return candidate;
}

}  // namespace zuno_webcam
