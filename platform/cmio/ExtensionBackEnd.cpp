// The extension side: each call goes to the runtime of the provider that owns
// the object, over its link.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/cmio/ClientBackEnd.h"
#include "platform/cmio/ExtensionLink.h"
#include "platform/cmio/SimpleQueue.h"
#include "platform/cmio/Translation.h"
#include "platform/cmioext/CMIOExtensionRuntime.h"
#include "platform/cmioext/Wire.h"
#include "platform/media/SurfacePool.h"

namespace cmio {

namespace {

using cmioext::wire::CXpc;

// Capacity of each queue handed to camera users for source streams. Sink queues instead take the
// runtime's kSinkQueueCapacity, so the client's notion of full matches the runtime's.
constexpr int32_t kSourceQueueCapacity = 30;

// Returns a +1 CFString built from the UTF-8 bytes. Because the length comes from size(), embedded
// NUL bytes are kept. CFStringCreateWithBytes yields null when the bytes are not valid UTF-8.
CFStringRef NewString(const std::string& s) {
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()), static_cast<CFIndex>(s.size()),
                                 kCFStringEncodingUTF8, false);
}

// ---- Property access

bool IsTranslation(CMIOObjectPropertySelector s) {
  // These two selectors are the system object's lookups. Their data is answered through
  // AnswerTranslation with a lambda that maps a string key to an object ID, never through Answer's
  // byte path.
  return s == kCMIOHardwarePropertyPlugInForBundleID || s == kCMIOHardwarePropertyDeviceForUID;
}

// The answer of a property as bytes, or a status. Strings are handed out as +1
// CFStringRefs (8 bytes).
struct SAnswer {
  // An answer that nothing fills reports an unknown property. Custom relies on this when the
  // runtime's reply lacks the requested name.
  OSStatus status = kCMIOHardwareUnknownPropertyError;
  std::vector<uint8_t> bytes;
  // When set, the string takes precedence over bytes. GetPropertyData releases it into the
  // caller's buffer; otherwise the CRef frees it.
  cf::CRef<CFStringRef> string;
  // A string answer is always pointer-sized, whatever its length, while a list of three IDs is 3 *
  // sizeof(CMIOObjectID) bytes.
  size_t Size() const { return string ? sizeof(CFStringRef) : bytes.size(); }
};

// An empty list still succeeds with a zero-byte answer. The copy is skipped in that case because
// data() of an empty vector may be null.
void PutIDs(SAnswer& a, const std::vector<CMIOObjectID>& ids) {
  a.status = kCMIOHardwareNoError;
  a.bytes.resize(ids.size() * sizeof(CMIOObjectID));
  if (!ids.empty()) std::memcpy(a.bytes.data(), ids.data(), a.bytes.size());
}

// Returns a pointer into the given vector, so that vector must outlive the pointer. Answer keeps
// its own copy of the device list for exactly this reason.
const SDeviceInfo* FindDevice(const std::vector<SDeviceInfo>& devices, CMIOObjectID id) {
  for (const SDeviceInfo& d : devices)
    if (d.id == id) return &d;
  return nullptr;
}

// Fetches one property from the runtime owning the object, sending a "get" request with the object
// under "obj" and a one-name list under "props". The returned CF value is then converted. CFData
// is copied byte for byte, a CFString is kept as a string answer, and a CFNumber is read as a
// 64-bit integer and stored as 4 bytes. Any other type gives an unspecified error.
SAnswer Custom(CMIOObjectID object, CMIOObjectPropertySelector selector) {
  SAnswer a;
  std::shared_ptr<CLink> link = CClient::Get().LinkOf(object);
  if (!link) {
    a.status = kCMIOHardwareBadObjectError;
    return a;
  }
  const CMIOExtensionProperty name = cmioext::PropertyName(selector);
  CXpc message(cmioext::wire::NewDictionary());
  xpc_dictionary_set_int64(message.get(), "obj", object);
  CXpc names(cmioext::wire::NamesToXpc({name}));
  xpc_dictionary_set_value(message.get(), "props", names.get());
  OSStatus status = 0;
  CXpc reply(link->Request("get", message.get(), &status));
  CMIOExtensionPropertyStates states;
  if (!reply.get() || status != 0 ||
      !cmioext::wire::StatesFromXpc(xpc_dictionary_get_value(reply.get(), "values"), states)) {
    // A failing request passes its own status through. A missing reply, or a successful one whose
    // "values" cannot be parsed, reports a bad object.
    a.status = reply.get() && status != 0 ? status : kCMIOHardwareBadObjectError;
    return a;
  }
  auto it = states.find(name);
  // The reply holds no value for the name asked, so the default unknown-property status is
  // returned.
  if (it == states.end()) return a;  // who?
  CFTypeRef v = it->second.value();
  a.status = kCMIOHardwareNoError;
  if (CFGetTypeID(v) == CFDataGetTypeID()) {
    auto d = static_cast<CFDataRef>(v);
    a.bytes.assign(CFDataGetBytePtr(d), CFDataGetBytePtr(d) + CFDataGetLength(d));
  } else if (CFGetTypeID(v) == CFStringGetTypeID()) {
    // The value belongs to states, which is destroyed on return, so the string must be retained
    // here to survive.
    a.string = cf::CRef<CFStringRef>::Retained(static_cast<CFStringRef>(v));
  } else if (CFGetTypeID(v) == CFNumberGetTypeID()) {
    int64_t n = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n);
    // Only the low 32 bits are kept; for example, 0x100000002 becomes 2.
    const auto u = static_cast<UInt32>(n);
    a.bytes.assign(reinterpret_cast<const uint8_t*>(&u), reinterpret_cast<const uint8_t*>(&u) + 4);
  } else {
    a.status = kCMIOHardwareUnspecifiedError;
  }
  return a;
}

// Answers from the cached link and device data where possible and asks the runtime otherwise. For
// the system object, the device list comes from alive links, and any other selector keeps the
// unknown-property status. For a provider, the owned objects are its devices. For a device, the
// plug-in, name and streams come from cache. Every other object or selector goes through Custom
// and costs a round trip.
SAnswer Answer(CMIOObjectID object, CMIOObjectPropertySelector selector) {
  SAnswer a;
  CClient& client = CClient::Get();
  if (object == kCMIOObjectSystemObject) {
    if (selector == kCMIOHardwarePropertyDevices) {
      std::vector<CMIOObjectID> ids;
      // Devices of links that are no longer alive are left out, so every ID listed belongs to a
      // live runtime.
      for (const std::shared_ptr<CLink>& link : client.Links())
        if (link->Alive())
          for (const SDeviceInfo& d : link->Devices()) ids.push_back(d.id);
      PutIDs(a, ids);
    } else if (IsTranslation(selector)) {
      a.status = kCMIOHardwareNoError;
      a.bytes.resize(sizeof(CMIOObjectID));
    }
    return a;
  }
  std::shared_ptr<CLink> link = client.LinkOf(object);
  if (!link) {
    a.status = kCMIOHardwareBadObjectError;
    return a;
  }
  // A copy, kept alive while the pointer from FindDevice is used below.
  const std::vector<SDeviceInfo> devices = link->Devices();
  if (object == link->Provider()) {
    if (selector == kCMIOObjectPropertyOwnedObjects) {
      std::vector<CMIOObjectID> ids;
      for (const SDeviceInfo& d : devices) ids.push_back(d.id);
      PutIDs(a, ids);
      return a;
    }
    return Custom(object, selector);
  }
  if (const SDeviceInfo* d = FindDevice(devices, object)) {
    if (selector == kCMIODevicePropertyPlugIn) {
      PutIDs(a, {link->Provider()});
    } else if (selector == kCMIOObjectPropertyName) {
      a.status = kCMIOHardwareNoError;
      a.string = cf::CRef<CFStringRef>(NewString(d->name));
    } else if (selector == kCMIODevicePropertyStreams) {
      std::vector<CMIOObjectID> ids;
      for (const SStreamInfo& s : d->streams) ids.push_back(s.id);
      PutIDs(a, ids);
    } else {
      return Custom(object, selector);
    }
    return a;
  }
  return Custom(object, selector);
}

// 'pibi' and 'duid'.
OSStatus Translate(CMIOObjectPropertySelector selector, UInt32 dataSize, UInt32* dataUsed, void* data) {
  return cmio::AnswerTranslation(dataSize, dataUsed, data, [selector](const std::string& key) {
    CMIOObjectID found = kCMIOObjectUnknown;
    if (selector == kCMIOHardwarePropertyPlugInForBundleID) {
      // An empty key never matches, so it maps to kCMIOObjectUnknown without a lookup.
      if (std::shared_ptr<CLink> link = key.empty() ? nullptr : CClient::Get().LinkForBundle(key))
        found = link->Provider();
    } else {
      // The first device, in link order, whose UID equals the key wins. Later matches are skipped
      // by the found check even though the loops keep running.
      for (const std::shared_ptr<CLink>& link : CClient::Get().Links())
        if (link->Alive())
          for (const SDeviceInfo& d : link->Devices())
            if (found == kCMIOObjectUnknown && d.uid == key) found = d.id;
    }
    return found;
  });
}

// Serves the client API from the CClient singleton's links to the camera-extension runtimes. The
// class itself holds no state; all shared state lives in CClient.
class CExtensionBackEnd final : public IClientBackEnd {
 public:
  Boolean HasProperty(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address) override;
  OSStatus GetPropertyDataSize(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                               UInt32 qualifierDataSize, const void* qualifierData, UInt32* dataSize) override;
  OSStatus GetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                           const void* qualifierData, UInt32 dataSize, UInt32* dataUsed, void* data) override;
  OSStatus SetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                           const void* qualifierData, UInt32 dataSize, const void* data) override;
  OSStatus AddPropertyListener(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                               CMIOObjectPropertyListenerProc listener, void* clientData) override;
  OSStatus RemovePropertyListener(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                  CMIOObjectPropertyListenerProc listener, void* clientData) override;
  OSStatus StreamCopyBufferQueue(CMIOStreamID streamID, CMIODeviceStreamQueueAlteredProc queueAlteredProc,
                                 void* queueAlteredRefCon, CMSimpleQueueRef* queue) override;
  OSStatus DeviceStartStream(CMIODeviceID deviceID, CMIOStreamID streamID) override;
  OSStatus DeviceStopStream(CMIODeviceID deviceID, CMIOStreamID streamID) override;
};

}  // namespace

Boolean CExtensionBackEnd::HasProperty(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address) {
  if (!address) return false;
  // The system object offers exactly the device list and the two lookups, with no round trip.
  if (objectID == kCMIOObjectSystemObject)
    return address->mSelector == kCMIOHardwarePropertyDevices || IsTranslation(address->mSelector);
  std::shared_ptr<CLink> link = CClient::Get().LinkOf(objectID);
  if (!link) return false;
  const CMIOObjectPropertySelector s = address->mSelector;
  if (s == kCMIODevicePropertyPlugIn || s == kCMIOObjectPropertyName || s == kCMIODevicePropertyStreams)
    return FindDevice(link->Devices(), objectID) != nullptr;
  if (s == kCMIOObjectPropertyOwnedObjects && objectID == link->Provider()) return true;
  CXpc message(cmioext::wire::NewDictionary());
  xpc_dictionary_set_int64(message.get(), "obj", objectID);
  OSStatus status = 0;
  // Any other selector is found by asking the runtime for the object's available property names
  // and checking that the runtime's name for the selector is among them.
  CXpc reply(link->Request("avail", message.get(), &status));
  CMIOExtensionProperties names;
  return reply.get() && status == 0 &&
         cmioext::wire::NamesFromXpc(xpc_dictionary_get_value(reply.get(), "props"), names) &&
         names.count(cmioext::PropertyName(s));
}

OSStatus CExtensionBackEnd::GetPropertyDataSize(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                       UInt32 /*qualifierDataSize*/, const void* /*qualifierData*/, UInt32* dataSize) {
  if (!address || !dataSize) return kCMIOHardwareIllegalOperationError;
  // A lookup's data is the caller's AudioValueTranslation itself, so its size is fixed whatever
  // the key.
  if (objectID == kCMIOObjectSystemObject && IsTranslation(address->mSelector)) {
    *dataSize = sizeof(AudioValueTranslation);
    return kCMIOHardwareNoError;
  }
  // The whole answer is built just to measure it. A string property creates and drops a CFString,
  // and a runtime property costs a request.
  const SAnswer a = Answer(objectID, address->mSelector);
  *dataSize = a.status == kCMIOHardwareNoError ? static_cast<UInt32>(a.Size()) : 0;
  return a.status;
}

OSStatus CExtensionBackEnd::GetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                   UInt32 /*qualifierDataSize*/, const void* /*qualifierData*/, UInt32 dataSize,
                                   UInt32* dataUsed, void* data) {
  if (!address) return kCMIOHardwareIllegalOperationError;
  // Cleared first so that every failing path reports zero bytes used.
  if (dataUsed) *dataUsed = 0;
  if (objectID == kCMIOObjectSystemObject && IsTranslation(address->mSelector))
    return Translate(address->mSelector, dataSize, dataUsed, data);
  SAnswer a = Answer(objectID, address->mSelector);
  if (a.status != kCMIOHardwareNoError) return a.status;
  const size_t size = a.Size();
  // On a null or too-small buffer the string, not yet released, is freed by a's destructor. For
  // example, a string needs dataSize of at least sizeof(CFStringRef).
  if (!data || dataSize < size) return kCMIOHardwareBadPropertySizeError;
  if (a.string) {
    // release hands the +1 reference to the caller, and a's destructor then leaves it alone.
    CFStringRef s = a.string.release();
    std::memcpy(data, &s, sizeof s);
  } else if (!a.bytes.empty()) {
    std::memcpy(data, a.bytes.data(), a.bytes.size());
  }
  if (dataUsed) *dataUsed = static_cast<UInt32>(size);
  return kCMIOHardwareNoError;
}

namespace {

// Sends a "set" request holding one name-value state for the object. Only the request status is
// returned; the reply is kept just so CXpc releases it.
OSStatus SetValue(CLink& link, CMIOObjectID object, const CMIOExtensionProperty& name, CFTypeRef value) {
  CXpc message(cmioext::wire::NewDictionary());
  xpc_dictionary_set_int64(message.get(), "obj", object);
  CXpc values(cmioext::wire::StatesToXpc({{name, CMIOExtensionPropertyState(value)}}));
  xpc_dictionary_set_value(message.get(), "values", values.get());
  OSStatus status = 0;
  CXpc reply(link.Request("set", message.get(), &status));
  return status;
}

// A stream's format description: the runtime's streams take the index of their
// format of that frame size.
OSStatus SetFormat(CLink& link, CMIOStreamID stream, UInt32 dataSize, const void* data) {
  // The data is a single pointer-sized CMFormatDescriptionRef, which is not retained; only its
  // dimensions are used. The first entry of the runtime's "sizes" list whose w and h match picks
  // the index. For example, with sizes [640x480, 1280x720], a 1280x720 description sets active
  // format index 1. When nothing matches, the result is an illegal-operation error.
  CMFormatDescriptionRef format = nullptr;
  if (dataSize != sizeof format) return kCMIOHardwareBadPropertySizeError;
  std::memcpy(&format, data, sizeof format);
  if (!format) return kCMIOHardwareIllegalOperationError;
  const CMVideoDimensions wanted = CMVideoFormatDescriptionGetDimensions(format);
  CXpc message(cmioext::wire::NewDictionary());
  xpc_dictionary_set_int64(message.get(), "stream", stream);
  OSStatus status = 0;
  CXpc reply(link.Request("formats", message.get(), &status));
  if (!reply.get() || status != kCMIOHardwareNoError) return status;
  xpc_object_t sizes = xpc_dictionary_get_value(reply.get(), "sizes");
  for (size_t i = 0; i < xpc_array_get_count(sizes); ++i) {
    xpc_object_t size = xpc_array_get_value(sizes, i);
    if (xpc_dictionary_get_int64(size, "w") != wanted.width || xpc_dictionary_get_int64(size, "h") != wanted.height)
      continue;
    const auto index = static_cast<int64_t>(i);
    cf::CRef<CFNumberRef> number(CFNumberCreate(nullptr, kCFNumberSInt64Type, &index));
    return SetValue(link, stream, CMIOExtensionPropertyStreamActiveFormatIndex, number.get());
  }
  return kCMIOHardwareIllegalOperationError;
}

}  // namespace

OSStatus CExtensionBackEnd::SetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                   UInt32 /*qualifierDataSize*/, const void* /*qualifierData*/, UInt32 dataSize,
                                   const void* data) {
  // A zero dataSize with null data is accepted and sent as an empty CFData.
  if (!address || (dataSize && !data)) return kCMIOHardwareIllegalOperationError;
  std::shared_ptr<CLink> link = CClient::Get().LinkOf(objectID);
  if (!link) return kCMIOHardwareBadObjectError;
  // The runtime takes a format index, not the description's raw bytes, so this selector must be
  // handled before the generic path.
  if (address->mSelector == kCMIOStreamPropertyFormatDescription) return SetFormat(*link, objectID, dataSize, data);
  // Every other selector is sent as its raw bytes in a CFData, under the runtime's property name
  // for the selector.
  cf::CRef<CFDataRef> bytes(CFDataCreate(nullptr, static_cast<const UInt8*>(data), dataSize));
  return SetValue(*link, objectID, cmioext::PropertyName(address->mSelector), bytes.get());
}

OSStatus CExtensionBackEnd::AddPropertyListener(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                       CMIOObjectPropertyListenerProc listener, void* clientData) {
  if (!address || !listener) return kCMIOHardwareIllegalOperationError;
  // System-object listeners need no link. Any other object must belong to a known link when the
  // listener is added.
  if (objectID != kCMIOObjectSystemObject && !CClient::Get().LinkOf(objectID)) return kCMIOHardwareBadObjectError;
  CClient::Get().Listeners().Add(objectID, address->mSelector, listener, clientData);
  return kCMIOHardwareNoError;
}

OSStatus CExtensionBackEnd::RemovePropertyListener(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                          CMIOObjectPropertyListenerProc listener, void* clientData) {
  if (!address || !listener) return kCMIOHardwareIllegalOperationError;
  // A removal the registry does not match is reported as an illegal operation.
  return CClient::Get().Listeners().Remove(objectID, address->mSelector, listener, clientData)
             ? kCMIOHardwareNoError
             : kCMIOHardwareIllegalOperationError;
}

namespace {

// A sink queue's element: its picture as a surface (copied into one of the
// stream's when it lives in plain memory) and its presentation time go to the
// runtime.
class CSinkForward : public opaqueCMSimpleQueue::IForward {
 public:
  // The weak_ptr lets the link go away while the queue lives on. After that, sends and asks fail
  // instead of keeping the runtime connection alive.
  CSinkForward(std::weak_ptr<CLink> link, CMIOStreamID stream, int32_t capacity)
      : m_Link(std::move(link)), m_Stream(stream), m_Capacity(capacity) {}

  OSStatus Enqueue(const void* element) override {
    const OSStatus status = Send(element);
    // The element's reference is taken over only on success. On failure the caller still owns it,
    // as the header states for CMSimpleQueueEnqueue.
    if (status == 0) CFRelease(element);
    return status;
  }
  // The count the runtime gave with the last picture or reset: its queue only
  // drains in between, so a full queue is never missed, and no picture waits
  // for a round trip to ask.
  int32_t Count() override { return m_Count.load(std::memory_order_relaxed); }
  // A reset that cannot reach the runtime reports a bad object. Otherwise the count from the reply
  // is stored and 0 is returned.
  OSStatus Reset() override { return Ask("reset") < 0 ? kCMIOHardwareBadObjectError : 0; }

 private:
  OSStatus Send(const void* element);
  // Sends `op`; the queue's count after it, or -1 when it cannot be asked.
  int32_t Ask(const char* op);

  const std::weak_ptr<CLink> m_Link;
  const CMIOStreamID m_Stream;
  const int32_t m_Capacity;
  // Written by Send and Ask and read by Count, possibly on other threads. Relaxed order suffices
  // because only this value is shared.
  std::atomic<int32_t> m_Count{0};
  // As many surfaces as the runtime connection keeps the descriptors of.
  media::CSurfacePool m_Pool{cmioext::kCachedSurfaces};
};

// Copies the picture into a pool surface and sends it with the presentation time's value and
// timescale. The runtime's reply count, clamped to [0, capacity], becomes the cached count. A
// refusal while the count is at capacity is reported as a full queue. For example, with capacity
// 30, a refusal with count 30 gives QueueIsFull, while a refusal with count 3 passes the
// illegal-operation status through.
OSStatus CSinkForward::Send(const void* element) {
  std::shared_ptr<CLink> link = m_Link.lock();
  if (!link) return kCMIOHardwareBadObjectError;
  auto sample = static_cast<CMSampleBufferRef>(const_cast<void*>(element));
  CVImageBufferRef image = CMSampleBufferGetImageBuffer(sample);
  if (!image) return kCMSimpleQueueError_RequiredParameterMissing;
  const cf::CRef<CVPixelBufferRef> surfaced(m_Pool.Copy(image));
  if (!surfaced) return kCMSimpleQueueError_AllocationFailed;
  const CMTime pts = CMSampleBufferGetPresentationTimeStamp(sample);
  CXpc message(cmioext::wire::NewDictionary());
  xpc_dictionary_set_int64(message.get(), "stream", m_Stream);
  xpc_dictionary_set_int64(message.get(), "pts", pts.value);
  xpc_dictionary_set_int64(message.get(), "scale", pts.timescale);
  OSStatus status = 0;
  CXpc reply(link->Enqueue(message.get(), CVPixelBufferGetIOSurface(surfaced.get()), &status));
  // With no reply, the cached count is left unchanged.
  if (!reply.get()) return status;
  const int64_t count = xpc_dictionary_get_int64(reply.get(), "count");
  // Clamping keeps Count within the queue's range. For example, a reported 40 with capacity 30 is
  // stored as 30, and -1 is stored as 0.
  m_Count.store(static_cast<int32_t>(std::clamp<int64_t>(count, 0, m_Capacity)), std::memory_order_relaxed);
  if (status == kCMIOHardwareIllegalOperationError && count >= m_Capacity) return kCMSimpleQueueError_QueueIsFull;
  return status;
}

int32_t CSinkForward::Ask(const char* op) {
  std::shared_ptr<CLink> link = m_Link.lock();
  if (!link) return -1;
  CXpc message(cmioext::wire::NewDictionary());
  xpc_dictionary_set_int64(message.get(), "stream", m_Stream);
  OSStatus status = 0;
  CXpc reply(link->Request(op, message.get(), &status));
  if (!reply.get() || status != 0) return -1;
  // Clamped the same way as in Send.
  const int64_t count = std::clamp<int64_t>(xpc_dictionary_get_int64(reply.get(), "count"), 0, m_Capacity);
  m_Count.store(static_cast<int32_t>(count), std::memory_order_relaxed);
  return static_cast<int32_t>(count);
}

}  // namespace

// ---- Streams

OSStatus CExtensionBackEnd::StreamCopyBufferQueue(CMIOStreamID streamID, CMIODeviceStreamQueueAlteredProc queueAlteredProc,
                                   void* queueAlteredRefCon, CMSimpleQueueRef* queue) {
  // The output is cleared first so every failure leaves a null queue.
  if (!queue) return kCMIOHardwareIllegalOperationError;
  *queue = nullptr;
  std::shared_ptr<CLink> link = CClient::Get().LinkOf(streamID);
  if (!link) return kCMIOHardwareBadStreamError;
  // The direction comes from the link's cached device list; 1 means a sink, and any other
  // non-negative value is treated as a source.
  int direction = -1;
  for (const SDeviceInfo& d : link->Devices())
    for (const SStreamInfo& s : d.streams)
      if (s.id == streamID) direction = s.direction;
  if (direction < 0) return kCMIOHardwareBadStreamError;
  if (direction == 1) {
    const auto capacity = static_cast<int32_t>(CMIOExtensionRuntime::kSinkQueueCapacity);
    // A sink queue routes enqueue, count and reset through CSinkForward. The altered procedure and
    // refCon are not used for sinks.
    auto* q = new opaqueCMSimpleQueue(capacity);
    q->forward = std::make_unique<CSinkForward>(link, streamID, capacity);
    *queue = q;
    return kCMIOHardwareNoError;
  }
  // Camera users: a queue the runtime's frames fill; the procedure is told of each.
  auto* q = new opaqueCMSimpleQueue(kSourceQueueCapacity);
  // A no-op stands in for a missing procedure so that delivery can always call altered.
  q->altered = queueAlteredProc ? queueAlteredProc : [](CMIOStreamID, void*, void*) {};
  q->alteredRefCon = queueAlteredRefCon;
  // Registered with the client so that frames arriving for this stream fill the queue.
  CClient::Get().AddSourceQueue(streamID, q);
  *queue = q;
  return kCMIOHardwareNoError;
}

namespace {

// The stream's link must also own the device, so a device from another runtime gives a bad-object
// error. Only the request status is returned.
OSStatus StreamRequest(CMIODeviceID deviceID, CMIOStreamID streamID, const char* op) {
  std::shared_ptr<CLink> link = CClient::Get().LinkOf(streamID);
  if (!link || !link->Owns(deviceID)) return kCMIOHardwareBadObjectError;
  CXpc message(cmioext::wire::NewDictionary());
  xpc_dictionary_set_int64(message.get(), "stream", streamID);
  OSStatus status = 0;
  CXpc reply(link->Request(op, message.get(), &status));
  return status;
}

}  // namespace

OSStatus CExtensionBackEnd::DeviceStartStream(CMIODeviceID deviceID, CMIOStreamID streamID) {
  return StreamRequest(deviceID, streamID, "start");
}

OSStatus CExtensionBackEnd::DeviceStopStream(CMIODeviceID deviceID, CMIOStreamID streamID) {
  return StreamRequest(deviceID, streamID, "stop");
}

IClientBackEnd& ExtensionBackEnd() {
  // Created on first use and never deleted, like the DAL back end, so the reference stays valid
  // until the process ends.
  static CExtensionBackEnd* backEnd = new CExtensionBackEnd();  // used until the process ends
  return *backEnd;
}

}  // namespace cmio
