/*
 * Client end of the assistant protocol. Registration opens the assistant's mach service and sends
 * Register, then Connect with an anonymous listener; peers that connect to that listener deliver
 * messages, which the role's handler table turns into observer calls. Every XPC handler runs
 * through a shared gate, so an event after destruction does nothing. Announced cameras, unsent
 * removals, stream requests and started streams are kept so Restore can replay them once an
 * interrupted service is registered again, retried with growing delays on a thread if needed.
 * m_RegisterMutex and m_DeviceMutex are taken before m_Mutex, never while holding it.
 */
#include "XpcWrapper/XpcWrapper.h"

#include <algorithm>
#include <chrono>

#include "XpcWrapper/Log.h"
#include "platform/xpc/IOSurfaceXpc.h"

using namespace assistant;

namespace {

// Retry delays double from 100 ms up to the 5000 ms cap: 100, 200, 400, 800, 1600, 3200, then 5000
// each time.
constexpr auto kFirstRetryDelay = std::chrono::milliseconds(100);
constexpr auto kLongestRetryDelay = std::chrono::milliseconds(5000);

// Holds one XPC reference.
struct SXpcRef {
  explicit SXpcRef(xpc_object_t o) : object(o) {}
  ~SXpcRef() { xpc_release(object); }
  SXpcRef(const SXpcRef&) = delete;
  SXpcRef& operator=(const SXpcRef&) = delete;
  xpc_object_t object;
};

// Cancels before releasing, as XPC expects for a connection that is let go; null is ignored.
void CancelAndRelease(xpc_connection_t connection) {
  if (!connection) return;
  xpc_connection_cancel(connection);
  xpc_release(connection);
}

// Keys of a received message, each checked for its type; the first missing or
// mistyped one is named in the drop line.
class CMessageReader {
 public:
  explicit CMessageReader(xpc_object_t message) : m_Message(message) {}

  std::string Text(const char* key) {
    const char* text = xpc_dictionary_get_string(m_Message, key);
    // A missing string reads as empty and is recorded, so callers read every key and check ok()
    // once afterwards.
    if (!text) Miss(key);
    return text ? text : "";
  }
  int64_t Int(const char* key) {
    xpc_object_t value = xpc_dictionary_get_value(m_Message, key);
    // The value is read even when it is mistyped; it is only meaningful once ok() holds.
    if (xpc_get_type(value) != XPC_TYPE_INT64) Miss(key);
    return xpc_int64_get_value(value);
  }
  // Every element an int64, else the key is missing.
  std::vector<int64_t> Ints(const char* key) {
    std::vector<int64_t> values;
    xpc_object_t array = xpc_dictionary_get_value(m_Message, key);
    // A non-array, or any non-int64 element, records the miss and yields an empty list.
    if (xpc_get_type(array) != XPC_TYPE_ARRAY) {
      Miss(key);
      return values;
    }
    for (size_t i = 0; i < xpc_array_get_count(array); ++i) {
      xpc_object_t element = xpc_array_get_value(array, i);
      if (xpc_get_type(element) != XPC_TYPE_INT64) {
        Miss(key);
        return {};
      }
      values.push_back(xpc_int64_get_value(element));
    }
    return values;
  }
  void Miss(const char* key) {
    // Only the first failure is kept, so the log names the earliest bad key in read order.
    if (!m_Missing) m_Missing = key;
  }
  bool ok() const { return !m_Missing; }
  const char* missing() const { return m_Missing; }

 private:
  xpc_object_t m_Message;
  const char* m_Missing = nullptr;
};

// Logs the dropped message with its number and first bad key; handlers return when this gives
// false.
bool Usable(CMessageReader& keys, EMessage number) {
  if (keys.ok()) return true;
  VC_ERROR("Dropped message %lld: \"%s\" missing or mistyped", static_cast<long long>(number), keys.missing());
  return false;
}

std::vector<VideoResolutionType> ToResolutions(const std::vector<int64_t>& codes) {
  std::vector<VideoResolutionType> list;
  // Codes are cut to 32 bits without a range check, so 4 becomes VideoResolutionType720p.
  for (int64_t code : codes) list.push_back(static_cast<VideoResolutionType>(static_cast<uint32_t>(code)));
  return list;
}

}  // namespace

// The gate is shared with every handler block and can outlive the wrapper; the consumer handler
// table is installed from the start.
CXpcWrapper::CXpcWrapper() : m_Gate(std::make_shared<SGate>()) {
  m_Gate->wrapper = this;
  SetupHandlersForType(Consumer);
}

CXpcWrapper::~CXpcWrapper() {
  {
    base::CLockGuard gate(m_Gate->mutex);
    // The gate is cleared under its exclusive lock: handlers already running finish first, and
    // later ones find null and skip.
    m_Gate->wrapper = nullptr;
  }
  {
    base::CLockGuard lock(m_Mutex);
    m_Stopping = true;
  }
  // Wakes a retry thread sleeping in its delay, so it sees m_Stopping and returns.
  m_StopRetry.notify_all();
  {
    base::CLockGuard lock(m_RetryMutex);
    // m_Retry is joined under the same mutex that ConnectionInterrupted holds when it assigns a
    // new thread.
    if (m_Retry.joinable()) m_Retry.join();
  }
  base::CLockGuard lock(m_Mutex);
  CancelAndRelease(m_Listener);
  CancelAndRelease(m_Service);
  for (xpc_connection_t peer : m_Peers) CancelAndRelease(peer);
}

xpc_handler_t CXpcWrapper::Gated(Handler method, xpc_connection_t connection) {
  // The block holds its own copy of the gate pointer, the member function and the connection it
  // serves.
  return [gate = m_Gate, method, connection](xpc_object_t event) {
    // With a shared lock, handlers of several connections may run at once, but never beside the
    // destructor's clear.
    base::CSharedLockGuard lock(gate->mutex);
    if (gate->wrapper) (gate->wrapper->*method)(connection, event);
  };
}

void CXpcWrapper::SetupHandlersForType(EWrapperType role) {
  std::map<EMessage, Handler> table;
  // A producer hears stream requests and drop changes from consumers. A consumer hears frames,
  // camera changes, statistics and drop resets. Both answer IsAlive.
  if (role == Producer)
    table = {{EMessage::IsAlive, &CXpcWrapper::IsAlive},
             {EMessage::StartStream, &CXpcWrapper::DeviceStartStream},
             {EMessage::StopStream, &CXpcWrapper::DeviceStopStream},
             {EMessage::DropsChanged, &CXpcWrapper::DropsChanged}};
  else
    table = {{EMessage::IsAlive, &CXpcWrapper::IsAlive},
             {EMessage::VideoFrame, &CXpcWrapper::VideoFrame},
             {EMessage::DeviceCreated, &CXpcWrapper::DeviceCreated},
             {EMessage::DeviceRemoved, &CXpcWrapper::DeviceRemoved},
             {EMessage::ShowStatistics, &CXpcWrapper::ShowStatistics},
             {EMessage::ResetDrops, &CXpcWrapper::ResetDrops}};
  base::CLockGuard lock(m_Mutex);
  // The table is swapped in under m_Mutex, the lock MessageReceived holds to look a handler up.
  m_Handlers = std::move(table);
}

bool CXpcWrapper::RegisterPeer(IObserver* observer, EWrapperType role, bool* producerPresent) {
  // m_RegisterMutex keeps registration, unregistration and the recovery paths from interleaving.
  base::CLockGuard lock(m_RegisterMutex);
  return RegisterLocked(observer, role, producerPresent);
}

void CXpcWrapper::UnregisterPeer() {
  base::CLockGuard lock(m_RegisterMutex);
  UnregisterLocked();
}

// Records the reason for GetError and returns false, so failures can end with return Fail(...).
bool CXpcWrapper::Fail(const char* error) {
  base::CLockGuard lock(m_Mutex);
  m_Error = error;
  return false;
}

bool CXpcWrapper::RegisterLocked(IObserver* observer, EWrapperType role, bool* producerPresent) {
  bool roleChanged;
  {
    base::CLockGuard lock(m_Mutex);
    roleChanged = role != m_Role;
    m_Role = role;
  }
  // A new role drops the current registration, so the service is asked again under the new role.
  if (roleChanged) {
    SetupHandlersForType(role);
    UnregisterLocked();
  }
  {
    base::CLockGuard lock(m_Mutex);
    // The observer is listed before any connection attempt, so it stays listed when registration
    // fails below; an observer passed twice is listed twice.
    if (observer) m_Observers.push_back(observer);
    if (m_Service) return true;
  }

  xpc_connection_t service = xpc_connection_create_mach_service(assistant::kServiceName, nullptr, 0);
  if (!service) return Fail("No server msg port");
  // Handlers are set before resume, as XPC requires; the service handler later checks that its
  // connection is still the current one.
  xpc_connection_set_event_handler(service, Gated(&CXpcWrapper::OnServiceEvent, service));
  xpc_connection_resume(service);

  SXpcRef request(xpc_dictionary_create(nullptr, nullptr, 0));
  SetMessage(request.object, EMessage::Register);
  xpc_dictionary_set_bool(request.object, kClient, role == Consumer);
  // Blocks for the reply. On failure the reply is an XPC error whose description key becomes the
  // recorded error.
  SXpcRef reply(xpc_connection_send_message_with_reply_sync(service, request.object));
  if (xpc_get_type(reply.object) != XPC_TYPE_DICTIONARY) {
    const char* description = xpc_dictionary_get_string(reply.object, XPC_ERROR_KEY_DESCRIPTION);
    CancelAndRelease(service);
    return Fail(description ? description : "");
  }
  const bool serverExist = xpc_dictionary_get_bool(reply.object, kServerExist);
  if (producerPresent) *producerPresent = serverExist;
  // Only one producer may register; a consumer just learns through producerPresent whether one
  // exists.
  if (role == Producer && serverExist) {
    CancelAndRelease(service);
    return Fail("Another instance is already running");
  }
  // This is the service's number for this plug-in, sent back in Connect, Unregister and the stream
  // messages.
  const int64_t port = xpc_dictionary_get_int64(reply.object, kPort);

  // A null name makes an anonymous listener. Its endpoint travels in Connect so the service can
  // connect back to it.
  xpc_connection_t listener = xpc_connection_create(nullptr, nullptr);
  if (!listener) {
    CancelAndRelease(service);
    return Fail("No msg port");
  }
  xpc_connection_set_event_handler(listener, Gated(&CXpcWrapper::OnPeerConnection, listener));
  xpc_connection_resume(listener);

  SXpcRef connect(xpc_dictionary_create(nullptr, nullptr, 0));
  SetMessage(connect.object, EMessage::Connect);
  xpc_dictionary_set_int64(connect.object, kPort, port);
  xpc_dictionary_set_connection(connect.object, kConnection, listener);
  SXpcRef status(xpc_connection_send_message_with_reply_sync(service, connect.object));
  const char* error = nullptr;
  if (xpc_get_type(status.object) != XPC_TYPE_DICTIONARY)
    error = "reply_type != XPC_TYPE_DICTIONARY";
  else if (!xpc_dictionary_get_bool(status.object, kStatus))
    error = "!status";
  // On any failure both new connections are cancelled and the members stay empty, so m_Service
  // still reads as unregistered.
  if (error) {
    CancelAndRelease(listener);
    CancelAndRelease(service);
    return Fail(error);
  }

  // Port, listener and service are published together, so readers under m_Mutex see all of them or
  // none.
  base::CLockGuard lock(m_Mutex);
  m_Port = port;
  m_Listener = listener;
  m_Service = service;
  return true;
}

// The caller holds m_RegisterMutex. The members are emptied under m_Mutex, and the connections are
// cancelled after it is released.
void CXpcWrapper::UnregisterLocked() {
  xpc_connection_t listener, service;
  int64_t port;
  std::vector<xpc_connection_t> peers;
  {
    base::CLockGuard lock(m_Mutex);
    listener = std::exchange(m_Listener, nullptr);
    service = std::exchange(m_Service, nullptr);
    port = std::exchange(m_Port, 0);
    peers.swap(m_Peers);
  }
  // The old service's connections go with the listener: no late message of it
  // reaches the plug-in after this.
  CancelAndRelease(listener);
  for (xpc_connection_t peer : peers) CancelAndRelease(peer);
  if (!service) return;
  // Unregister is one-way and is sent on the old service connection just before that connection is
  // cancelled.
  if (port != 0) {
    SXpcRef message(xpc_dictionary_create(nullptr, nullptr, 0));
    SetMessage(message.object, EMessage::Unregister);
    xpc_dictionary_set_int64(message.object, kPort, port);
    xpc_connection_send_message(service, message.object);
  }
  CancelAndRelease(service);
}

std::string CXpcWrapper::GetError() const {
  base::CLockGuard lock(m_Mutex);
  return m_Error;
}

std::vector<CXpcWrapper::IObserver*> CXpcWrapper::Observers() {
  base::CLockGuard lock(m_Mutex);
  return m_Observers;
}

xpc_connection_t CXpcWrapper::Service() {
  base::CLockGuard lock(m_Mutex);
  // An extra reference lets the caller send even if UnregisterLocked releases m_Service meanwhile;
  // the caller releases it.
  return m_Service ? static_cast<xpc_connection_t>(xpc_retain(m_Service)) : nullptr;
}

int64_t CXpcWrapper::Port() {
  base::CLockGuard lock(m_Mutex);
  return m_Port;
}

// Returns false when not registered, and then nothing is sent; fill adds the payload before the
// one-way send.
bool CXpcWrapper::Post(EMessage number, const std::function<void(xpc_object_t)>& fill) {
  xpc_connection_t service = Service();
  if (!service) return false;
  SXpcRef message(xpc_dictionary_create(nullptr, nullptr, 0));
  SetMessage(message.object, number);
  fill(message.object);
  xpc_connection_send_message(service, message.object);
  xpc_release(service);
  return true;
}

// Asks synchronously and appends each well-formed entry to out, which is not cleared first; a bad
// entry is logged and skipped on its own.
void CXpcWrapper::ListDevices(std::vector<SCameraPreferences::CameraDescription>& out) {
  xpc_connection_t service = Service();
  if (!service) return;
  SXpcRef request(xpc_dictionary_create(nullptr, nullptr, 0));
  SetMessage(request.object, EMessage::ListDevices);
  SXpcRef reply(xpc_connection_send_message_with_reply_sync(service, request.object));
  xpc_release(service);
  if (xpc_get_type(reply.object) != XPC_TYPE_DICTIONARY) return;
  xpc_object_t devices = xpc_dictionary_get_value(reply.object, kDevices);
  if (xpc_get_type(devices) != XPC_TYPE_ARRAY) {
    VC_ERROR("Dropped device list: \"devices\" missing or mistyped");
    return;
  }
  for (size_t i = 0; i < xpc_array_get_count(devices); ++i) {
    xpc_object_t device = xpc_array_get_value(devices, i);
    if (xpc_get_type(device) != XPC_TYPE_DICTIONARY) {
      VC_ERROR("Dropped device %zu of the list: no dictionary", i);
      continue;
    }
    CMessageReader keys(device);
    SCameraPreferences::CameraDescription d;
    d.uuid = d.description = keys.Text(kEntryUuid);
    d.name = keys.Text(kEntryName);
    d.resolution = static_cast<VideoResolutionType>(static_cast<uint32_t>(keys.Int(kEntryResolution)));
    d.latency = static_cast<uint32_t>(keys.Int(kEntryLatency));
    d.time = keys.Int(kEntryTime);
    d.resolutions = ToResolutions(keys.Ints(kResolutions));
    if (!keys.ok()) {
      VC_ERROR("Dropped device %zu of the list: \"%s\" missing or mistyped", i, keys.missing());
      continue;
    }
    VC_EVENT("resolutions_available - %zu", d.resolutions.size());
    out.push_back(std::move(d));
  }
}

bool CXpcWrapper::CreateDevice(const std::string& uuid, const std::string& name, VideoResolutionType resolution,
                               const std::vector<VideoResolutionType>& resolutions, uint32_t latency,
                               int64_t hostTime) {
  // m_DeviceMutex orders announcements and withdrawals against Restore's replay of them.
  base::CLockGuard devices(m_DeviceMutex);
  return Announce(uuid, {name, resolution, resolutions, latency, hostTime});
}

bool CXpcWrapper::Announce(const std::string& uuid, const SAnnounced& camera) {
  {
    base::CLockGuard lock(m_Mutex);
    // The camera is recorded before sending, so an announcement made while unregistered is still
    // replayed by Restore. Announcing a uuid again replaces its entry and cancels a pending
    // removal.
    auto it = std::find_if(m_Announced.begin(), m_Announced.end(), [&](const auto& e) { return e.first == uuid; });
    if (it == m_Announced.end())
      m_Announced.emplace_back(uuid, camera);
    else
      it->second = camera;
    m_UnsentRemovals.erase(uuid);
  }
  return Post(EMessage::CreateDevice, [&](xpc_object_t m) {
    xpc_dictionary_set_int64(m, kResolution, camera.resolution);
    xpc_dictionary_set_int64(m, kLatency, camera.latency);
    xpc_dictionary_set_int64(m, kHostTime, camera.hostTime);
    xpc_dictionary_set_string(m, kDevice, uuid.c_str());
    xpc_dictionary_set_string(m, kDeviceName, camera.name.c_str());
    // The dictionary and the array keep their own references to what they are given, so each
    // SXpcRef release is balanced.
    SXpcRef list(xpc_array_create(nullptr, 0));
    for (VideoResolutionType r : camera.resolutions) {
      SXpcRef code(xpc_int64_create(r));
      xpc_array_append_value(list.object, code.object);
    }
    xpc_dictionary_set_value(m, kResolutions, list.object);
  });
}

void CXpcWrapper::RemoveDevice(const std::string& uuid) {
  base::CLockGuard devices(m_DeviceMutex);
  Withdraw(uuid);
}

void CXpcWrapper::Withdraw(const std::string& uuid) {
  {
    base::CLockGuard lock(m_Mutex);
    m_Announced.erase(
        std::remove_if(m_Announced.begin(), m_Announced.end(), [&](const auto& e) { return e.first == uuid; }),
        m_Announced.end());
  }
  // Only a removal that could not be sent is kept. Restore sends it after re-registration, and a
  // failed resend keeps it again.
  if (!Post(EMessage::RemoveDevice, [&](xpc_object_t m) { xpc_dictionary_set_string(m, kDevice, uuid.c_str()); })) {
    base::CLockGuard lock(m_Mutex);
    m_UnsentRemovals.insert(uuid);
  }
}

void CXpcWrapper::SendVideoFrame(const std::string& uuid, IOSurfaceRef surface, int64_t timestamp,
                                 int64_t hostTime) {
  // A frame is never kept: without a surface object or a registration it is simply not sent.
  SXpcRef frame(IOSurfaceCreateXPCObject(surface));
  if (!frame.object) return;
  Post(EMessage::VideoFrame, [&](xpc_object_t m) {
    xpc_dictionary_set_string(m, kDevice, uuid.c_str());
    xpc_dictionary_set_value(m, kVideoFrame, frame.object);
    xpc_dictionary_set_int64(m, kTimestamp, timestamp);
    xpc_dictionary_set_int64(m, kHostTime, hostTime);
  });
}

void CXpcWrapper::StartStream(const std::string& uuid, VideoResolutionType resolution) {
  {
    base::CLockGuard lock(m_Mutex);
    // Remembered so Restore can start the stream again on a new service; StopStream forgets it.
    m_Started[uuid] = resolution;
  }
  // The registration's port identifies this consumer to the service. It is 0 when unregistered,
  // and Post then sends nothing anyway.
  const int64_t port = Port();
  Post(EMessage::StartStream, [&](xpc_object_t m) {
    xpc_dictionary_set_string(m, kDevice, uuid.c_str());
    xpc_dictionary_set_int64(m, kPort, port);
    xpc_dictionary_set_int64(m, kResolution, resolution);
  });
}

void CXpcWrapper::StopStream(const std::string& uuid) {
  {
    base::CLockGuard lock(m_Mutex);
    m_Started.erase(uuid);
  }
  const int64_t port = Port();
  Post(EMessage::StopStream, [&](xpc_object_t m) {
    xpc_dictionary_set_string(m, kDevice, uuid.c_str());
    xpc_dictionary_set_int64(m, kPort, port);
  });
}

void CXpcWrapper::NotifyDropsChanged(const std::string& uuid, uint32_t drops) {
  Post(EMessage::DropsChanged, [&](xpc_object_t m) {
    xpc_dictionary_set_string(m, kDevice, uuid.c_str());
    xpc_dictionary_set_int64(m, kDrops, drops);
  });
}

void CXpcWrapper::NotifyResetDrops(const std::string& uuid) {
  Post(EMessage::ResetDrops, [&](xpc_object_t m) { xpc_dictionary_set_string(m, kDevice, uuid.c_str()); });
}

void CXpcWrapper::OnServiceEvent(xpc_connection_t connection, xpc_object_t event) {
  // Only an interruption starts recovery; other events of the service connection are ignored.
  if (event != XPC_ERROR_CONNECTION_INTERRUPTED) return;
  {
    base::CLockGuard lock(m_Mutex);
    if (connection != m_Service) return;  // a connection already given up
  }
  // Runs in the old connection's handler, inside the gate's shared lock, so the destructor waits
  // for the whole recovery attempt.
  ConnectionInterrupted();
}

void CXpcWrapper::ConnectionInterrupted() {
  {
    // A retry still running from an earlier loss has ended or is about to.
    base::CLockGuard lock(m_RetryMutex);
    if (m_Retry.joinable()) m_Retry.join();
  }
  bool registered;
  IObserver* observer = nullptr;
  {
    base::CLockGuard lock(m_RegisterMutex);
    EWrapperType role;
    {
      base::CLockGuard fields(m_Mutex);
      // Only the first observer is handed back to RegisterLocked and listed again; the others are
      // not restored.
      if (!m_Observers.empty()) observer = m_Observers.front();
      m_Observers.clear();
      role = m_Role;
      // Set aside before the new service can send its own requests.
      m_StaleRequests.insert(m_Requests.begin(), m_Requests.end());
      m_Requests.clear();
    }
    // Unregistering first empties m_Service; without that, RegisterLocked would return early as
    // already registered.
    UnregisterLocked();
    registered = RegisterLocked(observer, role, nullptr);
  }
  // Restore runs after m_RegisterMutex is released; it posts through Service() and, for a
  // producer, takes m_DeviceMutex.
  if (registered) {
    Restore();
    return;
  }
  VC_ERROR("XPC re-registration failed: %s", GetError().c_str());
  base::CLockGuard lock(m_RetryMutex);
  // The previous retry thread was joined above, so m_Retry is free to take a new one.
  m_Retry = std::thread([this] { RetryRegistration(); });
}

void CXpcWrapper::RetryRegistration() {
  auto delay = kFirstRetryDelay;
  for (;;) {
    {
      base::CUniqueLock lock(m_Mutex);
      // Sleeps for the delay, or returns at once when the destructor sets m_Stopping.
      if (lock.WaitFor(m_StopRetry, delay, [this]() REQUIRES(m_Mutex) { return m_Stopping; })) return;
    }
    bool registered;
    {
      base::CLockGuard lock(m_RegisterMutex);
      EWrapperType role;
      {
        base::CLockGuard fields(m_Mutex);
        if (m_Service) return;  // registered meanwhile by the plug-in itself
        role = m_Role;
      }
      // The observers stayed listed through the failed attempt.
      registered = RegisterLocked(nullptr, role, nullptr);
    }
    if (registered) {
      VC_EVENT("XPC CONNECTED");
      Restore();
      return;
    }
    VC_ERROR("XPC re-registration failed: %s", GetError().c_str());
    delay = std::min(delay * 2, kLongestRetryDelay);
  }
}

// Replays state kept across the lost service. A producer ends each request of the old service that
// the new one has not repeated, then re-announces its cameras and resends unsent removals. A
// consumer re-lists the cameras as added and restarts its streams.
void CXpcWrapper::Restore() {
  EWrapperType role;
  std::set<std::pair<std::string, int64_t>> requests;
  std::map<std::string, VideoResolutionType> started;
  {
    base::CLockGuard lock(m_Mutex);
    role = m_Role;
    // Swapping empties m_StaleRequests, so each stale request is ended at most once.
    requests.swap(m_StaleRequests);
    // A request the new service already made again stays.
    for (const auto& r : m_Requests) requests.erase(r);
    started = m_Started;
  }
  if (role == Producer) {
    // The old service's consumers are gone with it: their requests end here.
    for (const auto& r : requests)
      for (IObserver* o : Observers()) o->DeviceStreamStop(r.first, r.second);
    // Read and told under the camera lock: a camera the plug-in removes meanwhile
    // is withdrawn after its announcement, never announced again after its removal.
    base::CLockGuard devices(m_DeviceMutex);
    std::vector<std::pair<std::string, SAnnounced>> announced;
    std::set<std::string> removals;
    {
      base::CLockGuard lock(m_Mutex);
      announced = m_Announced;
      removals.swap(m_UnsentRemovals);
    }
    // Announce re-records each camera in place and posts it; Withdraw keeps a removal again if its
    // post fails.
    for (const auto& a : announced) Announce(a.first, a.second);
    for (const std::string& uuid : removals) Withdraw(uuid);
    return;
  }
  std::vector<SCameraPreferences::CameraDescription> devices;
  ListDevices(devices);
  // List entries carry no memory size, so observers get 0 for it.
  for (const auto& d : devices)
    for (IObserver* o : Observers())
      o->DeviceAdded(d.uuid, d.name, d.resolution, d.resolutions, static_cast<uint32_t>(d.latency), d.time, 0);
  // StartStream sends the port of the new registration, not the old one.
  for (const auto& s : started) StartStream(s.first, s.second);
}

void CXpcWrapper::OnPeerConnection(xpc_connection_t listener, xpc_object_t event) {
  if (xpc_get_type(event) == XPC_TYPE_ERROR) {
    base::CLockGuard lock(m_Mutex);
    // The end of a listener given up by registration is no error of the current one.
    if (listener == m_Listener) m_Error = "XPC_TYPE_ERROR";
    return;
  }
  // The event is only lent to the handler, so the peer is retained before it is stored.
  auto peer = static_cast<xpc_connection_t>(xpc_retain(event));
  xpc_connection_set_event_handler(peer, Gated(&CXpcWrapper::OnPeerMessage, peer));
  {
    base::CLockGuard lock(m_Mutex);
    // Listed so UnregisterLocked and the destructor can cancel it.
    m_Peers.push_back(peer);
  }
  xpc_connection_resume(peer);
}

void CXpcWrapper::OnPeerMessage(xpc_connection_t connection, xpc_object_t event) {
  // An error ends the peer: it is unlisted and released, unless UnregisterLocked already took it.
  if (xpc_get_type(event) == XPC_TYPE_ERROR) {
    base::CLockGuard lock(m_Mutex);
    auto it = std::find(m_Peers.begin(), m_Peers.end(), connection);
    if (it != m_Peers.end()) {
      m_Peers.erase(it);
      xpc_release(connection);
    }
  }
  MessageReceived(connection, event);
}

void CXpcWrapper::MessageReceived(xpc_connection_t connection, xpc_object_t event) {
  if (xpc_get_type(event) == XPC_TYPE_ERROR) {
    const char* description = xpc_dictionary_get_string(event, XPC_ERROR_KEY_DESCRIPTION);
    (void)description;  // a closing peer connection is no news
    return;
  }
  // Non-dictionaries, messages without an int64 number and numbers outside the role's table are
  // ignored.
  if (xpc_get_type(event) != XPC_TYPE_DICTIONARY) return;
  EMessage number;
  if (!GetMessage(event, &number)) return;
  Handler handler = nullptr;
  {
    base::CLockGuard lock(m_Mutex);
    auto it = m_Handlers.find(number);
    if (it != m_Handlers.end()) handler = it->second;
  }
  // The handler is copied under m_Mutex and called without it, since handlers take m_Mutex
  // themselves.
  if (handler) (this->*handler)(connection, event);
}

void CXpcWrapper::IsAlive(xpc_connection_t connection, xpc_object_t message) {
  // create_reply gives null for a message that expects no reply, and then nothing is sent.
  SXpcRef reply(xpc_dictionary_create_reply(message));
  if (!reply.object) return;
  xpc_dictionary_set_bool(reply.object, kAlive, true);
  xpc_connection_send_message(connection, reply.object);
}

void CXpcWrapper::VideoFrame(xpc_connection_t, xpc_object_t message) {
  CMessageReader keys(message);
  const std::string device = keys.Text(kDevice);
  const int64_t timestamp = keys.Int(kTimestamp);
  const int64_t hostTime = keys.Int(kHostTime);
  // The surface is looked up only when the other keys are good; a failed lookup counts as a
  // missing kVideoFrame.
  IOSurfaceRef surface = keys.ok() ? IOSurfaceLookupFromXPCObject(xpc_dictionary_get_value(message, kVideoFrame))
                                   : nullptr;
  if (keys.ok() && !surface) keys.Miss(kVideoFrame);
  if (!Usable(keys, EMessage::VideoFrame)) return;
  for (IObserver* o : Observers()) o->VideoFrameReady(device, surface, timestamp, hostTime);
  // Released after every observer has seen the frame, so an observer that keeps the surface must
  // retain it.
  CFRelease(surface);
}

void CXpcWrapper::DeviceCreated(xpc_connection_t, xpc_object_t message) {
  CMessageReader keys(message);
  const std::string device = keys.Text(kDevice);
  const int64_t resolution = keys.Int(kResolution);
  const int64_t latency = keys.Int(kLatency);
  const int64_t hostTime = keys.Int(kHostTime);
  const std::string name = keys.Text(kDeviceName);
  const int64_t memorySize = keys.Int(kMemorySize);
  // Only codes 1 to 6 survive, so [0, 4, 9] gives [720p]; a list with nothing left counts as
  // missing.
  std::vector<VideoResolutionType> resolutions;
  // Only frame sizes a camera can offer; the end marker and unknown codes go.
  for (int64_t code : keys.Ints(kResolutions))
    if (code > VideoResolutionTypeNone && code < VideoResolutionType_count)
      resolutions.push_back(static_cast<VideoResolutionType>(code));
  if (keys.ok() && resolutions.empty()) keys.Miss(kResolutions);
  if (!Usable(keys, EMessage::DeviceCreated)) return;
  VC_EVENT("%s, %s", device.c_str(), name.c_str());
  for (IObserver* o : Observers())
    o->DeviceAdded(device, name, static_cast<VideoResolutionType>(static_cast<uint32_t>(resolution)), resolutions,
                   static_cast<uint32_t>(latency), hostTime, memorySize);
}

void CXpcWrapper::DeviceRemoved(xpc_connection_t connection, xpc_object_t message) {
  CMessageReader keys(message);
  const std::string device = keys.Text(kDevice);
  if (Usable(keys, EMessage::DeviceRemoved)) {
    {
      base::CLockGuard lock(m_Mutex);
      // An empty device means every camera, so all started streams are forgotten.
      if (device.empty())
        m_Started.clear();
      else
        m_Started.erase(device);
    }
    for (IObserver* o : Observers()) o->DeviceRemoved(device);
  }
  // The service waits for this answer, whatever the message held.
  SXpcRef reply(xpc_dictionary_create_reply(message));
  if (reply.object) xpc_connection_send_message(connection, reply.object);
}

void CXpcWrapper::DeviceStartStream(xpc_connection_t, xpc_object_t message) {
  CMessageReader keys(message);
  const std::string device = keys.Text(kDevice);
  const int64_t port = keys.Int(kPort);
  const int64_t resolution = keys.Int(kResolution);
  if (!Usable(keys, EMessage::StartStream)) return;
  VC_EVENT("%s", device.c_str());
  {
    base::CLockGuard lock(m_Mutex);
    // Recorded as device and port, so Restore can end the request for the observers if this
    // service is lost.
    m_Requests.emplace(device, port);
  }
  for (IObserver* o : Observers())
    o->DeviceStreamStart(device, static_cast<VideoResolutionType>(static_cast<uint32_t>(resolution)), port);
}

void CXpcWrapper::DeviceStopStream(xpc_connection_t, xpc_object_t message) {
  CMessageReader keys(message);
  const std::string device = keys.Text(kDevice);
  const int64_t port = keys.Int(kPort);
  if (!Usable(keys, EMessage::StopStream)) return;
  VC_EVENT("%s", device.c_str());
  {
    base::CLockGuard lock(m_Mutex);
    // A stop for an unrecorded pair erases nothing but is still passed on to the observers.
    m_Requests.erase({device, port});
  }
  for (IObserver* o : Observers()) o->DeviceStreamStop(device, port);
}

void CXpcWrapper::DropsChanged(xpc_connection_t, xpc_object_t message) {
  CMessageReader keys(message);
  const std::string device = keys.Text(kDevice);
  const int64_t drops = keys.Int(kDrops);
  if (!Usable(keys, EMessage::DropsChanged)) return;
  for (IObserver* o : Observers()) o->DeviceDrops(device, static_cast<uint32_t>(drops));
}

void CXpcWrapper::ShowStatistics(xpc_connection_t, xpc_object_t) {
  for (IObserver* o : Observers()) o->ShowStatistics();
}

void CXpcWrapper::ResetDrops(xpc_connection_t, xpc_object_t message) {
  CMessageReader keys(message);
  const std::string device = keys.Text(kDevice);
  if (!Usable(keys, EMessage::ResetDrops)) return;
  for (IObserver* o : Observers()) o->DeviceResetDrops(device);
}
