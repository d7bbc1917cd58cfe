#include "platform/cmioext/CMIOExtension.h"

#include <algorithm>
#include <atomic>

namespace {

// Object ids of the runtime; 1 is the system object.
CMIOObjectID NextObjectID() {
  static std::atomic<CMIOObjectID> next{2};
  return next++;
}


}  // namespace

namespace cmioext {

CMIOExtensionProperty PropertyName(CMIOObjectPropertySelector selector) {
  std::string name = "4cc_";
  for (int shift = 24; shift >= 0; shift -= 8) name += static_cast<char>((selector >> shift) & 0xFF);
  return name + "_glob_0000";
}

CMIOObjectPropertySelector PropertySelector(const CMIOExtensionProperty& name) {
  if (name.size() != 18 || name.compare(0, 4, "4cc_") != 0 || name.compare(8, 10, "_glob_0000") != 0) return 0;
  CMIOObjectPropertySelector s = 0;
  for (size_t i = 4; i < 8; ++i) s = (s << 8) | static_cast<unsigned char>(name[i]);
  return s;
}

}  // namespace cmioext

const CMIOExtensionProperty CMIOExtensionPropertyProviderName = cmioext::PropertyName(FourCC("lnam"));
const CMIOExtensionProperty CMIOExtensionPropertyProviderManufacturer = cmioext::PropertyName(FourCC("lmak"));
const CMIOExtensionProperty CMIOExtensionPropertyDeviceModel = cmioext::PropertyName(FourCC("lmod"));
const CMIOExtensionProperty CMIOExtensionPropertyDeviceTransportType = cmioext::PropertyName(FourCC("tran"));
const CMIOExtensionProperty CMIOExtensionPropertyStreamActiveFormatIndex = cmioext::PropertyName(FourCC("frmi"));
const CMIOExtensionProperty CMIOExtensionPropertyStreamFrameDuration = cmioext::PropertyName(FourCC("fdur"));
const CMIOExtensionProperty CMIOExtensionPropertyStreamSinkBufferQueueSize = cmioext::PropertyName(FourCC("sbqs"));
const CMIOExtensionProperty CMIOExtensionPropertyStreamSinkBuffersRequiredForStartup =
    cmioext::PropertyName(FourCC("sbrs"));
const CMIOExtensionProperty CMIOExtensionPropertyStreamSinkBufferUnderrunCount =
    cmioext::PropertyName(FourCC("sbuc"));
const CMIOExtensionProperty CMIOExtensionPropertyStreamSinkEndOfData = cmioext::PropertyName(FourCC("seod"));

// ---- Property states

CMIOExtensionPropertyState CMIOExtensionPropertyState::WithData(const void* bytes, size_t length) {
  cf::CRef<CFDataRef> data(CFDataCreate(nullptr, static_cast<const UInt8*>(bytes), static_cast<CFIndex>(length)));
  return CMIOExtensionPropertyState(data.get());
}

CMIOExtensionPropertyState CMIOExtensionPropertyState::WithString(const std::string& text) {
  cf::CRef<CFStringRef> s(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                  static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
  return CMIOExtensionPropertyState(s.get());
}

CMIOExtensionPropertyState CMIOExtensionPropertyState::WithNumber(int64_t number) {
  cf::CRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt64Type, &number));
  return CMIOExtensionPropertyState(n.get());
}

const CMIOExtensionPropertyState* CMIOExtensionObjectProperties::state(const CMIOExtensionProperty& name) const {
  auto it = m_States.find(name);
  return it == m_States.end() ? nullptr : &it->second;
}

void CMIOExtensionProviderProperties::setManufacturer(const std::string& text) {
  setPropertyState(CMIOExtensionPropertyState::WithString(text), CMIOExtensionPropertyProviderManufacturer);
}
void CMIOExtensionProviderProperties::setName(const std::string& text) {
  setPropertyState(CMIOExtensionPropertyState::WithString(text), CMIOExtensionPropertyProviderName);
}
void CMIOExtensionDeviceProperties::setTransportType(UInt32 type) {
  setPropertyState(CMIOExtensionPropertyState::WithNumber(type), CMIOExtensionPropertyDeviceTransportType);
}
void CMIOExtensionDeviceProperties::setModel(const std::string& text) {
  setPropertyState(CMIOExtensionPropertyState::WithString(text), CMIOExtensionPropertyDeviceModel);
}
void CMIOExtensionStreamProperties::setActiveFormatIndex(int64_t index) {
  setPropertyState(CMIOExtensionPropertyState::WithNumber(index), CMIOExtensionPropertyStreamActiveFormatIndex);
}
std::optional<int64_t> CMIOExtensionStreamProperties::activeFormatIndex() const {
  const CMIOExtensionPropertyState* s = state(CMIOExtensionPropertyStreamActiveFormatIndex);
  int64_t v = 0;
  if (!s || CFGetTypeID(s->value()) != CFNumberGetTypeID() ||
      !CFNumberGetValue(static_cast<CFNumberRef>(s->value()), kCFNumberSInt64Type, &v))
    return std::nullopt;
  return v;
}
void CMIOExtensionStreamProperties::setFrameDuration(CMTime duration) {
  // As the platform writes a time into a dictionary: value and timescale.
  cf::CRef<CFNumberRef> value(CFNumberCreate(nullptr, kCFNumberSInt64Type, &duration.value));
  cf::CRef<CFNumberRef> scale(CFNumberCreate(nullptr, kCFNumberSInt32Type, &duration.timescale));
  const void* keys[] = {CFSTR("value"), CFSTR("timescale")};
  const void* values[] = {value.get(), scale.get()};
  cf::CRef<CFDictionaryRef> d(CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks));
  setPropertyState(CMIOExtensionPropertyState(d.get()), CMIOExtensionPropertyStreamFrameDuration);
}
void CMIOExtensionStreamProperties::setSinkBufferQueueSize(UInt32 size) {
  setPropertyState(CMIOExtensionPropertyState::WithNumber(size), CMIOExtensionPropertyStreamSinkBufferQueueSize);
}
void CMIOExtensionStreamProperties::setSinkBuffersRequiredForStartup(UInt32 count) {
  setPropertyState(CMIOExtensionPropertyState::WithNumber(count),
                   CMIOExtensionPropertyStreamSinkBuffersRequiredForStartup);
}

// ---- Formats

bool CMIOExtensionStreamFormat::isEqual(const CMIOExtensionStreamFormat& other) const {
  const CMVideoDimensions a = CMVideoFormatDescriptionGetDimensions(formatDescription());
  const CMVideoDimensions b = CMVideoFormatDescriptionGetDimensions(other.formatDescription());
  const auto same = [](CMTime x, CMTime y) { return x.value == y.value && x.timescale == y.timescale; };
  return CMFormatDescriptionGetMediaSubType(formatDescription()) ==
             CMFormatDescriptionGetMediaSubType(other.formatDescription()) &&
         a.width == b.width && a.height == b.height && same(m_Max, other.m_Max) && same(m_Min, other.m_Min);
}

// ---- Streams

CMIOExtensionStream::CMIOExtensionStream(std::string localizedName, std::string streamID,
                                         CMIOExtensionStreamDirection direction, CMIOExtensionStreamClockType,
                                         std::weak_ptr<CMIOExtensionStreamSource> source)
    : m_Name(std::move(localizedName)),
      m_StreamID(std::move(streamID)),
      m_Direction(direction),
      m_Source(std::move(source)),
      m_ObjectID(NextObjectID()) {}

CMIOExtensionStream::~CMIOExtensionStream() = default;

std::vector<CMIOExtensionClientRef> CMIOExtensionStream::streamingClients() const {
  base::CLockGuard lock(m_Mutex);
  return m_Streaming;
}

void CMIOExtensionStream::sendSampleBuffer(CMSampleBufferRef sampleBuffer, CMIOExtensionStreamDiscontinuityFlags,
                                           UInt64 hostTimeInNanoseconds) {
  std::vector<CMIOExtensionClientRef> clients;
  std::shared_ptr<CMIOExtensionDevice> device;
  {
    base::CLockGuard lock(m_Mutex);
    if (m_Direction != CMIOExtensionStreamDirection::source) return;
    clients = m_Streaming;
    device = m_Device.lock();
  }
  std::shared_ptr<CMIOExtensionProvider> provider = device ? device->provider() : nullptr;
  std::shared_ptr<ICMIOExtensionObserver> observer = provider ? provider->Observer() : nullptr;
  if (!observer) return;
  for (const CMIOExtensionClientRef& client : clients)
    observer->SampleBufferSent(shared_from_this(), client, sampleBuffer, hostTimeInNanoseconds);
}

void CMIOExtensionStream::consumeSampleBufferFromClient(const CMIOExtensionClientRef& client,
                                                        const ConsumeCompletion& completion) {
  cf::CRef<CMSampleBufferRef> buffer;
  UInt64 sequence = 0;
  bool more = false;
  bool gone = !client;
  if (!gone) {
    std::shared_ptr<CMIOExtensionDevice> device;
    {
      base::CLockGuard lock(m_Mutex);
      device = m_Device.lock();
    }
    gone = !device || !device->provider();
  }
  if (!gone) {
    base::CLockGuard lock(m_Mutex);
    gone = m_Direction != CMIOExtensionStreamDirection::sink || m_Gone.count(client->clientID()) != 0;
    auto it = m_SinkQueues.find(client->clientID());
    if (!gone && it != m_SinkQueues.end() && !it->second.buffers.empty()) {
      buffer = std::move(it->second.buffers.front());
      it->second.buffers.erase(it->second.buffers.begin());
      sequence = it->second.sequence++;
      more = !it->second.buffers.empty();
    }
  }
  if (gone) {
    const NSError error(kCMIOHardwareBadObjectError, "The client, the stream or its device has gone.");
    completion(nullptr, 0, CMIOExtensionStreamDiscontinuityFlagNone, false, &error);
    return;
  }
  completion(buffer.get(), sequence, CMIOExtensionStreamDiscontinuityFlagNone, more, nullptr);
}

void CMIOExtensionStream::notifyPropertiesChanged(const CMIOExtensionPropertyStates& states) {
  std::shared_ptr<CMIOExtensionDevice> device;
  {
    base::CLockGuard lock(m_Mutex);
    device = m_Device.lock();
  }
  std::shared_ptr<CMIOExtensionProvider> provider = device ? device->provider() : nullptr;
  if (std::shared_ptr<ICMIOExtensionObserver> observer = provider ? provider->Observer() : nullptr)
    observer->PropertiesChanged(m_ObjectID, states);
}

// ---- Devices

CMIOExtensionDevice::CMIOExtensionDevice(std::string localizedName, std::string deviceID, std::string legacyDeviceID,
                                         std::weak_ptr<CMIOExtensionDeviceSource> source)
    : m_Name(std::move(localizedName)),
      m_DeviceID(std::move(deviceID)),
      m_LegacyID(std::move(legacyDeviceID)),
      m_Source(std::move(source)),
      m_ObjectID(NextObjectID()) {}

std::vector<CMIOExtensionStreamRef> CMIOExtensionDevice::streams() const {
  base::CLockGuard lock(m_Mutex);
  return m_Streams;
}

std::shared_ptr<CMIOExtensionProvider> CMIOExtensionDevice::provider() const {
  base::CLockGuard lock(m_Mutex);
  return m_Provider.lock();
}

void CMIOExtensionDevice::addStream(const CMIOExtensionStreamRef& stream) {
  if (!stream) throw NSError(kCMIOHardwareBadStreamError, "No stream to add.");
  {
    base::CLockGuard lock(stream->m_Mutex);
    if (!stream->m_Device.expired()) throw NSError(kCMIOHardwareIllegalOperationError, "The stream has a device.");
    stream->m_Device = shared_from_this();
  }
  base::CLockGuard lock(m_Mutex);
  m_Streams.push_back(stream);
}

void CMIOExtensionDevice::notifyPropertiesChanged(const CMIOExtensionPropertyStates& states) {
  std::shared_ptr<CMIOExtensionProvider> p = provider();
  if (std::shared_ptr<ICMIOExtensionObserver> observer = p ? p->Observer() : nullptr)
    observer->PropertiesChanged(m_ObjectID, states);
}

// ---- Provider

CMIOExtensionProvider::CMIOExtensionProvider(std::weak_ptr<CMIOExtensionProviderSource> source,
                                             dispatch_queue_t clientQueue)
    : m_Source(std::move(source)),
      m_Queue(clientQueue ? std::move(clientQueue) : dispatch_queue_create("cmioFramework")),
      m_ObjectID(NextObjectID()) {}

std::vector<CMIOExtensionDeviceRef> CMIOExtensionProvider::devices() const {
  base::CLockGuard lock(m_Mutex);
  return m_Devices;
}

void CMIOExtensionProvider::addDevice(const CMIOExtensionDeviceRef& device) {
  if (!device) throw NSError(kCMIOHardwareBadObjectError, "No device to add.");
  {
    base::CLockGuard deviceLock(device->m_Mutex);
    if (!device->m_Provider.expired()) throw NSError(kCMIOHardwareIllegalOperationError, "The device is published.");
    device->m_Provider = shared_from_this();
  }
  {
    base::CLockGuard lock(m_Mutex);
    m_Devices.push_back(device);
  }
  if (std::shared_ptr<ICMIOExtensionObserver> observer = Observer()) observer->DevicesChanged();
}

void CMIOExtensionProvider::removeDevice(const CMIOExtensionDeviceRef& device) {
  {
    base::CLockGuard lock(m_Mutex);
    auto it = std::find(m_Devices.begin(), m_Devices.end(), device);
    if (it == m_Devices.end()) throw NSError(kCMIOHardwareBadObjectError, "The device is not published.");
    m_Devices.erase(it);
  }
  {
    base::CLockGuard deviceLock(device->m_Mutex);
    device->m_Provider.reset();
  }
  if (std::shared_ptr<ICMIOExtensionObserver> observer = Observer()) observer->DevicesChanged();
}

void CMIOExtensionProvider::notifyPropertiesChanged(const CMIOExtensionPropertyStates& states) {
  if (std::shared_ptr<ICMIOExtensionObserver> observer = Observer()) observer->PropertiesChanged(m_ObjectID, states);
}

void CMIOExtensionProvider::SetObserver(std::shared_ptr<ICMIOExtensionObserver> observer) {
  base::CLockGuard lock(m_Mutex);
  m_Observer = std::move(observer);
}

std::shared_ptr<ICMIOExtensionObserver> CMIOExtensionProvider::Observer() const {
  base::CLockGuard lock(m_Mutex);
  return m_Observer;
}

// ---- Runtime

OSStatus CMIOExtensionRuntime::Connect(const CMIOExtensionClientRef& client) {
  OSStatus status = kCMIOHardwareNoError;
  m_Provider->frameworkQueue()->Sync([&]() {
    std::shared_ptr<CMIOExtensionProviderSource> source = m_Provider->source();
    if (!source) {
      status = kCMIOHardwareBadObjectError;
      return;
    }
    try {
      source->connect(client);
    } catch (const NSError& e) {
      status = static_cast<OSStatus>(e.code());
    }
  });
  return status;
}

void CMIOExtensionRuntime::Disconnect(const CMIOExtensionClientRef& client) {
  m_Provider->frameworkQueue()->Sync([&]() {
    for (const CMIOExtensionDeviceRef& device : m_Provider->devices()) {
      for (const CMIOExtensionStreamRef& stream : device->streams()) {
        bool wasStreaming = false;
        {
          base::CLockGuard lock(stream->m_Mutex);
          auto it = std::find(stream->m_Streaming.begin(), stream->m_Streaming.end(), client);
          if (it != stream->m_Streaming.end()) {
            stream->m_Streaming.erase(it);
            wasStreaming = true;
          }
          stream->m_SinkQueues.erase(client->clientID());
          if (stream->m_Direction == CMIOExtensionStreamDirection::sink) stream->m_Gone.insert(client->clientID());
        }
        std::shared_ptr<CMIOExtensionStreamSource> source = stream->source();
        if (wasStreaming && source) {
          try {
            source->stopStream();
          } catch (const NSError&) {
          }
        }
      }
    }
    if (std::shared_ptr<CMIOExtensionProviderSource> source = m_Provider->source()) source->disconnect(client);
  });
}

CMIOExtensionDeviceRef CMIOExtensionRuntime::FindDevice(CMIOObjectID id) const {
  for (const CMIOExtensionDeviceRef& d : m_Provider->devices())
    if (d->objectID() == id) return d;
  return nullptr;
}

CMIOExtensionStreamRef CMIOExtensionRuntime::FindStream(CMIOObjectID id) const {
  for (const CMIOExtensionDeviceRef& d : m_Provider->devices())
    for (const CMIOExtensionStreamRef& s : d->streams())
      if (s->objectID() == id) return s;
  return nullptr;
}

namespace {

// Runs `body` on the framework queue with the source of the object, whichever
// kind it is; !obj when there is none.
template <typename F>
OSStatus WithSource(const CMIOExtensionRuntime& runtime, CMIOObjectID object, F body) {
  OSStatus status = kCMIOHardwareBadObjectError;
  runtime.provider()->frameworkQueue()->Sync([&]() {
    std::shared_ptr<CMIOExtensionProviderSource> p;
    std::shared_ptr<CMIOExtensionDeviceSource> d;
    std::shared_ptr<CMIOExtensionStreamSource> s;
    if (object == runtime.provider()->objectID())
      p = runtime.provider()->source();
    else if (CMIOExtensionDeviceRef device = runtime.FindDevice(object))
      d = device->source();
    else if (CMIOExtensionStreamRef stream = runtime.FindStream(object))
      s = stream->source();
    if (!p && !d && !s) return;
    status = kCMIOHardwareNoError;
    body(p.get(), d.get(), s.get());
  });
  return status;
}

}  // namespace

OSStatus CMIOExtensionRuntime::AvailableProperties(CMIOObjectID object, CMIOExtensionProperties& out) {
  return WithSource(*this, object, [&](CMIOExtensionProviderSource* p, CMIOExtensionDeviceSource* d,
                                       CMIOExtensionStreamSource* s) {
    out = p ? p->availableProperties() : d ? d->availableProperties() : s->availableProperties();
  });
}

OSStatus CMIOExtensionRuntime::GetProperties(CMIOObjectID object, const CMIOExtensionProperties& names,
                                             CMIOExtensionPropertyStates& out) {
  return WithSource(*this, object, [&](CMIOExtensionProviderSource* p, CMIOExtensionDeviceSource* d,
                                       CMIOExtensionStreamSource* s) {
    if (p)
      out = p->providerProperties(names).propertiesDictionary();
    else if (d)
      out = d->deviceProperties(names).propertiesDictionary();
    else
      out = s->streamProperties(names).propertiesDictionary();
  });
}

OSStatus CMIOExtensionRuntime::FormatSizes(CMIOObjectID stream, std::vector<CMVideoDimensions>& out) {
  bool found = false;
  const OSStatus status =
      WithSource(*this, stream, [&](CMIOExtensionProviderSource*, CMIOExtensionDeviceSource*, CMIOExtensionStreamSource* s) {
        if (!s) return;
        found = true;
        for (const CMIOExtensionStreamFormatRef& f : s->formats())
          out.push_back(CMVideoFormatDescriptionGetDimensions(f->formatDescription()));
      });
  return status == kCMIOHardwareNoError && !found ? kCMIOHardwareBadStreamError : status;
}

OSStatus CMIOExtensionRuntime::SetProperties(CMIOObjectID object, const CMIOExtensionPropertyStates& states) {
  return WithSource(*this, object, [&](CMIOExtensionProviderSource* p, CMIOExtensionDeviceSource* d,
                                       CMIOExtensionStreamSource* s) {
    const auto fill = [&](CMIOExtensionObjectProperties& props) {
      for (const auto& [name, state] : states) props.setPropertyState(state, name);
    };
    if (p) {
      CMIOExtensionProviderProperties props;
      fill(props);
      p->setProviderProperties(props);
    } else if (d) {
      CMIOExtensionDeviceProperties props;
      fill(props);
      d->setDeviceProperties(props);
    } else {
      CMIOExtensionStreamProperties props;
      fill(props);
      s->setStreamProperties(props);
    }
  });
}

OSStatus CMIOExtensionRuntime::StartStream(const CMIOExtensionClientRef& client, CMIOObjectID streamID) {
  OSStatus status = kCMIOHardwareBadStreamError;
  m_Provider->frameworkQueue()->Sync([&]() {
    CMIOExtensionStreamRef stream = FindStream(streamID);
    std::shared_ptr<CMIOExtensionStreamSource> source = stream ? stream->source() : nullptr;
    if (!source || !client) return;
    {
      base::CLockGuard lock(stream->m_Mutex);
      if (std::find(stream->m_Streaming.begin(), stream->m_Streaming.end(), client) != stream->m_Streaming.end() ||
          stream->m_Gone.count(client->clientID())) {
        status = kCMIOHardwareIllegalOperationError;
        return;
      }
    }
    if (!source->authorizedToStartStream(client)) {
      status = kCMIOHardwareIllegalOperationError;
      return;
    }
    try {
      source->startStream();
    } catch (const NSError&) {
      status = kCMIOHardwareIllegalOperationError;
      return;
    }
    base::CLockGuard lock(stream->m_Mutex);
    stream->m_Streaming.push_back(client);
    status = kCMIOHardwareNoError;
  });
  return status;
}

OSStatus CMIOExtensionRuntime::StopStream(const CMIOExtensionClientRef& client, CMIOObjectID streamID) {
  OSStatus status = kCMIOHardwareBadStreamError;
  m_Provider->frameworkQueue()->Sync([&]() {
    CMIOExtensionStreamRef stream = FindStream(streamID);
    std::shared_ptr<CMIOExtensionStreamSource> source = stream ? stream->source() : nullptr;
    if (!source) return;
    {
      base::CLockGuard lock(stream->m_Mutex);
      auto it = std::find(stream->m_Streaming.begin(), stream->m_Streaming.end(), client);
      if (it == stream->m_Streaming.end()) {
        status = kCMIOHardwareNotRunningError;
        return;
      }
      stream->m_Streaming.erase(it);
    }
    status = kCMIOHardwareNoError;
    try {
      source->stopStream();
    } catch (const NSError&) {
    }
  });
  return status;
}

OSStatus CMIOExtensionRuntime::EnqueueSampleBuffer(const CMIOExtensionClientRef& client, CMIOObjectID streamID,
                                                   CMSampleBufferRef sampleBuffer) {
  CMIOExtensionStreamRef stream = FindStream(streamID);
  if (!stream || stream->direction() != CMIOExtensionStreamDirection::sink) return kCMIOHardwareBadStreamError;
  if (!client || CFGetTypeID(sampleBuffer) != CMSampleBufferGetTypeID()) return kCMIOHardwareIllegalOperationError;
  base::CLockGuard lock(stream->m_Mutex);
  if (stream->m_Gone.count(client->clientID())) return kCMIOHardwareBadObjectError;
  auto& queue = stream->m_SinkQueues[client->clientID()];
  if (queue.buffers.size() >= kSinkQueueCapacity) return kCMIOHardwareIllegalOperationError;
  queue.buffers.push_back(cf::CRef<CMSampleBufferRef>::Retained(sampleBuffer));
  return kCMIOHardwareNoError;
}

OSStatus CMIOExtensionRuntime::ResetSinkQueue(const CMIOExtensionClientRef& client, CMIOObjectID streamID) {
  CMIOExtensionStreamRef stream = FindStream(streamID);
  if (!stream || stream->direction() != CMIOExtensionStreamDirection::sink || !client)
    return kCMIOHardwareBadStreamError;
  std::vector<cf::CRef<CMSampleBufferRef>> dropped;  // released outside the lock
  base::CLockGuard lock(stream->m_Mutex);
  auto it = stream->m_SinkQueues.find(client->clientID());
  if (it != stream->m_SinkQueues.end()) dropped.swap(it->second.buffers);
  return kCMIOHardwareNoError;
}

OSStatus CMIOExtensionRuntime::SinkQueueCount(const CMIOExtensionClientRef& client, CMIOObjectID streamID,
                                              size_t& count) {
  CMIOExtensionStreamRef stream = FindStream(streamID);
  if (!stream || stream->direction() != CMIOExtensionStreamDirection::sink || !client)
    return kCMIOHardwareBadStreamError;
  base::CLockGuard lock(stream->m_Mutex);
  auto it = stream->m_SinkQueues.find(client->clientID());
  count = it == stream->m_SinkQueues.end() ? 0 : it->second.buffers.size();
  return kCMIOHardwareNoError;
}
