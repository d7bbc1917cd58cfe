#include "platform/cmio/CoreMediaIO.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/cmio/CameraSide.h"
#include "platform/cmio/Listeners.h"
#include "platform/cmio/SimpleQueue.h"
#include "platform/cmio/Translation.h"
#include "platform/cmioext/Wire.h"
#include "platform/cmiohost/DalHost.h"
#include "platform/iosurface/IOSurface.h"
#include "platform/cmioext/SurfaceCache.h"

using cmioext::wire::CXpc;

namespace {

// The DAL plug-ins of this process serve the calls instead of the extension runtime.
bool DalSide() { return !cmio::IsExtensionCameraSide(); }

constexpr int32_t kSourceQueueCapacity = 30;

using cmio::Text;

CFStringRef NewString(const std::string& s) {
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()), static_cast<CFIndex>(s.size()),
                                 kCFStringEncodingUTF8, false);
}

struct SStreamInfo {
  CMIOObjectID id;
  int direction;  // 0 source, 1 sink
};

struct SDeviceInfo {
  CMIOObjectID id;
  std::string name, uid;
  std::vector<SStreamInfo> streams;
};

class CLink;

}  // namespace

namespace {

// The process's view of the runtime: provider connections, listeners and the
// queues of the streams it opened.
class CClient {
 public:
  static CClient& Get() {
    static CClient* client = new CClient();  // used until the process ends
    return *client;
  }

  std::shared_ptr<CLink> LinkForBundle(const std::string& bundle);
  std::shared_ptr<CLink> LinkOf(CMIOObjectID object);
  std::vector<std::shared_ptr<CLink>> Links();
  void Forget(CLink* link);

  cmio::CListeners& Listeners() { return m_Listeners; }
  void Notify(CMIOObjectID object, const std::vector<CMIOObjectPropertySelector>& selectors) {
    std::vector<CMIOObjectPropertyAddress> addresses;
    for (CMIOObjectPropertySelector s : selectors)
      addresses.push_back({s, kCMIOObjectPropertyScopeGlobal, kCMIOObjectPropertyElementMain});
    m_Listeners.Changed(object, static_cast<UInt32>(addresses.size()), addresses.data());
  }

  void AddSourceQueue(CMIOStreamID stream, CMSimpleQueueRef queue) {
    base::CLockGuard lock(m_Mutex);
    m_SourceQueues[stream] = cf::CRef<CMSimpleQueueRef>::Retained(queue);
  }
  cf::CRef<CMSimpleQueueRef> SourceQueue(CMIOStreamID stream) {
    base::CLockGuard lock(m_Mutex);
    auto it = m_SourceQueues.find(stream);
    return it == m_SourceQueues.end() ? cf::CRef<CMSimpleQueueRef>() : it->second;
  }

 private:
  base::CMutex m_Mutex;
  std::vector<std::shared_ptr<CLink>> m_Links GUARDED_BY(m_Mutex);
  cmio::CListeners m_Listeners;
  std::map<CMIOStreamID, cf::CRef<CMSimpleQueueRef>> m_SourceQueues GUARDED_BY(m_Mutex);
};

// One connection to a provider's service.
class CLink : public std::enable_shared_from_this<CLink> {
 public:
  static std::shared_ptr<CLink> Connect(const std::string& bundle) {
    xpc_connection_t c = xpc_connection_create_mach_service(bundle.c_str(), nullptr, 0);
    if (!c) return nullptr;
    std::shared_ptr<CLink> link(new CLink(bundle, c));
    std::weak_ptr<CLink> weak = link;
    xpc_connection_set_event_handler(c, [weak](xpc_object_t event) {
      if (auto l = weak.lock()) l->Event(event);
    });
    xpc_connection_resume(c);
    CXpc reply(link->Request("list"));
    if (!reply.get()) {
      link->Close();
      return nullptr;
    }
    return link;
  }
  ~CLink() { Close(); }

  void Close() {
    xpc_connection_t c = nullptr;
    {
      base::CLockGuard lock(m_Mutex);
      std::swap(c, m_Connection);
    }
    if (c) {
      xpc_connection_cancel(c);
      xpc_release(c);
    }
  }
  bool Alive() {
    base::CLockGuard lock(m_Mutex);
    return m_Connection && m_Alive;
  }
  const std::string& Bundle() const { return m_Bundle; }
  CMIOObjectID Provider() {
    base::CLockGuard lock(m_Mutex);
    return m_Provider;
  }

  // The reply of an operation (+1 in the holder), null with the link gone or a
  // non-zero status in `status`.
  xpc_object_t Request(const char* op, xpc_object_t message = nullptr, OSStatus* status = nullptr) {
    CXpc fresh(message ? nullptr : cmioext::wire::NewDictionary());
    xpc_object_t m = message ? message : fresh.get();
    xpc_dictionary_set_string(m, "op", op);
    xpc_connection_t c;
    {
      base::CLockGuard lock(m_Mutex);
      c = m_Connection ? static_cast<xpc_connection_t>(xpc_retain(m_Connection)) : nullptr;
    }
    if (!c) {
      if (status) *status = kCMIOHardwareBadObjectError;
      return nullptr;
    }
    xpc_object_t reply = xpc_connection_send_message_with_reply_sync(c, m);
    xpc_release(c);
    if (xpc_get_type(reply) != XPC_TYPE_DICTIONARY || !xpc_dictionary_get_value(reply, "status")) {
      if (reply == XPC_ERROR_CONNECTION_INVALID || reply == XPC_ERROR_CONNECTION_INTERRUPTED) {
        base::CLockGuard lock(m_Mutex);
        m_Alive = false;
      }
      xpc_release(reply);
      if (status) *status = kCMIOHardwareBadObjectError;
      return nullptr;
    }
    if (status) *status = static_cast<OSStatus>(xpc_dictionary_get_int64(reply, "status"));
    if (std::string(op) == "list") Remember(reply);
    return reply;
  }

  // The reply of an "enqueue" of the picture on `surface`, as Request's; with no
  // reply, QueueIsFull while the runtime holds too many pictures.
  xpc_object_t Enqueue(xpc_object_t message, IOSurfaceRef surface, OSStatus* status) {
    *status = kCMSimpleQueueError_QueueIsFull;
    xpc_object_t reply = nullptr;
    m_Sink.Send(message, surface, [&](xpc_object_t m) { return (reply = Request("enqueue", m, status)) != nullptr; });
    return reply;
  }

  std::vector<SDeviceInfo> Devices() {
    CXpc reply(Request("list"));
    base::CLockGuard lock(m_Mutex);
    return m_Devices;
  }
  bool Owns(CMIOObjectID object) {
    base::CLockGuard lock(m_Mutex);
    if (object == m_Provider) return true;
    for (const SDeviceInfo& d : m_Devices) {
      if (d.id == object) return true;
      for (const SStreamInfo& s : d.streams)
        if (s.id == object) return true;
    }
    return false;
  }

 private:
  CLink(std::string bundle, xpc_connection_t c)
      : m_Bundle(std::move(bundle)), m_Connection(c), m_Pictures(cmioext::HandBackOn(c)) {}

  void Remember(xpc_object_t reply) {
    std::vector<SDeviceInfo> devices;
    xpc_object_t list = xpc_dictionary_get_value(reply, "devices");
    for (size_t i = 0; i < xpc_array_get_count(list); ++i) {
      xpc_object_t d = xpc_array_get_value(list, i);
      SDeviceInfo info{static_cast<CMIOObjectID>(xpc_dictionary_get_int64(d, "id")), "", "", {}};
      const char* name = xpc_dictionary_get_string(d, "name");
      const char* uid = xpc_dictionary_get_string(d, "uid");
      info.name = name ? name : "";
      info.uid = uid ? uid : "";
      xpc_object_t streams = xpc_dictionary_get_value(d, "streams");
      for (size_t j = 0; j < xpc_array_get_count(streams); ++j) {
        xpc_object_t s = xpc_array_get_value(streams, j);
        info.streams.push_back({static_cast<CMIOObjectID>(xpc_dictionary_get_int64(s, "id")),
                                static_cast<int>(xpc_dictionary_get_int64(s, "dir"))});
      }
      devices.push_back(std::move(info));
    }
    base::CLockGuard lock(m_Mutex);
    m_Provider = static_cast<CMIOObjectID>(xpc_dictionary_get_int64(reply, "provider"));
    m_Devices = std::move(devices);
  }

  void Event(xpc_object_t event) {
    if (xpc_get_type(event) == XPC_TYPE_ERROR) {
      {
        base::CLockGuard lock(m_Mutex);
        m_Alive = false;
        m_Devices.clear();
      }
      m_Sink.Clear();
      m_Pictures.Clear();
      // The provider's devices went with it.
      CClient::Get().Notify(kCMIOObjectSystemObject, {kCMIOHardwarePropertyDevices});
      return;
    }
    const char* op = xpc_dictionary_get_string(event, "op");
    if (!op) return;
    if (std::strcmp(op, "changed") == 0) {
      CMIOExtensionProperties names;
      if (!cmioext::wire::NamesFromXpc(xpc_dictionary_get_value(event, "props"), names)) return;
      std::vector<CMIOObjectPropertySelector> selectors;
      for (const CMIOExtensionProperty& n : names) selectors.push_back(cmioext::PropertySelector(n));
      CClient::Get().Notify(static_cast<CMIOObjectID>(xpc_dictionary_get_int64(event, "obj")), selectors);
    } else if (std::strcmp(op, "frame") == 0) {
      Frame(event);
    } else if (std::strcmp(op, "handback") == 0) {
      m_Sink.HandedBack(event);
    }
  }

  void Frame(xpc_object_t event) {
    const auto stream = static_cast<CMIOStreamID>(xpc_dictionary_get_int64(event, "stream"));
    cf::CRef<CMSimpleQueueRef> queue = CClient::Get().SourceQueue(stream);
    cf::CRef<IOSurfaceRef> surface(m_Pictures.Take(event));
    if (!queue) return;
    CVPixelBufferRef pixels = nullptr;
    if (!surface || CVPixelBufferCreateWithIOSurface(nullptr, surface.get(), nullptr, &pixels) != kCVReturnSuccess)
      return;
    cf::CRef<CVPixelBufferRef> picture(pixels);
    const CMSampleTimingInfo timing{CMTimeMake(1000, 29970), CMTimeMake(xpc_dictionary_get_int64(event, "host"),
                                                                        1000000000),
                                    kCMTimeInvalid};
    CMSampleBufferRef sample = nullptr;
    if (CMIOSampleBufferCreateForImageBuffer(nullptr, picture.get(), nullptr, &timing, 0, 0, &sample) != 0) return;
    if (CMSimpleQueueEnqueue(queue.get(), sample) != 0) {
      CFRelease(sample);
      return;
    }
    if (queue.get()->altered) queue.get()->altered(stream, nullptr, queue.get()->alteredRefCon);
  }

  const std::string m_Bundle;
  base::CMutex m_Mutex;
  xpc_connection_t m_Connection GUARDED_BY(m_Mutex);
  bool m_Alive GUARDED_BY(m_Mutex) = true;
  CMIOObjectID m_Provider GUARDED_BY(m_Mutex) = 0;
  std::vector<SDeviceInfo> m_Devices GUARDED_BY(m_Mutex);
  cmioext::CSurfaceReceiver m_Pictures;  // frames to this process's camera users
  cmioext::CSurfaceSender m_Sink;        // pictures this process's sink streams enqueue
};

std::shared_ptr<CLink> CClient::LinkForBundle(const std::string& bundle) {
  {
    base::CLockGuard lock(m_Mutex);
    for (auto it = m_Links.begin(); it != m_Links.end(); ++it) {
      if ((*it)->Bundle() != bundle) continue;
      if ((*it)->Alive()) {
        CXpc reply((*it)->Request("list"));
        if (reply.get()) return *it;
      }
      m_Links.erase(it);  // a runtime that went: connect again
      break;
    }
  }
  std::shared_ptr<CLink> link = CLink::Connect(bundle);
  if (!link) return nullptr;
  base::CLockGuard lock(m_Mutex);
  m_Links.push_back(link);
  return link;
}

std::vector<std::shared_ptr<CLink>> CClient::Links() {
  base::CLockGuard lock(m_Mutex);
  return m_Links;
}

std::shared_ptr<CLink> CClient::LinkOf(CMIOObjectID object) {
  for (const std::shared_ptr<CLink>& link : Links())
    if (link->Alive() && link->Owns(object)) return link;
  // Objects made since the last look.
  for (const std::shared_ptr<CLink>& link : Links()) {
    if (!link->Alive()) continue;
    link->Devices();
    if (link->Owns(object)) return link;
  }
  return nullptr;
}

// ---- Property access

bool IsTranslation(CMIOObjectPropertySelector s) {
  return s == kCMIOHardwarePropertyPlugInForBundleID || s == kCMIOHardwarePropertyDeviceForUID;
}

// The answer of a property as bytes, or a status. Strings are handed out as +1
// CFStringRefs (8 bytes).
struct SAnswer {
  OSStatus status = kCMIOHardwareUnknownPropertyError;
  std::vector<uint8_t> bytes;
  cf::CRef<CFStringRef> string;
  size_t Size() const { return string ? sizeof(CFStringRef) : bytes.size(); }
};

void PutIDs(SAnswer& a, const std::vector<CMIOObjectID>& ids) {
  a.status = kCMIOHardwareNoError;
  a.bytes.resize(ids.size() * sizeof(CMIOObjectID));
  if (!ids.empty()) std::memcpy(a.bytes.data(), ids.data(), a.bytes.size());
}

const SDeviceInfo* FindDevice(const std::vector<SDeviceInfo>& devices, CMIOObjectID id) {
  for (const SDeviceInfo& d : devices)
    if (d.id == id) return &d;
  return nullptr;
}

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
    a.status = reply.get() && status != 0 ? status : kCMIOHardwareBadObjectError;
    return a;
  }
  auto it = states.find(name);
  if (it == states.end()) return a;  // who?
  CFTypeRef v = it->second.value();
  a.status = kCMIOHardwareNoError;
  if (CFGetTypeID(v) == CFDataGetTypeID()) {
    auto d = static_cast<CFDataRef>(v);
    a.bytes.assign(CFDataGetBytePtr(d), CFDataGetBytePtr(d) + CFDataGetLength(d));
  } else if (CFGetTypeID(v) == CFStringGetTypeID()) {
    a.string = cf::CRef<CFStringRef>::Retained(static_cast<CFStringRef>(v));
  } else if (CFGetTypeID(v) == CFNumberGetTypeID()) {
    int64_t n = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n);
    const auto u = static_cast<UInt32>(n);
    a.bytes.assign(reinterpret_cast<const uint8_t*>(&u), reinterpret_cast<const uint8_t*>(&u) + 4);
  } else {
    a.status = kCMIOHardwareUnspecifiedError;
  }
  return a;
}

SAnswer Answer(CMIOObjectID object, CMIOObjectPropertySelector selector) {
  SAnswer a;
  CClient& client = CClient::Get();
  if (object == kCMIOObjectSystemObject) {
    if (selector == kCMIOHardwarePropertyDevices) {
      std::vector<CMIOObjectID> ids;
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
      if (std::shared_ptr<CLink> link = key.empty() ? nullptr : CClient::Get().LinkForBundle(key))
        found = link->Provider();
    } else {
      for (const std::shared_ptr<CLink>& link : CClient::Get().Links())
        if (link->Alive())
          for (const SDeviceInfo& d : link->Devices())
            if (found == kCMIOObjectUnknown && d.uid == key) found = d.id;
    }
    return found;
  });
}

}  // namespace

Boolean CMIOObjectHasProperty(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address) {
  if (DalSide()) return cmiohost::HasProperty(objectID, address);
  if (!address) return false;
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
  CXpc reply(link->Request("avail", message.get(), &status));
  CMIOExtensionProperties names;
  return reply.get() && status == 0 &&
         cmioext::wire::NamesFromXpc(xpc_dictionary_get_value(reply.get(), "props"), names) &&
         names.count(cmioext::PropertyName(s));
}

OSStatus CMIOObjectGetPropertyDataSize(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                       UInt32 qualifierDataSize, const void* qualifierData, UInt32* dataSize) {
  if (DalSide()) return cmiohost::GetPropertyDataSize(objectID, address, qualifierDataSize, qualifierData, dataSize);
  if (!address || !dataSize) return kCMIOHardwareIllegalOperationError;
  if (objectID == kCMIOObjectSystemObject && IsTranslation(address->mSelector)) {
    *dataSize = sizeof(AudioValueTranslation);
    return kCMIOHardwareNoError;
  }
  const SAnswer a = Answer(objectID, address->mSelector);
  *dataSize = a.status == kCMIOHardwareNoError ? static_cast<UInt32>(a.Size()) : 0;
  return a.status;
}

OSStatus CMIOObjectGetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                   UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                   UInt32* dataUsed, void* data) {
  if (DalSide()) return cmiohost::GetPropertyData(objectID, address, qualifierDataSize, qualifierData, dataSize, dataUsed, data);
  if (!address) return kCMIOHardwareIllegalOperationError;
  if (dataUsed) *dataUsed = 0;
  if (objectID == kCMIOObjectSystemObject && IsTranslation(address->mSelector))
    return Translate(address->mSelector, dataSize, dataUsed, data);
  SAnswer a = Answer(objectID, address->mSelector);
  if (a.status != kCMIOHardwareNoError) return a.status;
  const size_t size = a.Size();
  if (!data || dataSize < size) return kCMIOHardwareBadPropertySizeError;
  if (a.string) {
    CFStringRef s = a.string.release();
    std::memcpy(data, &s, sizeof s);
  } else if (!a.bytes.empty()) {
    std::memcpy(data, a.bytes.data(), a.bytes.size());
  }
  if (dataUsed) *dataUsed = static_cast<UInt32>(size);
  return kCMIOHardwareNoError;
}

namespace {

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

OSStatus CMIOObjectSetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                   UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                   const void* data) {
  if (DalSide()) return cmiohost::SetPropertyData(objectID, address, qualifierDataSize, qualifierData, dataSize, data);
  if (!address || (dataSize && !data)) return kCMIOHardwareIllegalOperationError;
  std::shared_ptr<CLink> link = CClient::Get().LinkOf(objectID);
  if (!link) return kCMIOHardwareBadObjectError;
  if (address->mSelector == kCMIOStreamPropertyFormatDescription) return SetFormat(*link, objectID, dataSize, data);
  cf::CRef<CFDataRef> bytes(CFDataCreate(nullptr, static_cast<const UInt8*>(data), dataSize));
  return SetValue(*link, objectID, cmioext::PropertyName(address->mSelector), bytes.get());
}

OSStatus CMIOObjectAddPropertyListener(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                       CMIOObjectPropertyListenerProc listener, void* clientData) {
  if (DalSide()) return cmiohost::AddPropertyListener(objectID, address, listener, clientData);
  if (!address || !listener) return kCMIOHardwareIllegalOperationError;
  if (objectID != kCMIOObjectSystemObject && !CClient::Get().LinkOf(objectID)) return kCMIOHardwareBadObjectError;
  CClient::Get().Listeners().Add(objectID, address->mSelector, listener, clientData);
  return kCMIOHardwareNoError;
}

OSStatus CMIOObjectRemovePropertyListener(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                          CMIOObjectPropertyListenerProc listener, void* clientData) {
  if (DalSide()) return cmiohost::RemovePropertyListener(objectID, address, listener, clientData);
  if (!address || !listener) return kCMIOHardwareIllegalOperationError;
  return CClient::Get().Listeners().Remove(objectID, address->mSelector, listener, clientData)
             ? kCMIOHardwareNoError
             : kCMIOHardwareIllegalOperationError;
}

namespace {

// A sink queue's element: its picture as a surface (copied into one when it
// lives in plain memory) and its presentation time go to the runtime.
class CSinkForward : public opaqueCMSimpleQueue::IForward {
 public:
  CSinkForward(std::weak_ptr<CLink> link, CMIOStreamID stream, int32_t capacity)
      : m_Link(std::move(link)), m_Stream(stream), m_Capacity(capacity) {}

  OSStatus Enqueue(const void* element) override {
    const OSStatus status = Send(element);
    if (status == 0) CFRelease(element);
    return status;
  }
  int32_t Count() override { return std::max(0, Ask("count")); }
  OSStatus Reset() override { return Ask("reset") < 0 ? kCMIOHardwareBadObjectError : 0; }

 private:
  OSStatus Send(const void* element);
  // The queue's count as the runtime holds it; -1 when it cannot be asked.
  int32_t Ask(const char* op);

  const std::weak_ptr<CLink> m_Link;
  const CMIOStreamID m_Stream;
  const int32_t m_Capacity;
};

OSStatus CSinkForward::Send(const void* element) {
  std::shared_ptr<CLink> link = m_Link.lock();
  if (!link) return kCMIOHardwareBadObjectError;
  auto sample = static_cast<CMSampleBufferRef>(const_cast<void*>(element));
  CVImageBufferRef image = CMSampleBufferGetImageBuffer(sample);
  if (!image) return kCMSimpleQueueError_RequiredParameterMissing;
  const cf::CRef<CVPixelBufferRef> surfaced(media::CopySurfacePixelBuffer(image));
  if (!surfaced) return kCMSimpleQueueError_AllocationFailed;
  const CMTime pts = CMSampleBufferGetPresentationTimeStamp(sample);
  CXpc message(cmioext::wire::NewDictionary());
  xpc_dictionary_set_int64(message.get(), "stream", m_Stream);
  xpc_dictionary_set_int64(message.get(), "pts", pts.value);
  xpc_dictionary_set_int64(message.get(), "scale", pts.timescale);
  OSStatus status = 0;
  CXpc reply(link->Enqueue(message.get(), CVPixelBufferGetIOSurface(surfaced.get()), &status));
  if (reply.get() && status == kCMIOHardwareIllegalOperationError &&
      xpc_dictionary_get_int64(reply.get(), "count") >= m_Capacity)
    return kCMSimpleQueueError_QueueIsFull;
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
  return static_cast<int32_t>(xpc_dictionary_get_int64(reply.get(), "count"));
}

}  // namespace

// ---- Streams

OSStatus CMIOStreamCopyBufferQueue(CMIOStreamID streamID, CMIODeviceStreamQueueAlteredProc queueAlteredProc,
                                   void* queueAlteredRefCon, CMSimpleQueueRef* queue) {
  if (DalSide()) return cmiohost::StreamCopyBufferQueue(streamID, queueAlteredProc, queueAlteredRefCon, queue);
  if (!queue) return kCMIOHardwareIllegalOperationError;
  *queue = nullptr;
  std::shared_ptr<CLink> link = CClient::Get().LinkOf(streamID);
  if (!link) return kCMIOHardwareBadStreamError;
  int direction = -1;
  for (const SDeviceInfo& d : link->Devices())
    for (const SStreamInfo& s : d.streams)
      if (s.id == streamID) direction = s.direction;
  if (direction < 0) return kCMIOHardwareBadStreamError;
  if (direction == 1) {
    const auto capacity = static_cast<int32_t>(CMIOExtensionRuntime::kSinkQueueCapacity);
    auto* q = new opaqueCMSimpleQueue(capacity);
    q->forward = std::make_unique<CSinkForward>(link, streamID, capacity);
    *queue = q;
    return kCMIOHardwareNoError;
  }
  // Camera users: a queue the runtime's frames fill; the procedure is told of each.
  auto* q = new opaqueCMSimpleQueue(kSourceQueueCapacity);
  q->altered = queueAlteredProc ? queueAlteredProc : [](CMIOStreamID, void*, void*) {};
  q->alteredRefCon = queueAlteredRefCon;
  CClient::Get().AddSourceQueue(streamID, q);
  *queue = q;
  return kCMIOHardwareNoError;
}

namespace {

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

OSStatus CMIODeviceStartStream(CMIODeviceID deviceID, CMIOStreamID streamID) {
  if (DalSide()) return cmiohost::DeviceStartStream(deviceID, streamID);
  return StreamRequest(deviceID, streamID, "start");
}

OSStatus CMIODeviceStopStream(CMIODeviceID deviceID, CMIOStreamID streamID) {
  if (DalSide()) return cmiohost::DeviceStopStream(deviceID, streamID);
  return StreamRequest(deviceID, streamID, "stop");
}
