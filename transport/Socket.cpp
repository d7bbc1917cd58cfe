/*
 * Wraps one socket descriptor and the steps that set it up. createDescriptor picks the address
 * family from the numeric local host. bindLocal and connectRemote resolve their addresses and take
 * the IPv6 scope from the interface list, and the setters adjust options on the open descriptor.
 * m_ChosenAddress is set by the first createDescriptor with a host. It survives close, is reused
 * by later creates and is required by connectRemote. Binding, connecting and every setter return
 * false while no descriptor is open.
 */
#include "transport/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transport/CoreErrorLine.h"

namespace {

struct SAddrInfoList {
  // Frees the getaddrinfo result on every return path.
  addrinfo* head = nullptr;
  ~SAddrInfoList() {
    if (head) freeaddrinfo(head);
  }
};

// The local address is always numeric text; the port is passed as text too.
int Resolve(const std::string& host, uint16_t port, int flags, int family, int socketType, int protocol,
            SAddrInfoList& out) {
  addrinfo hints{};
  hints.ai_flags = flags;
  hints.ai_family = family;
  hints.ai_socktype = socketType;
  hints.ai_protocol = protocol;
  return getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &out.head);
}

// Differentiated-services code point EF in the traffic-class byte.
constexpr int kTrafficClassEF = 46 << 2;
// Highest socket priority an unprivileged process may set (interactive band).
constexpr int kPriorityInteractive = 6;

}  // namespace

Socket::Socket(int32_t socketType, int32_t protocol, const std::string& host, uint16_t port)
    : m_SocketType(socketType), m_Protocol(protocol), m_Host(host), m_Port(port) {}

Socket::~Socket() { close(); }

bool Socket::createDescriptor() {
  // An open descriptor is never replaced; close it first.
  if (m_Descriptor != -1) return false;
  // With neither a chosen address nor a host, the socket is IPv6.
  int family = AF_INET6;
  if (m_ChosenAddress) {
    family = m_ChosenAddress->m_Family;
  } else if (!m_Host.empty()) {
    SAddrInfoList results;
    // Only numeric host and port text are accepted, so no name lookup runs.
    int rc = Resolve(m_Host, m_Port, AI_NUMERICHOST | AI_NUMERICSERV, AF_UNSPEC, m_SocketType, m_Protocol, results);
    if (rc != 0) {
      WriteCoreErrorLine("Socket::Failed to createDescriptor():getaddrinfo() socket: %d - %s", rc, gai_strerror(rc));
      return false;
    }
    for (addrinfo* r = results.head; r; r = r->ai_next) {
      // Each result is tried with a throwaway socket, and the first one whose family opens is
      // kept.
      int probe = ::socket(r->ai_family, r->ai_socktype, r->ai_protocol);
      if (probe < 0) {
        int e = errno;
        WriteCoreErrorLine("Failed to createDescriptor %d - %s", e, strerror(e));
        continue;
      }
      ::close(probe);
      m_ChosenAddress = std::make_shared<AddrInfo>(*r);
      break;
    }
    if (!m_ChosenAddress) return false;
    family = m_ChosenAddress->m_Family;
  }
  // Opened close-on-exec, so child processes do not inherit it.
  int fd = ::socket(family, m_SocketType | SOCK_CLOEXEC, m_Protocol);
  if (fd < 0) return false;
  m_Descriptor = fd;
  return true;
}

void Socket::prepareInterfacesList() {
  m_Interfaces.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    int family = i->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    auto text = [family](const sockaddr* a) {
      // 46 bytes hold the longest IPv6 text with its terminator.
      char buf[46] = {};
      if (!a) return std::string();
      const void* raw = family == AF_INET ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a)->sin_addr)
                                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
      return inet_ntop(family, raw, buf, sizeof buf) ? std::string(buf) : std::string();
    };
    // Keyed by the address text as inet_ntop prints it. An address on several interfaces keeps the
    // last one listed, and a missing netmask leaves empty text.
    m_Interfaces[text(i->ifa_addr)] = SInterface{i->ifa_name ? i->ifa_name : "", text(i->ifa_netmask)};
  }
  freeifaddrs(list);
}

unsigned Socket::scopeOfHost(const std::string& host, bool& found) {
  // The list is rebuilt on every call, and the host must match the printed form exactly.
  // if_nametoindex gives 0 for an unknown name.
  prepareInterfacesList();
  auto it = m_Interfaces.find(host);
  found = it != m_Interfaces.end();
  return found ? if_nametoindex(it->second.name.c_str()) : 0;
}

bool Socket::bindLocal(const std::string& host, uint16_t port) {
  if (m_Descriptor == -1) return false;
  SAddrInfoList results;
  // A host name may resolve here, but it is never bound: the IPv4 branch skips it and the IPv6
  // branch finds no interface for it.
  if (Resolve(host, port, AI_NUMERICSERV, AF_UNSPEC, m_SocketType, m_Protocol, results) != 0) return false;
  for (addrinfo* r = results.head; r; r = r->ai_next) {
    // The sockaddr is built from the host text itself. If its family differs from the
    // descriptor's, bind fails and the next result is tried.
    if (r->ai_family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) continue;
      if (::bind(m_Descriptor, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    } else if (r->ai_family == AF_INET6) {
      bool found = false;
      unsigned scope = scopeOfHost(host, found);
      if (!found) return false;  // no interface of ours carries it
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      a.sin6_scope_id = scope;
      if (inet_pton(AF_INET6, host.c_str(), &a.sin6_addr) != 1) continue;
      if (::bind(m_Descriptor, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
    }
  }
  return false;
}

bool Socket::connectRemote(const std::string& host, uint16_t port, const std::string& interfaceName) {
  if (m_Descriptor == -1) return false;
  // Without a local address there is neither a family to resolve in nor a scope.
  if (!m_ChosenAddress) return false;
  SAddrInfoList results;
  if (Resolve(host, port, AI_NUMERICSERV, m_ChosenAddress->m_Family, m_SocketType, m_Protocol, results) != 0)
    return false;
  for (addrinfo* r = results.head; r; r = r->ai_next) {
    if (r->ai_family == AF_INET6) {
      unsigned scope = 0;
      // A named interface sets the scope, 0 if the name is unknown. Otherwise the interface
      // carrying our own local host sets it, and a local host on no interface fails the connect.
      if (!interfaceName.empty()) {
        scope = if_nametoindex(interfaceName.c_str());
      } else {
        bool found = false;
        scope = scopeOfHost(m_Host, found);
        if (!found) return false;
      }
      reinterpret_cast<sockaddr_in6*>(r->ai_addr)->sin6_scope_id = scope;
    }
    // Results are tried in order until one connects.
    if (::connect(m_Descriptor, r->ai_addr, r->ai_addrlen) == 0) return true;
  }
  return false;
}

bool Socket::setNonBlockMode() {
  if (m_Descriptor == -1) return false;
  // Reading before writing keeps the other status flags.
  int flags = fcntl(m_Descriptor, F_GETFL);
  if (flags == -1) return false;
  return fcntl(m_Descriptor, F_SETFL, flags | O_NONBLOCK) != -1;
}

bool Socket::setReuseAddress(int32_t value) {
  if (m_Descriptor == -1) return false;
  int v = value;
  return setsockopt(m_Descriptor, SOL_SOCKET, SO_REUSEADDR, &v, sizeof v) == 0;
}

bool Socket::setNetServiceType(int32_t serviceType) {
  if (m_Descriptor == -1) return false;
  // No service classes here: voice traffic is marked EF and put in the
  // interactive priority band, which is what the class stands for on the wire.
  if (serviceType != NET_SERVICE_TYPE_VO) {
    errno = EINVAL;
    return false;
  }
  int domain = 0;
  socklen_t len = sizeof domain;
  // The descriptor's family decides whether the marking goes into the IPv6 traffic class or the
  // IPv4 type-of-service byte.
  if (getsockopt(m_Descriptor, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0) return false;
  int tclass = kTrafficClassEF;
  int rc = domain == AF_INET6 ? setsockopt(m_Descriptor, IPPROTO_IPV6, IPV6_TCLASS, &tclass, sizeof tclass)
                              : setsockopt(m_Descriptor, IPPROTO_IP, IP_TOS, &tclass, sizeof tclass);
  if (rc != 0) return false;
  int priority = kPriorityInteractive;
  return setsockopt(m_Descriptor, SOL_SOCKET, SO_PRIORITY, &priority, sizeof priority) == 0;
}

bool Socket::setLowWatermark(int option, int32_t bytes) {
  if (m_Descriptor == -1) return false;
  int current = 0;
  socklen_t len = sizeof current;
  if (getsockopt(m_Descriptor, SOL_SOCKET, option, &current, &len) != 0) return false;
  // An equal value returns true without a set call.
  if (current == bytes) return true;
  int v = bytes;
  return setsockopt(m_Descriptor, SOL_SOCKET, option, &v, sizeof v) == 0;
}

bool Socket::setSendLowWatermark(int32_t bytes) { return setLowWatermark(SO_SNDLOWAT, bytes); }

bool Socket::setReceiveLowWatermark(int32_t bytes) { return setLowWatermark(SO_RCVLOWAT, bytes); }

void Socket::close() {
  // Resetting to -1 means a repeated call, such as the destructor's after an explicit close,
  // closes nothing twice.
  if (m_Descriptor != -1) ::close(m_Descriptor);
  m_Descriptor = -1;
}
