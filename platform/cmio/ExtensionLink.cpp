/*
 * Keeps this process's XPC connections to camera-extension runtime services and routes their
 * traffic. CClient is a process-wide object that is never destroyed. It holds one CLink per
 * bundle, the property listeners and a source queue per stream. CLink wraps one mach-service
 * connection, sends synchronous requests, and caches the provider and device/stream ids from every
 * successful "list" reply. Connection events arrive through a handler set in Connect: errors mark
 * the link dead and announce a device-list change, "changed" events become listener notifications,
 * "frame" events become sample buffers on the stream's source queue, and "handback" events go to
 * the sink sender. LinkOf answers from the cached lists, refreshing them through Devices when an
 * id is unknown.
 */
#include "platform/cmio/ExtensionLink.h"

#include <cstring>

#include "platform/cmioext/CMIOExtension.h"
#include "platform/cmioext/Wire.h"

namespace cmio {

using cmioext::wire::CXpc;

CClient& CClient::Get() {
  static CClient* client = new CClient();  // used until the process ends
  return *client;
}

// Every selector is sent with global scope and the main element; an empty selector list reaches
// Changed with a count of 0, which it ignores.
void CClient::Notify(CMIOObjectID object, const std::vector<CMIOObjectPropertySelector>& selectors) {
  std::vector<CMIOObjectPropertyAddress> addresses;
  for (CMIOObjectPropertySelector s : selectors)
    addresses.push_back({s, kCMIOObjectPropertyScopeGlobal, kCMIOObjectPropertyElementMain});
  m_Listeners.Changed(object, static_cast<UInt32>(addresses.size()), addresses.data());
}

void CClient::AddSourceQueue(CMIOStreamID stream, CMSimpleQueueRef queue) {
  base::CLockGuard lock(m_Mutex);
  // Retained adds a reference of the map's own, so the caller keeps its reference; a second queue
  // for the same stream replaces the first.
  m_SourceQueues[stream] = cf::CRef<CMSimpleQueueRef>::Retained(queue);
}

cf::CRef<CMSimpleQueueRef> CClient::SourceQueue(CMIOStreamID stream) {
  base::CLockGuard lock(m_Mutex);
  auto it = m_SourceQueues.find(stream);
  // An empty reference when no queue was added for the stream; Frame then drops that stream's
  // frames.
  return it == m_SourceQueues.end() ? cf::CRef<CMSimpleQueueRef>() : it->second;
}

// An existing link is reused only after a live "list" round trip, which also refreshes its device
// cache. That request runs with m_Mutex held, so other CClient calls wait for it.
std::shared_ptr<CLink> CClient::LinkForBundle(const std::string& bundle) {
  {
    base::CLockGuard lock(m_Mutex);
    for (auto it = m_Links.begin(); it != m_Links.end(); ++it) {
      if ((*it)->Bundle() != bundle) continue;
      if ((*it)->Alive()) {
        CXpc reply((*it)->Request("list"));
        if (reply.get()) return *it;
      }
      // Only the first link with this bundle is checked; erasing invalidates the iterator, so the
      // loop stops here and a new connection is made below.
      m_Links.erase(it);  // a runtime that went: connect again
      break;
    }
  }
  // Connect blocks on its handshake, so it runs unlocked; two racing callers can each connect and
  // push a link for the same bundle.
  std::shared_ptr<CLink> link = CLink::Connect(bundle);
  if (!link) return nullptr;
  base::CLockGuard lock(m_Mutex);
  m_Links.push_back(link);
  return link;
}

std::vector<std::shared_ptr<CLink>> CClient::Links() {
  base::CLockGuard lock(m_Mutex);
  // A copy, so callers can make blocking requests on the links without holding m_Mutex.
  return m_Links;
}

// The first pass uses only the cached lists. The second pass refreshes each live link through
// Devices and checks again, so an unknown id costs one "list" round trip per live link.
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

CLink::CLink(std::string bundle, xpc_connection_t c)
    : m_Bundle(std::move(bundle)), m_Connection(c), m_Pictures(cmioext::HandBackOn(c)) {}

std::shared_ptr<CLink> CLink::Connect(const std::string& bundle) {
  xpc_connection_t c = xpc_connection_create_mach_service(bundle.c_str(), nullptr, 0);
  if (!c) return nullptr;
  std::shared_ptr<CLink> link(new CLink(bundle, c));
  // The handler holds only a weak reference, so the connection does not keep the link alive;
  // events arriving after the last owner is gone are dropped.
  std::weak_ptr<CLink> weak = link;
  xpc_connection_set_event_handler(c, [weak](xpc_object_t event) {
    if (auto l = weak.lock()) l->Event(event);
  });
  xpc_connection_resume(c);
  // The handshake: a service that gives no dictionary with a status to "list" is closed and yields
  // null. A good reply has already filled the provider and devices through Remember.
  CXpc reply(link->Request("list"));
  if (!reply.get()) {
    link->Close();
    return nullptr;
  }
  return link;
}

void CLink::Close() {
  xpc_connection_t c = nullptr;
  {
    base::CLockGuard lock(m_Mutex);
    // The connection is swapped out under the lock, so a concurrent Request either has already
    // retained it or sees null. A second Close finds null and does nothing.
    std::swap(c, m_Connection);
  }
  if (c) {
    xpc_connection_cancel(c);
    xpc_release(c);
  }
}

bool CLink::Alive() {
  base::CLockGuard lock(m_Mutex);
  return m_Connection && m_Alive;
}

CMIOObjectID CLink::Provider() {
  base::CLockGuard lock(m_Mutex);
  return m_Provider;
}

xpc_object_t CLink::Request(const char* op, xpc_object_t message, OSStatus* status) {
  // The op is written into the caller's message when one is given, so that dictionary is modified;
  // otherwise a fresh dictionary is used and released on return.
  CXpc fresh(message ? nullptr : cmioext::wire::NewDictionary());
  xpc_object_t m = message ? message : fresh.get();
  xpc_dictionary_set_string(m, "op", op);
  xpc_connection_t c;
  {
    base::CLockGuard lock(m_Mutex);
    // The connection is retained under the lock so that a Close during the blocking send cannot
    // free it.
    c = m_Connection ? static_cast<xpc_connection_t>(xpc_retain(m_Connection)) : nullptr;
  }
  if (!c) {
    if (status) *status = kCMIOHardwareBadObjectError;
    return nullptr;
  }
  xpc_object_t reply = xpc_connection_send_message_with_reply_sync(c, m);
  xpc_release(c);
  // Any reply that is not a dictionary carrying "status" counts as failure. Only the invalid and
  // interrupted connection errors mark the link dead.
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
  // Every successful "list" refreshes the cache, which is why Devices and LinkForBundle only need
  // to send it.
  if (std::string(op) == "list") Remember(reply);
  return reply;
}

xpc_object_t CLink::Enqueue(xpc_object_t message, IOSurfaceRef surface, OSStatus* status) {
  *status = kCMSimpleQueueError_QueueIsFull;
  xpc_object_t reply = nullptr;
  m_Sink.Send(message, surface, [&](xpc_object_t m) { return (reply = Request("enqueue", m, status)) != nullptr; });
  return reply;
}

std::vector<SDeviceInfo> CLink::Devices() {
  // The reply is discarded. The result is the cache, which stays the previous list if this request
  // failed.
  CXpc reply(Request("list"));
  base::CLockGuard lock(m_Mutex);
  return m_Devices;
}

// True for the provider id, any device id or any stream id of the last list.
bool CLink::Owns(CMIOObjectID object) {
  base::CLockGuard lock(m_Mutex);
  if (object == m_Provider) return true;
  for (const SDeviceInfo& d : m_Devices) {
    if (d.id == object) return true;
    for (const SStreamInfo& s : d.streams)
      if (s.id == object) return true;
  }
  return false;
}

void CLink::Remember(xpc_object_t reply) {
  // The list is built without the lock and then moved in whole, so Owns and Devices never see a
  // half-built list.
  std::vector<SDeviceInfo> devices;
  xpc_object_t list = xpc_dictionary_get_value(reply, "devices");
  for (size_t i = 0; i < xpc_array_get_count(list); ++i) {
    xpc_object_t d = xpc_array_get_value(list, i);
    SDeviceInfo info{static_cast<CMIOObjectID>(xpc_dictionary_get_int64(d, "id")), "", "", {}};
    const char* name = xpc_dictionary_get_string(d, "name");
    const char* uid = xpc_dictionary_get_string(d, "uid");
    // A missing name or uid becomes an empty string.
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

void CLink::Event(xpc_object_t event) {
  // A connection error ends the link. It is marked dead, its devices are forgotten, both surface
  // caches are emptied, and the system object's device list is announced as changed.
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
    // A name not of the 4cc form becomes selector 0.
    for (const CMIOExtensionProperty& n : names) selectors.push_back(cmioext::PropertySelector(n));
    CClient::Get().Notify(static_cast<CMIOObjectID>(xpc_dictionary_get_int64(event, "obj")), selectors);
  } else if (std::strcmp(op, "frame") == 0) {
    Frame(event);
  } else if (std::strcmp(op, "handback") == 0) {
    m_Sink.HandedBack(event);
  }
}

void CLink::Frame(xpc_object_t event) {
  const auto stream = static_cast<CMIOStreamID>(xpc_dictionary_get_int64(event, "stream"));
  cf::CRef<CMSimpleQueueRef> queue = CClient::Get().SourceQueue(stream);
  // Take runs before the queue check, so it sees every frame event, even for streams with no queue
  // in this process.
  cf::CRef<IOSurfaceRef> surface(m_Pictures.Take(event));
  if (!queue) return;
  CVPixelBufferRef pixels = nullptr;
  if (!surface || CVPixelBufferCreateWithIOSurface(nullptr, surface.get(), nullptr, &pixels) != kCVReturnSuccess)
    return;
  cf::CRef<CVPixelBufferRef> picture(pixels);
  // Duration is 1000/29970 s, about 33.37 ms, one frame at 29.97 per second. The presentation time
  // is the event's "host" value read in nanoseconds, and the decode time is invalid.
  const CMSampleTimingInfo timing{CMTimeMake(1000, 29970), CMTimeMake(xpc_dictionary_get_int64(event, "host"),
                                                                      1000000000),
                                  kCMTimeInvalid};
  CMSampleBufferRef sample = nullptr;
  if (CMIOSampleBufferCreateForImageBuffer(nullptr, picture.get(), nullptr, &timing, 0, 0, &sample) != 0) return;
  // On success the queue keeps the sample's creation reference; on failure it is released here.
  if (CMSimpleQueueEnqueue(queue.get(), sample) != 0) {
    CFRelease(sample);
    return;
  }
  // The altered callback runs only after a successful enqueue, with the stream id and a null
  // token.
  if (queue.get()->altered) queue.get()->altered(stream, nullptr, queue.get()->alteredRefCon);
}

}  // namespace cmio
