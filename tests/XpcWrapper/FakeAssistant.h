#pragma once
// A scripted stand-in for the camera assistant service: records what the
// plug-in sends, answers registration as told and talks to the plug-in's
// listener.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "XpcWrapper/AssistantProtocol.h"
#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/xpc/Xpc.h"

namespace xpctest {

class CFakeAssistant {
 public:
  enum class EAnswer { Reply, Refuse, Close, Ignore };

  CFakeAssistant();
  ~CFakeAssistant();

  // Answers to the next Register and Connect messages (Refuse: "status"
  // false), used in order; once used up, each is answered.
  void Script(assistant::EMessage number, EAnswer answer);
  void SetServerExist(bool exist);
  // The reply to ListDevices (taken over); none: an empty "devices" array.
  void SetDeviceList(xpc_object_t reply);

  // The n-th message with this number (+1), waiting for it; null when none came.
  xpc_object_t Received(assistant::EMessage number, size_t n = 0);
  size_t Count(assistant::EMessage number);
  // The port handed out by the last registration.
  int64_t LastPort();

  // To the plug-in's listener from the last Connect.
  void Send(xpc_object_t message);
  xpc_object_t SendSync(xpc_object_t message);
  // Closes every plug-in connection: the plug-ins see their service interrupted.
  void DropClients();

 private:
  void OnMessage(xpc_connection_t connection, xpc_object_t message);
  EAnswer Next(assistant::EMessage number);

  // Shared with the connections' handlers, which run only while the service lives.
  struct SGate {
    std::mutex mutex;
    CFakeAssistant* fake = nullptr;
  };
  std::shared_ptr<SGate> m_Gate = std::make_shared<SGate>();
  xpc_connection_t m_Listener;
  base::CMutex m_Mutex;
  std::condition_variable m_Changed;
  std::vector<xpc_object_t> m_Messages GUARDED_BY(m_Mutex);
  std::vector<xpc_connection_t> m_Clients GUARDED_BY(m_Mutex);
  xpc_connection_t m_Endpoint GUARDED_BY(m_Mutex) = nullptr;
  std::deque<EAnswer> m_Register GUARDED_BY(m_Mutex);
  std::deque<EAnswer> m_Connect GUARDED_BY(m_Mutex);
  bool m_ServerExist GUARDED_BY(m_Mutex) = false;
  xpc_object_t m_DeviceList GUARDED_BY(m_Mutex) = nullptr;
  int64_t m_NextPort GUARDED_BY(m_Mutex) = 7;
};

}  // namespace xpctest
