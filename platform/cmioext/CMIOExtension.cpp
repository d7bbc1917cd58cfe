/*
 * The runtime side of the camera-extension object model. A provider owns devices, which own
 * streams, and each object takes an id from one shared counter. Property names are
 * "4cc_XXXX_glob_0000" strings, and property states wrap CF values. Children hold weak references
 * to their parents, so each notification walks from stream to device to provider to observer and
 * does nothing when any of them is missing.
 */
#include "platform/cmioext/CMIOExtension.h"

#include <algorithm>
#include <atomic>

namespace {

// Object ids of the runtime; 1 is the system object.
CMIOObjectID NextObjectID() {
  // Starts at 2 and is never reused; each provider, device and stream takes one id when
  // constructed.
  static std::atomic<CMIOObjectID> next{2};
  return next++;
}


}  // namespace

namespace cmioext {

CMIOExtensionProperty PropertyName(CMIOObjectPropertySelector selector) {
  std::string name = "4cc_";
  // Bytes run from high to low: a selector whose bytes are 'a','b','c','d' gives
  // "4cc_abcd_glob_0000", 18 characters.
  for (int shift = 24; shift >= 0; shift -= 8) name += static_cast<char>((selector >> shift) & 0xFF);
  return name + "_glob_0000";
}

CMIOObjectPropertySelector PropertySelector(const CMIOExtensionProperty& name) {
  // The inverse of PropertyName. Any name that is not 18 characters with that prefix and suffix
  // gives 0.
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
  // The length is cast to CFIndex for CFDataCreate.
  cf::CRef<CFDataRef> data(CFDataCreate(nullptr, static_cast<const UInt8*>(bytes), static_cast<CFIndex>(length)));
  return CMIOExtensionPropertyState(data.get());
}

CMIOExtensionPropertyState CMIOExtensionPropertyState::WithString(const std::string& text) {
  // The bytes are read as UTF-8; CFStringCreateWithBytes returns null for invalid UTF-8.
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
  // The unsigned 32-bit type is widened to a signed 64-bit number.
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
  // Unset, not a number, or a value that does not convert exactly to a 64-bit integer gives
  // nullopt.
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
  // Formats are equal when subtype, width, height and both durations match. Durations compare
  // value and timescale separately, so 1/30 and 2/60 differ.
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
    // Only source streams send. Each streaming client gets one observer call, and nothing is sent
    // without device, provider or observer. The discontinuity flags are ignored.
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

// The completion runs exactly once. It gets an error when the client is null, the device or
// provider is gone, the stream is not a sink, or the client is marked gone. An empty queue gives a
// null buffer, sequence 0 and no error.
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
      // Each client's sequence counts the buffers handed out, starting from the value stored with
      // its queue.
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
  // A stream can join one device only; its own lock is taken before the device's.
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

// The device's provider is set before it joins the list, and the observer is told after every lock
// is released. A device already published elsewhere throws.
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

// A device that is not published throws. Its streams keep their device, but once the provider is
// reset their notifications stop there.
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
  // A copy, so callers can call the observer without holding m_Mutex.
  return m_Observer;
}
