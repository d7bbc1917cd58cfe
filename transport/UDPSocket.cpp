/*
 * Opens a fresh datagram socket connected to a given address and port, and puts it in place of the
 * socket's current descriptor. The old descriptor is given up only after the new connect succeeds.
 */
#include "transport/UDPSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

UDPSocket::UDPSocket(const std::string& host, uint16_t port) : Socket(SOCK_DGRAM, IPPROTO_UDP, host, port) {}

bool UDPSocket::connectAddress(const sockaddr* address, uint16_t port) {
  // The new socket copies the address's family and this socket's type. SOCK_CLOEXEC keeps it from
  // passing to child processes.
  int fd = ::socket(address->sa_family, m_SocketType | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_storage copy{};
  socklen_t length = 0;
  if (address->sa_family == AF_INET6) {
    length = sizeof(sockaddr_in6);
    std::memcpy(&copy, address, length);
    reinterpret_cast<sockaddr_in6*>(&copy)->sin6_port = htons(port);
  } else if (address->sa_family == AF_INET) {
    length = sizeof(sockaddr_in);
    std::memcpy(&copy, address, length);
    reinterpret_cast<sockaddr_in*>(&copy)->sin_port = htons(port);
  }
  // If connect fails, only the new descriptor is closed, so the socket keeps its previous
  // connection.
  if (length && ::connect(fd, reinterpret_cast<sockaddr*>(&copy), length) != 0) {
    ::close(fd);
    return false;
  }
  close();  // the descriptor it had would otherwise leak
  m_Descriptor = fd;
  return true;
}
