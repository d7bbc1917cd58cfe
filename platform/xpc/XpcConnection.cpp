/*
 * Implements connections over SOCK_SEQPACKET unix sockets. Each resumed connection runs a detached
 * thread that polls its socket and a wake eventfd and turns readable events into handler calls. A
 * service listener accepts peers, and an anonymous listener takes in one fresh socket-pair end per
 * hello datagram. Clients and peers decode messages: replies go to waiting SendSync callers by the
 * envelope's replyTo id, and everything else goes to the handler. Cancel or a closed socket ends
 * the loop in Finish, which fails every waiter with the ending error, delivers that error as the
 * last event and drops the handler.
 */
#include "platform/xpc/XpcConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/xpc/XpcWire.h"

namespace {

// Fills pid and euid only when SO_PEERCRED succeeds; otherwise the -1 defaults stay, which the
// getters report as unknown.
void ReadCredentials(int fd, pid_t& pid, uid_t& euid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
    pid = cred.pid;
    euid = cred.uid;
  }
}

bool IsPacketSocket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_SEQPACKET;
}

sockaddr_un Address(const std::string& path, bool& fits) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, to leave room for the NUL that memcpy copies: Linux's 108-byte sun_path holds
  // at most 107 characters.
  fits = path.size() < sizeof addr.sun_path;
  if (fits) std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

const char* ThreadName(_xpc_connection_s::EKind kind) {
  switch (kind) {
    case _xpc_connection_s::EKind::Client: return "xpc.client";
    case _xpc_connection_s::EKind::ServiceListener: return "xpc.service";
    case _xpc_connection_s::EKind::AnonymousListener: return "xpc.listener";
    case _xpc_connection_s::EKind::Peer: break;
  }
  return "xpc.peer";
}

}  // namespace

_xpc_connection_s::_xpc_connection_s(EKind k, int fd, int endpoint)
    : xpc::CObject(XPC_TYPE_CONNECTION), kind(k), m_Fd(fd), m_Endpoint(endpoint),
      m_Wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (kind == EKind::Client || kind == EKind::Peer) ReadCredentials(m_Fd, pid, euid);
}

_xpc_connection_s::~_xpc_connection_s() {
  close(m_Fd);
  if (m_Endpoint >= 0) close(m_Endpoint);
  if (m_Wake >= 0) close(m_Wake);
  if (m_Ended) xpc_release(m_Ended);
}

void _xpc_connection_s::SetHandler(xpc_handler_t handler) {
  base::CLockGuard lock(m_Mutex);
  m_Handler = std::move(handler);
}

void _xpc_connection_s::Resume() {
  {
    base::CLockGuard lock(m_Mutex);
    if (m_Resumed || m_Cancelled) return;
    m_Resumed = true;
  }
  Retain();  // the queue keeps its connection until it ends
  std::thread queue([this] {
    pthread_setname_np(pthread_self(), ThreadName(kind));
    Run();
    // The queue's reference is dropped only after Run returns, and this may destroy the connection
    // on this thread.
    Release();
  });
  {
    base::CLockGuard lock(m_Mutex);
    m_QueueThread = queue.get_id();
  }
  queue.detach();
}

void _xpc_connection_s::Cancel() {
  {
    base::CLockGuard lock(m_Mutex);
    if (m_Cancelled) return;
    m_Cancelled = true;
  }
  // The peer sees the end at once; the socket itself closes with the object.
  shutdown(m_Fd, SHUT_RDWR);
  const uint64_t one = 1;
  if (write(m_Wake, &one, sizeof one) < 0) {
    // A full eventfd already wakes the queue.
  }
}

void _xpc_connection_s::Run() {
  xpc_object_t end = nullptr;
  pollfd fds[2] = {{m_Fd, POLLIN, 0}, {m_Wake, POLLIN, 0}};
  while (!end) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      end = XPC_ERROR_CONNECTION_INVALID;
      break;
    }
    // The wake is checked before the socket, so once it is seen no further datagram is delivered.
    if (fds[1].revents) {
      end = XPC_ERROR_CONNECTION_INVALID;
      break;
    }
    if (fds[0].revents) ReadOne(end);
  }
  Finish(end);
}

bool _xpc_connection_s::ReadOne(xpc_object_t& end) {
  if (kind == EKind::ServiceListener) {
    const int fd = accept4(m_Fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // EAGAIN, EINTR and ECONNABORTED are transient: the listener keeps running and polls again.
      if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) end = XPC_ERROR_CONNECTION_INVALID;
      return !end;
    }
    // The peer arrives with a +1 reference that Deliver releases after the handler returns, so a
    // handler that keeps the peer must retain it.
    Deliver(new _xpc_connection_s(EKind::Peer, fd));
    return true;
  }

  std::vector<uint8_t> bytes;
  std::vector<int> fds;
  switch (xpc::ReceiveDatagram(m_Fd, bytes, fds)) {
    case xpc::EReceive::Again:
    case xpc::EReceive::Dropped:
      return true;
    case xpc::EReceive::Closed: {
      bool cancelled;
      {
        base::CLockGuard lock(m_Mutex);
        cancelled = m_Cancelled;
      }
      // Only a client whose service vanished without a Cancel gets INTERRUPTED; a cancelled client
      // or any other kind gets INVALID.
      end = kind == EKind::Client && !cancelled ? XPC_ERROR_CONNECTION_INTERRUPTED : XPC_ERROR_CONNECTION_INVALID;
      return false;
    }
    case xpc::EReceive::Message:
      break;
  }

  if (kind == EKind::AnonymousListener) {
    // A peer hands over the end of a fresh socket pair; nothing else is taken.
    if (fds.size() == 1 && IsPacketSocket(fds[0])) {
      Deliver(new _xpc_connection_s(EKind::Peer, fds[0]));
    } else {
      for (int fd : fds) close(fd);
    }
    return true;
  }

  xpc::SEnvelope envelope;
  xpc::CDictionary* message = xpc::DecodeMessage(bytes.data(), bytes.size(), fds, envelope);
  if (!message) return true;
  // A nonzero replyTo marks a reply to one of this side's SendSync ids; such a message never
  // reaches the event handler.
  if (envelope.replyTo != 0) {
    base::CLockGuard lock(m_Mutex);
    auto it = m_Waiting.find(envelope.replyTo);
    if (it == m_Waiting.end()) {
      xpc_release(message);  // nobody waits any more (timed out)
    } else {
      it->second->reply = message;
      it->second->done = true;
      m_Waiting.erase(it);
      m_Replied.notify_all();
    }
    return true;
  }
  // The retained back-reference lets xpc_dictionary_create_reply address the reply to this
  // connection, and the id becomes the reply's replyTo.
  message->remote = cf::CRef<xpc_connection_t>::Retained(this);
  message->id = envelope.id;
  Deliver(message);
  return true;
}

void _xpc_connection_s::Deliver(xpc_object_t event) {
  xpc_handler_t handler;
  {
    base::CLockGuard lock(m_Mutex);
    // The handler is copied under the lock and called outside it, so it may call SetHandler, Send
    // or Cancel on this connection without deadlock.
    handler = m_Handler;
  }
  if (handler) handler(event);
  xpc_release(event);
}

void _xpc_connection_s::Finish(xpc_object_t error) {
  {
    base::CLockGuard lock(m_Mutex);
    // Set before the waiters are failed, so a later SendSync returns this error at once instead of
    // waiting out the timeout.
    m_Ended = error;
    for (auto& w : m_Waiting) {
      // Each waiter gets its own reference, so every SendSync caller may release what it receives.
      w.second->reply = xpc_retain(error);
      w.second->done = true;
    }
    m_Waiting.clear();
    m_Replied.notify_all();
  }
  shutdown(m_Fd, SHUT_RDWR);
  // The retain pairs with the release in Deliver; the ending error is the handler's last event.
  Deliver(xpc_retain(error));
  // The handler goes with the queue: what it holds must not outlive the connection's use.
  base::CLockGuard lock(m_Mutex);
  m_Handler = nullptr;
}

bool _xpc_connection_s::SendBody(xpc::CDictionary* message, uint64_t id) {
  if (kind == EKind::ServiceListener || kind == EKind::AnonymousListener || !message) return false;
  std::vector<uint8_t> bytes;
  std::vector<int> fds;
  xpc::SEnvelope envelope{id, message->replyTo};
  return xpc::EncodeMessage(envelope, message, bytes, fds) && xpc::SendDatagram(m_Fd, bytes, fds);
}

// m_NextId starts at 1 and is atomic, so ids stay unique across threads and are never 0, which
// create_reply treats as having no id.
bool _xpc_connection_s::Send(xpc::CDictionary* message) { return SendBody(message, m_NextId++); }

xpc_object_t _xpc_connection_s::SendSync(xpc::CDictionary* message) {
  SWaiter waiter;
  const uint64_t id = m_NextId++;
  {
    base::CLockGuard lock(m_Mutex);
    if (m_Ended) return xpc_retain(m_Ended);
    if (m_Cancelled) return xpc_retain(XPC_ERROR_CONNECTION_INVALID);
    // The queue thread is the only reader of replies, so waiting on it would never end; it fails
    // at once instead.
    if (m_QueueThread == std::this_thread::get_id())
      return xpc::MakeError("Reply awaited on the connection's own queue");
    m_Waiting[id] = &waiter;
  }
  if (!SendBody(message, id)) {
    base::CLockGuard lock(m_Mutex);
    m_Waiting.erase(id);
    // Finish may have completed the waiter after it was registered; its error is returned rather
    // than a new one.
    return waiter.done ? waiter.reply : xpc::MakeError("Message could not be sent");
  }
  base::CUniqueLock lock(m_Mutex);
  // Waits at most kXpcReplyTimeoutMs; the predicate covers spurious wakeups and a reply that
  // arrived before the wait began.
  if (!lock.WaitFor(m_Replied, std::chrono::milliseconds(kXpcReplyTimeoutMs), [&] { return waiter.done; })) {
    m_Waiting.erase(id);
    return xpc::MakeError("Reply timed out");
  }
  return waiter.reply;
}

xpc_object_t _xpc_connection_s::MakeEndpoint() {
  if (kind != EKind::AnonymousListener) return nullptr;
  // Each endpoint object gets its own duplicate of the listener's other end, so it can close it
  // while the listener keeps m_Endpoint.
  const int fd = fcntl(m_Endpoint, F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? nullptr : new xpc::CDescriptor(XPC_TYPE_ENDPOINT, fd, -1);
}

namespace xpc {

xpc_object_t MakeEndpoint(xpc_connection_t listener) { return listener ? listener->MakeEndpoint() : nullptr; }

xpc_connection_t ConnectToEndpoint(xpc_object_t endpoint) {
  auto* e = As<CDescriptor>(endpoint, XPC_TYPE_ENDPOINT);
  if (!e) return nullptr;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
  // A one-byte datagram carries pair[1] beside it; the anonymous listener accepts only a lone
  // SEQPACKET descriptor.
  const std::vector<uint8_t> hello{0};
  const bool sent = SendDatagram(e->fd, hello, {pair[1]});
  close(pair[1]);
  if (!sent) {
    close(pair[0]);
    return nullptr;
  }
  return new _xpc_connection_s(_xpc_connection_s::EKind::Peer, pair[0]);
}

std::string PlatformDir() {
  std::string dir;
  if (const char* d = std::getenv("ZUNO_PLATFORM_DIR"); d && *d)
    dir = d;
  else if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r)
    dir = std::string(r) + "/zuno";
  else
    dir = "/tmp/zuno-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  return dir;
}

std::string ServicePath(const char* name) { return PlatformDir() + "/" + name; }

}  // namespace xpc

xpc_connection_t xpc_connection_create_mach_service(const char* name, std::nullptr_t, uint64_t flags) {
  // A slash would let the name reach outside the platform folder, so such names, and empty ones,
  // get no socket.
  if (!name || !*name || std::strchr(name, '/')) return nullptr;
  if (flags & XPC_CONNECTION_MACH_SERVICE_LISTENER) {
    // A launcher's socket for this name first, as launchd hands it over.
    const char* fdText = std::getenv(xpc::kListenFdVariable);
    const char* fdName = std::getenv(xpc::kListenNameVariable);
    if (fdText && fdName && std::strcmp(fdName, name) == 0) {
      const int fd = std::atoi(fdText);
      int listening = 0;
      socklen_t len = sizeof listening;
      // SO_ACCEPTCONN confirms the inherited descriptor listens, and fd > 2 keeps the standard
      // streams out; otherwise a socket is bound below.
      if (fd > 2 && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        return new _xpc_connection_s(_xpc_connection_s::EKind::ServiceListener, fd);
      }
    }
  }
  bool fits = false;
  const sockaddr_un addr = Address(xpc::ServicePath(name), fits);
  if (!fits) return nullptr;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (flags & XPC_CONNECTION_MACH_SERVICE_LISTENER) {
    // Removes a socket file left from an earlier run, which would make bind fail.
    unlink(addr.sun_path);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, SOMAXCONN) == 0)
      return new _xpc_connection_s(_xpc_connection_s::EKind::ServiceListener, fd);
  } else if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    return new _xpc_connection_s(_xpc_connection_s::EKind::Client, fd);
  }
  close(fd);
  return nullptr;
}

xpc_connection_t xpc_connection_create(const char* name, std::nullptr_t) {
  if (name) return xpc_connection_create_mach_service(name, nullptr, 0);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
  // pair[0] receives hello datagrams; pair[1] stays as the endpoint that MakeEndpoint duplicates.
  return new _xpc_connection_s(_xpc_connection_s::EKind::AnonymousListener, pair[0], pair[1]);
}

void xpc_connection_set_event_handler(xpc_connection_t c, xpc_handler_t handler) {
  if (c) c->SetHandler(std::move(handler));
}

void xpc_connection_resume(xpc_connection_t c) {
  if (c) c->Resume();
}

void xpc_connection_cancel(xpc_connection_t c) {
  if (c) c->Cancel();
}

void xpc_connection_send_message(xpc_connection_t c, xpc_object_t message) { xpc::SendMessage(c, message); }

bool xpc::SendMessage(xpc_connection_t c, xpc_object_t message) {
  auto* d = xpc::As<xpc::CDictionary>(message, XPC_TYPE_DICTIONARY);
  return c && d && c->Send(d);
}

xpc_object_t xpc_connection_send_message_with_reply_sync(xpc_connection_t c, xpc_object_t message) {
  auto* d = xpc::As<xpc::CDictionary>(message, XPC_TYPE_DICTIONARY);
  // Null or non-dictionary input returns the invalid error retained, because callers release
  // whatever this returns.
  if (!c || !d) return xpc_retain(XPC_ERROR_CONNECTION_INVALID);
  return c->SendSync(d);
}

pid_t xpc_connection_get_pid(xpc_connection_t c) { return c ? c->pid : -1; }

uid_t xpc_connection_get_euid(xpc_connection_t c) { return c ? c->euid : static_cast<uid_t>(-1); }
