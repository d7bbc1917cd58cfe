#pragma once
// Connections: a socket and the thread that is the connection's serial queue.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <atomic>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/xpc/XpcObjects.h"

struct _xpc_connection_s : xpc::CObject {
  enum class EKind {
    Client,             // to a Mach service; its loss is an interruption
    ServiceListener,    // a Mach service's listening socket: accepts connections
    AnonymousListener,  // receives fresh socketpair ends through its endpoint
    Peer,               // accepted by a listener, or made from an endpoint
  };

  // Takes over the descriptors; `endpoint` is an anonymous listener's other end.
  _xpc_connection_s(EKind kind, int fd, int endpoint = -1);
  ~_xpc_connection_s() override;

  void SetHandler(xpc_handler_t handler);
  void Resume();
  void Cancel();
  bool Send(xpc::CDictionary* message);
  xpc_object_t SendSync(xpc::CDictionary* message);
  // A new endpoint object for this anonymous listener (+1), or null.
  xpc_object_t MakeEndpoint();

  const EKind kind;
  pid_t pid = -1;
  uid_t euid = static_cast<uid_t>(-1);

 private:
  struct SWaiter {
    bool done = false;
    xpc_object_t reply = nullptr;
  };

  void Run();
  // One readable event of the socket; false when the connection ended.
  bool ReadOne(xpc_object_t& end);
  void Deliver(xpc_object_t event);
  void Finish(xpc_object_t error);
  bool SendBody(xpc::CDictionary* message, uint64_t id);

  const int m_Fd;
  const int m_Endpoint;
  const int m_Wake;  // eventfd that tells the queue to stop
  std::atomic<uint64_t> m_NextId{1};

  base::CMutex m_Mutex;
  std::condition_variable m_Replied;
  xpc_handler_t m_Handler GUARDED_BY(m_Mutex);
  bool m_Resumed GUARDED_BY(m_Mutex) = false;
  bool m_Cancelled GUARDED_BY(m_Mutex) = false;
  xpc_object_t m_Ended GUARDED_BY(m_Mutex) = nullptr;  // the error that ended the connection
  std::map<uint64_t, SWaiter*> m_Waiting GUARDED_BY(m_Mutex);
  std::thread::id m_QueueThread GUARDED_BY(m_Mutex);
};

namespace xpc {

xpc_object_t MakeEndpoint(xpc_connection_t listener);
xpc_connection_t ConnectToEndpoint(xpc_object_t endpoint);
// xpc_connection_send_message, telling whether the message went.
bool SendMessage(xpc_connection_t connection, xpc_object_t message);

}  // namespace xpc
