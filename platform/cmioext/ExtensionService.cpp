/*
 * Publishes the provider on an XPC listener and serves each accepted connection as an SPeer that
 * owns its own runtime client. Requests arrive as dictionaries keyed by "op" and are answered in
 * Handle with a "status" field. The runtime's observer callbacks flow back out, as "changed"
 * notices broadcast to every peer or as frames sent only to the peer that owns the client. m_Mutex
 * guards only the peer map and the client counter; XPC and runtime calls run outside it. Event
 * handlers hold weak references, so dropping the service or a peer silences its handlers.
 */
#include "platform/cmioext/ExtensionService.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/cmioext/Log.h"
#include "platform/cmioext/MainBundle.h"
#include "platform/cmioext/Wire.h"
#include "platform/iosurface/IOSurface.h"
#include "platform/xpc/XpcConnection.h"

namespace cmioext {

using wire::CXpc;

std::shared_ptr<CExtensionService> CExtensionService::Start(const CMIOExtensionProviderRef& provider,
                                                            const std::string& serviceName) {
  // The constructor is private, so make_shared can't reach it; the service must be owned by a
  // shared_ptr before any handler is set, because Accept relies on shared_from_this.
  std::shared_ptr<CExtensionService> self(new CExtensionService(provider));
  self->m_Listener =
      xpc_connection_create_mach_service(serviceName.c_str(), nullptr, XPC_CONNECTION_MACH_SERVICE_LISTENER);
  // Returning null drops self, and its destructor's Stop finds no listener and no peers, so it
  // does nothing.
  if (!self->m_Listener) return nullptr;
  std::weak_ptr<CExtensionService> weak = self;
  // The capture is weak so that the listener does not keep the service alive; events that are not
  // new connections, such as listener errors, are ignored.
  xpc_connection_set_event_handler(self->m_Listener, [weak](xpc_object_t event) {
    auto s = weak.lock();
    if (s && xpc_get_type(event) == XPC_TYPE_CONNECTION) s->Accept(static_cast<xpc_connection_t>(event));
  });
  // The observer and handler are in place before resume, since XPC delivers no events to a
  // connection until it is resumed.
  provider->SetObserver(self);
  xpc_connection_resume(self->m_Listener);
  return self;
}

CExtensionService::~CExtensionService() { Stop(); }

void CExtensionService::Stop() {
  // The map and listener are moved out under the lock and torn down outside it, so a handler that
  // reaches Gone meanwhile finds no entry and returns; a second Stop finds both empty and does
  // nothing.
  std::map<xpc_connection_t, std::shared_ptr<SPeer>> peers;
  xpc_connection_t listener;
  {
    base::CLockGuard lock(m_Mutex);
    peers.swap(m_Peers);
    listener = m_Listener;
    m_Listener = nullptr;
  }
  if (listener) {
    xpc_connection_cancel(listener);
    xpc_release(listener);
  }
  for (auto& [connection, peer] : peers) {
    xpc_connection_cancel(connection);
    m_Runtime.Disconnect(peer->client);
    peer->frames.Clear();
    peer->pictures.Clear();
  }
}

// Connections whose effective user differs from ours are cancelled before any peer is made.
void CExtensionService::Accept(xpc_connection_t connection) {
  // Only processes of our own user are served.
  if (xpc_connection_get_euid(connection) != geteuid()) {
    xpc_connection_cancel(connection);
    return;
  }
  auto peer = std::make_shared<SPeer>(connection);
  {
    base::CLockGuard lock(m_Mutex);
    // The counter makes names unique within the service: the third connection, from pid 412, is
    // named "client-412-3".
    peer->client = std::make_shared<CMIOExtensionClient>(
        "client-" + std::to_string(xpc_connection_get_pid(connection)) + "-" + std::to_string(++m_NextClient),
        xpc_connection_get_pid(connection));
    m_Peers[connection] = peer;
  }
  std::weak_ptr<CExtensionService> weak = shared_from_this();
  std::weak_ptr<SPeer> weakPeer = peer;
  // Once the map drops the peer, weakPeer fails to lock and later events for that connection are
  // ignored.
  xpc_connection_set_event_handler(connection, [weak, weakPeer](xpc_object_t event) {
    auto s = weak.lock();
    auto p = weakPeer.lock();
    if (!s || !p) return;
    if (xpc_get_type(event) == XPC_TYPE_DICTIONARY)
      s->Handle(p, event);
    else if (xpc_get_type(event) == XPC_TYPE_ERROR)
      s->Gone(p);
  });
  // If the runtime refuses the client, the peer is removed and the connection cancelled before
  // resume, so Handle never runs for it; any later error event finds no entry in Gone.
  if (m_Runtime.Connect(peer->client) != kCMIOHardwareNoError) {
    {
      base::CLockGuard lock(m_Mutex);
      m_Peers.erase(connection);
    }
    xpc_connection_cancel(connection);
    return;
  }
  // Resuming last means a request can only reach Handle after the client is connected to the
  // runtime.
  xpc_connection_resume(connection);
}

void CExtensionService::Gone(const std::shared_ptr<SPeer>& peer) {
  {
    base::CLockGuard lock(m_Mutex);
    // Zero erased means Stop or an earlier Gone already took the peer, so Disconnect runs at most
    // once per peer.
    if (!m_Peers.erase(peer->connection)) return;
  }
  m_Runtime.Disconnect(peer->client);
  peer->frames.Clear();
  peer->pictures.Clear();
}

namespace {

// Builds an array of device dictionaries ("id", "name", "uid", "streams"), each stream carrying
// "id", "name" and its direction as "dir"; the caller takes ownership of the returned array.
xpc_object_t DeviceList(const CMIOExtensionRuntime& runtime) {
  xpc_object_t devices = xpc_array_create(nullptr, 0);
  for (const CMIOExtensionDeviceRef& device : runtime.provider()->devices()) {
    CXpc d(wire::NewDictionary());
    xpc_dictionary_set_int64(d.get(), "id", device->objectID());
    xpc_dictionary_set_string(d.get(), "name", device->localizedName().c_str());
    xpc_dictionary_set_string(d.get(), "uid", device->legacyDeviceID().c_str());
    CXpc streams(xpc_array_create(nullptr, 0));
    for (const CMIOExtensionStreamRef& stream : device->streams()) {
      CXpc s(wire::NewDictionary());
      xpc_dictionary_set_int64(s.get(), "id", stream->objectID());
      xpc_dictionary_set_string(s.get(), "name", stream->localizedName().c_str());
      xpc_dictionary_set_int64(s.get(), "dir", static_cast<int64_t>(stream->direction()));
      xpc_array_append_value(streams.get(), s.get());
    }
    xpc_dictionary_set_value(d.get(), "streams", streams.get());
    xpc_array_append_value(devices, d.get());
  }
  return devices;
}

}  // namespace

// "handback" is handled first and gets no reply; an unknown op, or a known op whose id field is
// missing, falls through and is answered with the illegal-operation status.
void CExtensionService::Handle(const std::shared_ptr<SPeer>& peer, xpc_object_t message) {
  const char* op = xpc_dictionary_get_string(message, "op");
  const std::string name = op ? op : "";
  if (name == "handback") {
    peer->frames.HandedBack(message);
    return;
  }
  CXpc reply(xpc_dictionary_create_reply(message));
  // No reply can be made when the message was not sent expecting one, and then nothing is
  // answered.
  if (!reply.get()) return;
  OSStatus status = kCMIOHardwareIllegalOperationError;
  uint32_t object = 0;
  if (name == "list") {
    xpc_dictionary_set_int64(reply.get(), "provider", m_Runtime.provider()->objectID());
    CXpc devices(DeviceList(m_Runtime));
    xpc_dictionary_set_value(reply.get(), "devices", devices.get());
    status = kCMIOHardwareNoError;
  } else if (name == "avail" && wire::GetU32(message, "obj", object)) {
    CMIOExtensionProperties names;
    status = m_Runtime.AvailableProperties(object, names);
    CXpc list(wire::NamesToXpc(names));
    // The names go out even when the runtime returned an error, possibly empty.
    xpc_dictionary_set_value(reply.get(), "props", list.get());
  } else if (name == "get" && wire::GetU32(message, "obj", object)) {
    CMIOExtensionProperties names;
    // When "props" cannot be read, no "values" key is sent and the status stays illegal-operation.
    if (wire::NamesFromXpc(xpc_dictionary_get_value(message, "props"), names)) {
      CMIOExtensionPropertyStates states;
      status = m_Runtime.GetProperties(object, names, states);
      CXpc values(wire::StatesToXpc(states));
      xpc_dictionary_set_value(reply.get(), "values", values.get());
    }
  } else if (name == "set" && wire::GetU32(message, "obj", object)) {
    CMIOExtensionPropertyStates states;
    if (wire::StatesFromXpc(xpc_dictionary_get_value(message, "values"), states))
      status = m_Runtime.SetProperties(object, states);
  } else if (name == "formats" && wire::GetU32(message, "stream", object)) {
    std::vector<CMVideoDimensions> sizes;
    status = m_Runtime.FormatSizes(object, sizes);
    CXpc list(xpc_array_create(nullptr, 0));
    for (const CMVideoDimensions& d : sizes) {
      CXpc size(wire::NewDictionary());
      xpc_dictionary_set_int64(size.get(), "w", d.width);
      xpc_dictionary_set_int64(size.get(), "h", d.height);
      xpc_array_append_value(list.get(), size.get());
    }
    xpc_dictionary_set_value(reply.get(), "sizes", list.get());
  } else if ((name == "start" || name == "stop") && wire::GetU32(message, "stream", object)) {
    // Start and stop apply to this peer's own client.
    status = name == "start" ? m_Runtime.StartStream(peer->client, object) : m_Runtime.StopStream(peer->client, object);
  } else if (name == "enqueue") {
    status = Enqueue(peer, message, reply.get());
  } else if (name == "reset" && wire::GetU32(message, "stream", object)) {
    // The queue count is asked for only after a successful reset; otherwise "count" is sent as 0
    // alongside the failed status.
    status = m_Runtime.ResetSinkQueue(peer->client, object);
    size_t count = 0;
    if (status == kCMIOHardwareNoError) status = m_Runtime.SinkQueueCount(peer->client, object, count);
    xpc_dictionary_set_int64(reply.get(), "count", static_cast<int64_t>(count));
  }
  // Every op that reaches this point, valid or not, gets a "status".
  xpc_dictionary_set_int64(reply.get(), "status", status);
  xpc_connection_send_message(peer->connection, reply.get());
}

OSStatus CExtensionService::Enqueue(const std::shared_ptr<SPeer>& peer, xpc_object_t message, xpc_object_t reply) {
  // Taken first, so that the cache follows the sender's whatever else is wrong.
  cf::CRef<IOSurfaceRef> surface(peer->pictures.Take(message));
  uint32_t stream = 0;
  xpc_object_t pts = xpc_dictionary_get_value(message, "pts");
  xpc_object_t scale = xpc_dictionary_get_value(message, "scale");
  // "pts" and "scale" must both be int64 values; xpc_get_type on an absent key does not match, so
  // missing fields are rejected too.
  if (!wire::GetU32(message, "stream", stream) || xpc_get_type(pts) != XPC_TYPE_INT64 ||
      xpc_get_type(scale) != XPC_TYPE_INT64)
    return kCMIOHardwareIllegalOperationError;
  const int64_t timescale = xpc_int64_get_value(scale);
  // CMTimeMake takes an int32 timescale, so out-of-range values are refused rather than truncated:
  // 2^31 fails here.
  if (timescale < INT32_MIN || timescale > INT32_MAX) return kCMIOHardwareIllegalOperationError;
  // The surface must be a sealed memfd holding a whole '420f' picture.
  CVPixelBufferRef pixels = nullptr;
  if (!surface || CVPixelBufferCreateWithIOSurface(nullptr, surface.get(), nullptr, &pixels) != kCVReturnSuccess)
    return kCMIOHardwareIllegalOperationError;
  cf::CRef<CVPixelBufferRef> picture(pixels);
  CMVideoFormatDescriptionRef format = nullptr;
  CMVideoFormatDescriptionCreateForImageBuffer(nullptr, picture.get(), &format);
  cf::CRef<CMVideoFormatDescriptionRef> heldFormat(format);
  // The presentation time is pts over timescale, as sent; the decode time is left invalid.
  const CMSampleTimingInfo timing{CMTimeMake(1000, 29970),
                                  CMTimeMake(xpc_int64_get_value(pts), static_cast<int32_t>(timescale)),
                                  kCMTimeInvalid};
  CMSampleBufferRef sample = nullptr;
  if (CMSampleBufferCreateReadyWithImageBuffer(nullptr, picture.get(), format, &timing, &sample) != 0)
    return kCMIOHardwareIllegalOperationError;
  cf::CRef<CMSampleBufferRef> held(sample);
  // The runtime's status is returned, but the queue count is reported even when the enqueue
  // failed.
  const OSStatus status = m_Runtime.EnqueueSampleBuffer(peer->client, stream, sample);
  size_t count = 0;
  m_Runtime.SinkQueueCount(peer->client, stream, count);
  xpc_dictionary_set_int64(reply, "count", static_cast<int64_t>(count));
  return status;
}

// Connections are retained under the lock and sent to outside it, so sending never holds m_Mutex
// and each connection stays valid even if Stop or Gone drops its peer meanwhile.
void CExtensionService::Broadcast(xpc_object_t message) {
  std::vector<xpc_connection_t> targets;
  {
    base::CLockGuard lock(m_Mutex);
    for (auto& [connection, peer] : m_Peers) targets.push_back(static_cast<xpc_connection_t>(xpc_retain(connection)));
  }
  for (xpc_connection_t c : targets) {
    xpc_connection_send_message(c, message);
    xpc_release(c);
  }
}

// Tells every peer that the system object's devices property changed; only the name is sent, so
// clients must ask again.
void CExtensionService::DevicesChanged() {
  CXpc message(wire::NewDictionary());
  xpc_dictionary_set_string(message.get(), "op", "changed");
  xpc_dictionary_set_int64(message.get(), "obj", wire::kSystemObject);
  CXpc names(wire::NamesToXpc({wire::DevicesProperty()}));
  xpc_dictionary_set_value(message.get(), "props", names.get());
  Broadcast(message.get());
}

void CExtensionService::PropertiesChanged(CMIOObjectID object, const CMIOExtensionPropertyStates& states) {
  CXpc message(wire::NewDictionary());
  xpc_dictionary_set_string(message.get(), "op", "changed");
  xpc_dictionary_set_int64(message.get(), "obj", object);
  CMIOExtensionProperties names;
  // Only the changed property names are broadcast, not their values.
  for (const auto& entry : states) names.insert(entry.first);
  CXpc list(wire::NamesToXpc(names));
  xpc_dictionary_set_value(message.get(), "props", list.get());
  Broadcast(message.get());
}

void CExtensionService::SampleBufferSent(const CMIOExtensionStreamRef& stream, const CMIOExtensionClientRef& client,
                                         CMSampleBufferRef sampleBuffer, UInt64 hostTimeInNanoseconds) {
  IOSurfaceRef surface = CVPixelBufferGetIOSurface(CMSampleBufferGetImageBuffer(sampleBuffer));
  // Samples whose image is not IOSurface-backed are not forwarded.
  if (!surface) return;
  std::shared_ptr<SPeer> target;
  {
    base::CLockGuard lock(m_Mutex);
    // The peer is found by comparing client pointers; if none owns this client, the frame is
    // dropped.
    for (auto& [connection, peer] : m_Peers)
      if (peer->client == client) target = peer;
  }
  if (!target) return;
  const CMTime pts = CMSampleBufferGetPresentationTimeStamp(sampleBuffer);
  CXpc message(wire::NewDictionary());
  xpc_dictionary_set_string(message.get(), "op", "frame");
  xpc_dictionary_set_int64(message.get(), "stream", stream->objectID());
  xpc_dictionary_set_int64(message.get(), "host", static_cast<int64_t>(hostTimeInNanoseconds));
  xpc_dictionary_set_int64(message.get(), "pts", pts.value);
  // The presentation time travels split into "pts" and "scale", the same fields Enqueue reads
  // back.
  xpc_dictionary_set_int64(message.get(), "scale", pts.timescale);
  // Never blocks the timer queue: a user with no room loses the frame.
  target->frames.Send(message.get(), surface,
                      [&](xpc_object_t m) { return xpc::SendMessage(target->connection, m); });
}

}  // namespace cmioext

void CMIOExtensionProvider::startServiceWithProvider(const std::shared_ptr<CMIOExtensionProvider>& provider) {
  // The holder is allocated once and never freed, so the service is not destroyed at exit; a later
  // call replaces the held service.
  static std::shared_ptr<cmioext::CExtensionService>* service = new std::shared_ptr<cmioext::CExtensionService>();
  cf::CRef<CFDictionaryRef> info(cmioext::CopyMainBundleInfoDictionary());
  const std::string name = cmioext::InfoString(info.get(), "CFBundleIdentifier");
  *service = cmioext::CExtensionService::Start(provider, name);
  // Failing to publish is fatal: the error is logged and the process aborts.
  if (!*service) oslog::FatalError("can't publish the provider as " + name);
}
