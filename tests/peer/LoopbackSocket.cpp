/*
 * Binds a non-blocking UDP socket to a numeric IPv4 or IPv6 address and reads back the port the
 * kernel chose, throwing std::runtime_error with errno's text on failure. Datagrams arrive through
 * a truncation-aware receive after a nanosecond readiness wait, and HostNowNs gives the monotonic
 * clock used for stamps.
 */
#include "tests/peer/LoopbackSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace peer {

namespace {
std::runtime_error SocketError(const std::string& what) {
  return std::runtime_error("peer socket: " + what + ": " + std::strerror(errno));
}
}  // namespace

bool SPeerAddress::operator==(const SPeerAddress& other) const {
  if (storage.ss_family != other.storage.ss_family) return false;
  if (storage.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
    auto* b = reinterpret_cast<const sockaddr_in*>(&other.storage);
    return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
  }
  if (storage.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
    auto* b = reinterpret_cast<const sockaddr_in6*>(&other.storage);
    return a->sin6_port == b->sin6_port && std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof(in6_addr)) == 0;
  }
  // Any other family compares equal when families and stored lengths match, without looking at the
  // address bytes.
  return length == other.length;
}

CLoopbackSocket::CLoopbackSocket(const std::string& address, uint16_t port) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto* in = reinterpret_cast<sockaddr_in*>(&ss);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (::inet_pton(AF_INET, address.c_str(), &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    len = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
  } else {
    throw std::runtime_error("peer socket: not a numeric address: " + address);
  }
  m_Fd = ::socket(ss.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (m_Fd < 0) throw SocketError("socket");
  if (::bind(m_Fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    // The error is built before close so that it still reads bind's errno.
    auto e = SocketError("bind " + address + ":" + std::to_string(port));
    ::close(m_Fd);
    throw e;
  }
  sockaddr_storage bound{};
  socklen_t blen = sizeof(bound);
  ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  // With port 0 asked for, only this read-back tells which port was bound.
  m_Port = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
}

CLoopbackSocket::~CLoopbackSocket() { ::close(m_Fd); }

bool CLoopbackSocket::WaitReadableNs(uint64_t timeoutNs) const {
  pollfd p{m_Fd, POLLIN, 0};
  // Example: 1500000000 ns becomes 1 s and 500000000 ns for ppoll.
  timespec ts{static_cast<time_t>(timeoutNs / 1000000000), static_cast<long>(timeoutNs % 1000000000)};
  // A time-out (0) or an error (-1) gives false.
  return ::ppoll(&p, 1, &ts, nullptr) > 0 && (p.revents & POLLIN);
}

long CLoopbackSocket::Receive(uint8_t* buffer, size_t capacity, SPeerAddress& from) const {
  // Reset each call, since recvfrom shrinks it to the sender's address length.
  from.length = sizeof(from.storage);
  // MSG_TRUNC returns the datagram's real length even past capacity.
  ssize_t n = ::recvfrom(m_Fd, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from.storage),
                         &from.length);
  return n < 0 ? -1 : static_cast<long>(n);
}

bool CLoopbackSocket::SendTo(const uint8_t* data, size_t size, const SPeerAddress& to) const {
  return ::sendto(m_Fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to.storage), to.length) ==
         static_cast<ssize_t>(size);
}

uint64_t HostNowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace peer
