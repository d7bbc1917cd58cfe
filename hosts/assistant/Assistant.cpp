/*
 * Runs a Mach service that brokers between one producer and any number of consumers connecting
 * from processes of the same user. Each accepted connection is kept in m_Ports with port 0 until
 * it sends Register, which gives it a number from m_NextPort and an SClient entry in m_Clients.
 * After Connect hands over an endpoint, the assistant sends on that endpoint. The producer
 * announces and withdraws devices and relays frames; consumers' start requests are kept in
 * m_Requests and forwarded to the producer. Every handler runs under m_Mutex, reached through the
 * shared SGate so that callbacks arriving after destruction do nothing.
 */
#include "hosts/assistant/Assistant.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>

#include "XpcWrapper/AssistantProtocol.h"

using namespace assistant;

namespace {

// Owns a new dictionary tagged with a message number and releases it at scope exit. Copying is
// deleted so the release happens exactly once.
struct SMessage {
  explicit SMessage(EMessage number) : object(xpc_dictionary_create(nullptr, nullptr, 0)) {
    SetMessage(object, number);
  }
  ~SMessage() { xpc_release(object); }
  SMessage(const SMessage&) = delete;
  SMessage& operator=(const SMessage&) = delete;
  xpc_object_t object;
};

// The text under the key, or empty (hostile or broken plug-ins send anything).
std::string Text(xpc_object_t message, const char* key) {
  const char* text = xpc_dictionary_get_string(message, key);
  return text ? text : "";
}

// xpc_dictionary_create_reply gives null when the message expects no reply, and then fill is never
// called and nothing is sent.
void Reply(xpc_object_t message, const std::function<void(xpc_object_t)>& fill) {
  xpc_object_t reply = xpc_dictionary_create_reply(message);
  if (!reply) return;
  fill(reply);
  xpc_connection_send_message(xpc_dictionary_get_remote_connection(message), reply);
  xpc_release(reply);
}

// Returns a retained array that the caller must release. Each number is released after appending
// because the array holds its own reference.
xpc_object_t IntArray(const std::vector<int64_t>& values) {
  xpc_object_t array = xpc_array_create(nullptr, 0);
  for (int64_t v : values) {
    xpc_object_t n = xpc_int64_create(v);
    xpc_array_append_value(array, n);
    xpc_release(n);
  }
  return array;
}

}  // namespace

// m_Gate is shared with every callback, and each callback checks gate->assistant under
// gate->mutex. Once the destructor clears it, late events and watchdog reports are dropped.
CCameraAssistant::CCameraAssistant()
    : m_Gate(std::make_shared<SGate>()),
      m_Watchdog(
          [gate = m_Gate](int pid) {
            // Off the watchdog's thread: it holds its own lock during the call,
            // and watch() is called under ours.
            std::thread([gate, pid] {
              std::lock_guard<std::mutex> lock(gate->mutex);
              if (gate->assistant) gate->assistant->ProducerExited(pid);
            }).detach();
          },
          [] {}) {
  m_Gate->assistant = this;
  {
    base::CLockGuard lock(m_Mutex);
    // Ports begin at pid shifted left by 24, plus 1. For example, pid 100 gives 1677721601. Since
    // the pid is at least 1, no port is 0, and 0 is kept to mean a connection that has not
    // registered.
    m_NextPort = (static_cast<int64_t>(getpid()) << 24) + 1;
  }
  m_Listener = xpc_connection_create_mach_service(kServiceName, nullptr,
                                                  XPC_CONNECTION_MACH_SERVICE_LISTENER);
  // Without a listener the assistant accepts no connections and stays idle.
  if (!m_Listener) return;
  std::shared_ptr<SGate> gate = m_Gate;
  xpc_connection_set_event_handler(m_Listener, [gate](xpc_object_t event) {
    std::lock_guard<std::mutex> lock(gate->mutex);
    if (gate->assistant) gate->assistant->OnConnection(event);
  });
  xpc_connection_resume(m_Listener);
}

// The gate is cleared first, under its mutex. This waits for any callback already running and
// makes later ones return before the connections are cancelled.
CCameraAssistant::~CCameraAssistant() {
  {
    std::lock_guard<std::mutex> lock(m_Gate->mutex);
    m_Gate->assistant = nullptr;
  }
  if (m_Listener) {
    xpc_connection_cancel(m_Listener);
    xpc_release(m_Listener);
  }
  base::CLockGuard lock(m_Mutex);
  for (auto& p : m_Ports) {
    xpc_connection_cancel(p.first);
    xpc_release(p.first);
  }
  for (auto& c : m_Clients)
    if (c.second.endpoint) {
      xpc_connection_cancel(c.second.endpoint);
      xpc_release(c.second.endpoint);
    }
}

void CCameraAssistant::OnConnection(xpc_object_t event) {
  // The listener also delivers error events; only new connections are handled.
  if (xpc_get_type(event) != XPC_TYPE_CONNECTION) return;
  auto connection = static_cast<xpc_connection_t>(event);
  // Only processes of our own user may register.
  if (xpc_connection_get_euid(connection) != geteuid()) {
    std::fprintf(stderr, "assistant: refused pid %d of uid %u\n", xpc_connection_get_pid(connection),
                 xpc_connection_get_euid(connection));
    return;
  }
  // The reference taken here is held as the m_Ports key and dropped only when this connection's
  // error event arrives.
  xpc_retain(connection);
  {
    base::CLockGuard lock(m_Mutex);
    m_Ports[connection] = 0;
  }
  std::shared_ptr<SGate> gate = m_Gate;
  xpc_connection_set_event_handler(connection, [gate, connection](xpc_object_t message) {
    std::lock_guard<std::mutex> lock(gate->mutex);
    if (gate->assistant) gate->assistant->OnMessage(connection, message);
  });
  xpc_connection_resume(connection);
}

void CCameraAssistant::OnMessage(xpc_connection_t connection, xpc_object_t event) {
  base::CLockGuard lock(m_Mutex);
  auto it = m_Ports.find(connection);
  if (it == m_Ports.end()) return;
  // After an error the connection is finished: its client is lost, the entry removed and the
  // retain from OnConnection released.
  if (xpc_get_type(event) == XPC_TYPE_ERROR) {
    Lose(it->second);
    m_Ports.erase(it);
    xpc_release(connection);
    return;
  }
  EMessage number;
  if (!GetMessage(event, &number)) return;
  int64_t& port = it->second;
  switch (number) {
    case EMessage::Register:
      // Only the first Register on a connection assigns a port and records the peer's pid; a
      // repeat reuses the same port.
      if (port == 0) {
        port = m_NextPort++;
        m_Clients[port].pid = xpc_connection_get_pid(connection);
      }
      Register(port, event);
      break;
    case EMessage::Connect: Connect(port, event); break;
    case EMessage::Unregister:
      // Honoured only for the connection's own nonzero port. Resetting it to 0 makes a later
      // Register take a fresh number.
      if (xpc_dictionary_get_int64(event, kPort) == port && port != 0) {
        Lose(port);
        port = 0;
      }
      break;
    case EMessage::ListDevices: {
      xpc_object_t devices = DeviceList();
      Reply(event, [&](xpc_object_t r) { xpc_dictionary_set_value(r, kDevices, devices); });
      xpc_release(devices);
      break;
    }
    case EMessage::CreateDevice: Announce(port, event); break;
    case EMessage::RemoveDevice: Withdraw(port, event); break;
    case EMessage::VideoFrame: RelayFrame(port, event); break;
    case EMessage::StartStream: Request(port, event, true); break;
    case EMessage::StopStream: Request(port, event, false); break;
    case EMessage::DropsChanged:
      // count() is checked first so that operator[] cannot insert an entry for an unknown port.
      if (m_Clients.count(port) && m_Clients[port].consumer) {
        SMessage drops(EMessage::DropsChanged);
        xpc_dictionary_set_string(drops.object, kDevice, Text(event, kDevice).c_str());
        xpc_dictionary_set_int64(drops.object, kDrops, xpc_dictionary_get_int64(event, kDrops));
        SendToProducer(drops.object);
      }
      break;
    case EMessage::ResetDrops:
      // Only the producer may reset drops, and the reset goes out to every connected consumer.
      if (port != 0 && port == m_Producer) {
        SMessage reset(EMessage::ResetDrops);
        xpc_dictionary_set_string(reset.object, kDevice, Text(event, kDevice).c_str());
        SendToConsumers(reset.object);
      }
      break;
    default:
      break;
  }
}

// The producer role goes to a non-consumer when no other producer is set. For example, with
// producer A present, a non-consumer B gets producerPresent true, stays unregistered, and its
// later Connect is refused.
void CCameraAssistant::Register(int64_t port, xpc_object_t message) {
  SClient& client = m_Clients[port];
  client.consumer = xpc_dictionary_get_bool(message, kClient);
  const bool producerPresent = m_Producer != 0 && m_Producer != port;
  if (!client.consumer && !producerPresent) m_Producer = port;
  client.registered = client.consumer || m_Producer == port;
  Reply(message, [&](xpc_object_t r) {
    xpc_dictionary_set_bool(r, kServerExist, producerPresent);
    xpc_dictionary_set_int64(r, kPort, port);
  });
}

// Succeeds only for a registered client with no endpoint yet whose message names its own port.
// Every other case still gets a reply, with status false.
void CCameraAssistant::Connect(int64_t port, xpc_object_t message) {
  bool status = false;
  auto it = m_Clients.find(port);
  if (port != 0 && it != m_Clients.end() && it->second.registered && !it->second.endpoint &&
      xpc_dictionary_get_int64(message, kPort) == port) {
    xpc_connection_t endpoint = xpc_dictionary_create_connection(message, kConnection);
    if (endpoint) {
      // The plug-in's listener only hears from us; its loss shows on the service connection.
      xpc_connection_set_event_handler(endpoint, [](xpc_object_t) {});
      xpc_connection_resume(endpoint);
      it->second.endpoint = endpoint;
      status = true;
      if (port == m_Producer) {
        // The producer's pid is watched so that its exit reaches ProducerExited even if no error
        // event arrives.
        if (!m_Watchdog.watch(it->second.pid))
          std::fprintf(stderr, "assistant: cannot watch producer pid %d\n", it->second.pid);
        // Consumers may have asked before this producer came (a restart).
        for (const auto& r : m_Requests) SendRequest(r.first.first, r.first.second, r.second);
      }
    }
  }
  Reply(message, [&](xpc_object_t r) { xpc_dictionary_set_bool(r, kStatus, status); });
}

// Returns a retained array; the caller releases it after use.
xpc_object_t CCameraAssistant::DeviceList() {
  xpc_object_t devices = xpc_array_create(nullptr, 0);
  for (const SDevice& d : m_Devices) {
    xpc_object_t entry = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_dictionary_set_string(entry, kEntryUuid, d.uuid.c_str());
    xpc_dictionary_set_string(entry, kEntryName, d.name.c_str());
    xpc_dictionary_set_int64(entry, kEntryResolution, d.resolution);
    xpc_dictionary_set_int64(entry, kEntryLatency, d.latency);
    xpc_dictionary_set_int64(entry, kEntryTime, d.hostTime);
    xpc_object_t list = IntArray(d.resolutions);
    xpc_dictionary_set_value(entry, kResolutions, list);
    xpc_release(list);
    xpc_array_append_value(devices, entry);
    xpc_release(entry);
  }
  return devices;
}

void CCameraAssistant::Announce(int64_t port, xpc_object_t message) {
  const std::string uuid = Text(message, kDevice);
  xpc_object_t list = xpc_dictionary_get_value(message, kResolutions);
  // Only the producer may announce, and only with a nonempty uuid and a resolutions array.
  if (port == 0 || port != m_Producer || uuid.empty() || xpc_get_type(list) != XPC_TYPE_ARRAY) return;
  SDevice device{uuid,
                 Text(message, kDeviceName),
                 xpc_dictionary_get_int64(message, kResolution),
                 xpc_dictionary_get_int64(message, kLatency),
                 xpc_dictionary_get_int64(message, kHostTime),
                 {}};
  for (size_t i = 0; i < xpc_array_get_count(list); ++i) device.resolutions.push_back(xpc_array_get_int64(list, i));
  // A repeated uuid replaces the stored entry instead of adding a duplicate, and DeviceCreated is
  // sent to consumers in both cases.
  auto it = std::find_if(m_Devices.begin(), m_Devices.end(), [&](const SDevice& d) { return d.uuid == uuid; });
  if (it == m_Devices.end())
    m_Devices.push_back(device);
  else
    *it = device;

  SMessage created(EMessage::DeviceCreated);
  xpc_dictionary_set_string(created.object, kDevice, device.uuid.c_str());
  xpc_dictionary_set_string(created.object, kDeviceName, device.name.c_str());
  xpc_dictionary_set_int64(created.object, kResolution, device.resolution);
  xpc_dictionary_set_int64(created.object, kLatency, device.latency);
  xpc_dictionary_set_int64(created.object, kHostTime, device.hostTime);
  xpc_dictionary_set_int64(created.object, kMemorySize, 0);
  xpc_object_t codes = IntArray(device.resolutions);
  xpc_dictionary_set_value(created.object, kResolutions, codes);
  xpc_release(codes);
  SendToConsumers(created.object);
}

void CCameraAssistant::Withdraw(int64_t port, xpc_object_t message) {
  const std::string uuid = Text(message, kDevice);
  if (port == 0 || port != m_Producer || uuid.empty()) return;
  m_Devices.erase(std::remove_if(m_Devices.begin(), m_Devices.end(), [&](const SDevice& d) { return d.uuid == uuid; }),
                  m_Devices.end());
  // Requests for the withdrawn camera are dropped so that Connect does not replay them.
  for (auto it = m_Requests.begin(); it != m_Requests.end();)
    it = it->first.first == uuid ? m_Requests.erase(it) : std::next(it);
  SMessage removed(EMessage::DeviceRemoved);
  xpc_dictionary_set_string(removed.object, kDevice, uuid.c_str());
  SendToConsumers(removed.object);
}

void CCameraAssistant::RelayFrame(int64_t port, xpc_object_t message) {
  const std::string uuid = Text(message, kDevice);
  xpc_object_t frame = xpc_dictionary_get_value(message, kVideoFrame);
  // Frames from anyone but the producer, or without a surface, are ignored.
  if (port == 0 || port != m_Producer || xpc_get_type(frame) != XPC_TYPE_IOSURFACE) return;
  SMessage relayed(EMessage::VideoFrame);
  xpc_dictionary_set_string(relayed.object, kDevice, uuid.c_str());
  xpc_dictionary_set_value(relayed.object, kVideoFrame, frame);
  xpc_dictionary_set_int64(relayed.object, kTimestamp, xpc_dictionary_get_int64(message, kTimestamp));
  xpc_dictionary_set_int64(relayed.object, kHostTime, xpc_dictionary_get_int64(message, kHostTime));
  // Only to the consumers that asked for this camera.
  for (auto it = m_Requests.lower_bound({uuid, INT64_MIN}); it != m_Requests.end() && it->first.first == uuid;
       ++it) {
    auto client = m_Clients.find(it->first.second);
    if (client != m_Clients.end() && client->second.endpoint)
      xpc_connection_send_message(client->second.endpoint, relayed.object);
  }
}

void CCameraAssistant::Request(int64_t port, xpc_object_t message, bool start) {
  const std::string uuid = Text(message, kDevice);
  auto client = m_Clients.find(port);
  // Only consumers may start or stop streams, and only for a named camera.
  if (client == m_Clients.end() || !client->second.consumer || uuid.empty()) return;
  if (start) {
    const int64_t resolution = xpc_dictionary_get_int64(message, kResolution);
    // A repeated start overwrites the stored resolution. Stored requests are replayed when a
    // producer connects.
    m_Requests[{uuid, port}] = resolution;
    SendRequest(uuid, port, resolution);
    return;
  }
  // StopStream is forwarded even when no matching request was stored.
  m_Requests.erase({uuid, port});
  SMessage stop(EMessage::StopStream);
  xpc_dictionary_set_string(stop.object, kDevice, uuid.c_str());
  xpc_dictionary_set_int64(stop.object, kPort, port);
  SendToProducer(stop.object);
}

void CCameraAssistant::SendRequest(const std::string& uuid, int64_t port, int64_t resolution) {
  SMessage start(EMessage::StartStream);
  xpc_dictionary_set_string(start.object, kDevice, uuid.c_str());
  xpc_dictionary_set_int64(start.object, kPort, port);
  xpc_dictionary_set_int64(start.object, kResolution, resolution);
  SendToProducer(start.object);
}

void CCameraAssistant::Lose(int64_t port) {
  auto it = m_Clients.find(port);
  if (port == 0 || it == m_Clients.end()) return;
  // The client is copied out before erase, because erasing invalidates the iterator.
  SClient client = it->second;
  m_Clients.erase(it);
  if (client.endpoint) {
    xpc_connection_cancel(client.endpoint);
    xpc_release(client.endpoint);
  }
  // Losing the producer clears the role, every device and every request, then tells all consumers
  // with a DeviceRemoved carrying an empty device string.
  if (port == m_Producer) {
    // Every camera goes with its producer.
    m_Producer = 0;
    m_Devices.clear();
    m_Requests.clear();
    SMessage removed(EMessage::DeviceRemoved);
    xpc_dictionary_set_string(removed.object, kDevice, "");
    SendToConsumers(removed.object);
    return;
  }
  // For a lost consumer, each of its requests is erased and a StopStream for it is sent to the
  // producer.
  for (auto r = m_Requests.begin(); r != m_Requests.end();) {
    if (r->first.second != port) {
      ++r;
      continue;
    }
    SMessage stop(EMessage::StopStream);
    xpc_dictionary_set_string(stop.object, kDevice, r->first.first.c_str());
    xpc_dictionary_set_int64(stop.object, kPort, port);
    SendToProducer(stop.object);
    r = m_Requests.erase(r);
  }
}

// Runs on the watchdog's detached thread. The pid check keeps a late exit report for an earlier
// producer from dropping the current one.
void CCameraAssistant::ProducerExited(pid_t pid) {
  base::CLockGuard lock(m_Mutex);
  auto producer = m_Clients.find(m_Producer);
  if (producer != m_Clients.end() && producer->second.pid == pid) Lose(m_Producer);
}

// Does nothing while there is no producer or it has not yet connected.
void CCameraAssistant::SendToProducer(xpc_object_t message) {
  auto producer = m_Clients.find(m_Producer);
  if (producer != m_Clients.end() && producer->second.endpoint)
    xpc_connection_send_message(producer->second.endpoint, message);
}

// Goes to every connected consumer, whether or not it has requested a stream.
void CCameraAssistant::SendToConsumers(xpc_object_t message) {
  for (auto& c : m_Clients)
    if (c.second.consumer && c.second.endpoint) xpc_connection_send_message(c.second.endpoint, message);
}
