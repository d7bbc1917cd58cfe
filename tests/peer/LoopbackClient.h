#pragma once
// A UDP socket connected to one of the camera's loopback ports, standing in for
// the application in the camera's own tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

namespace peer {

class CLoopbackClient {
 public:
  explicit CLoopbackClient(uint16_t port) {
    m_Fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  ~CLoopbackClient() { ::close(m_Fd); }
  CLoopbackClient(const CLoopbackClient&) = delete;
  CLoopbackClient& operator=(const CLoopbackClient&) = delete;

  bool Send(const std::vector<uint8_t>& d) { return ::send(m_Fd, d.data(), d.size(), 0) == ssize_t(d.size()); }
  // The next datagram; empty when none came within `timeout`. A stop of the
  // program (a debugger, SIGSTOP) does not end the wait, as it ends a receive
  // under a socket time-out.
  std::vector<uint8_t> Receive(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<uint8_t> b(65536);
    for (;;) {
      const ssize_t n = ::recv(m_Fd, b.data(), b.size(), MSG_DONTWAIT);
      if (n >= 0) {
        b.resize(static_cast<size_t>(n));
        return b;
      }
      if (errno != EAGAIN && errno != EINTR) return {};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{m_Fd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
  }

 private:
  int m_Fd = -1;
};

}  // namespace peer
