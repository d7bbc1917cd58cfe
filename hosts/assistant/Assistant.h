#pragma once
// A minimal camera assistant service: keeps the cameras the application's
// plug-in (the producer) announces, hands them and their frames to the plug-ins
// of camera users (the consumers) and hands the producer the consumers' stream
// requests and drop counts.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Utils/PidWatchdog.h"
#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/xpc/Xpc.h"

class CCameraAssistant {
 public:
  // Listens on the service's socket (the launcher's, when it handed one over).
  CCameraAssistant();
  ~CCameraAssistant();
  CCameraAssistant(const CCameraAssistant&) = delete;
  CCameraAssistant& operator=(const CCameraAssistant&) = delete;

  // False when the service socket could not be had.
  bool Listening() const { return m_Listener != nullptr; }

 private:
  struct SClient {
    bool registered = false;
    bool consumer = true;
    pid_t pid = -1;
    xpc_connection_t endpoint = nullptr;  // to the plug-in's listener, after its Connect
  };
  struct SDevice {
    std::string uuid;
    std::string name;
    int64_t resolution;
    int64_t latency;
    int64_t hostTime;
    std::vector<int64_t> resolutions;
  };
  // Shared with the connections' handlers, which run only while the service lives.
  struct SGate {
    std::mutex mutex;
    CCameraAssistant* assistant = nullptr;
  };

  void OnConnection(xpc_object_t event);
  void OnMessage(xpc_connection_t connection, xpc_object_t event);
  void Register(int64_t port, xpc_object_t message) REQUIRES(m_Mutex);
  void Connect(int64_t port, xpc_object_t message) REQUIRES(m_Mutex);
  void Announce(int64_t port, xpc_object_t message) REQUIRES(m_Mutex);
  void Withdraw(int64_t port, xpc_object_t message) REQUIRES(m_Mutex);
  void RelayFrame(int64_t port, xpc_object_t message) REQUIRES(m_Mutex);
  void Request(int64_t port, xpc_object_t message, bool start) REQUIRES(m_Mutex);
  xpc_object_t DeviceList() REQUIRES(m_Mutex);
  // A registration ends: its connection closed, it sent Unregister, or its process ended.
  void Lose(int64_t port) REQUIRES(m_Mutex);
  void ProducerExited(pid_t pid);
  void SendToProducer(xpc_object_t message) REQUIRES(m_Mutex);
  void SendRequest(const std::string& uuid, int64_t port, int64_t resolution) REQUIRES(m_Mutex);
  void SendToConsumers(xpc_object_t message) REQUIRES(m_Mutex);

  std::shared_ptr<SGate> m_Gate;
  xpc_connection_t m_Listener = nullptr;
  PidWatchdog m_Watchdog;

  base::CMutex m_Mutex;
  // Ports of one run never come again in the next, so a restart never confuses old and new requests.
  int64_t m_NextPort GUARDED_BY(m_Mutex);
  std::map<xpc_connection_t, int64_t> m_Ports GUARDED_BY(m_Mutex);  // each plug-in connection's port
  std::map<int64_t, SClient> m_Clients GUARDED_BY(m_Mutex);
  int64_t m_Producer GUARDED_BY(m_Mutex) = 0;
  std::vector<SDevice> m_Devices GUARDED_BY(m_Mutex);                // one per uuid, in announcement order
  // Resolution asked for, by camera and consumer port.
  std::map<std::pair<std::string, int64_t>, int64_t> m_Requests GUARDED_BY(m_Mutex);
};
