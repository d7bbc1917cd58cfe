#pragma once
// A UDP socket of the simulated camera, bound to an address of this host only
// (loopback, or the one a test's network namespace gives the source): the peer
// never talks to anything but this machine.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace peer {

// An address a datagram came from or goes to.
struct SPeerAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  bool IsSet() const { return length != 0; }
  // Same family, address and port.
  bool operator==(const SPeerAddress& other) const;
};

class CLoopbackSocket {
 public:
  // Binds `address` (numeric IPv4 or IPv6; the kernel refuses one this host does
  // not have) and `port` (0 picks a free one). Throws std::runtime_error on failure.
  CLoopbackSocket(const std::string& address, uint16_t port);
  ~CLoopbackSocket();
  CLoopbackSocket(const CLoopbackSocket&) = delete;
  CLoopbackSocket& operator=(const CLoopbackSocket&) = delete;

  uint16_t Port() const { return m_Port; }
  int Descriptor() const { return m_Fd; }

  // Waits up to `timeoutMs` for a datagram; true when one is waiting.
  bool WaitReadable(int timeoutMs) const { return WaitReadableNs(static_cast<uint64_t>(timeoutMs) * 1000000); }
  bool WaitReadableNs(uint64_t timeoutNs) const;
  // Non-blocking receive; returns the datagram's full length (it may exceed
  // `capacity`; only `capacity` bytes are stored), or -1 when nothing waits.
  long Receive(uint8_t* buffer, size_t capacity, SPeerAddress& from) const;
  bool SendTo(const uint8_t* data, size_t size, const SPeerAddress& to) const;

 private:
  int m_Fd = -1;
  uint16_t m_Port = 0;
};

// Host monotonic clock in nanoseconds, the clock the application stamps with.
uint64_t HostNowNs();

// Deterministic draws for loss, reordering and duplication (xorshift64*), so that
// one seed always gives the same pattern.
class CSeededRandom {
 public:
  explicit CSeededRandom(uint64_t seed) { Seed(seed); }
  void Seed(uint64_t seed) { m_State = seed ? seed : 0x9E3779B97F4A7C15ull; }
  uint64_t Next() {
    m_State ^= m_State >> 12;
    m_State ^= m_State << 25;
    m_State ^= m_State >> 27;
    return m_State * 0x2545F4914F6CDD1Dull;
  }
  // True with probability `p`; draws every time, so the pattern of one setting
  // does not shift when another setting changes.
  bool Chance(double p) { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0) < p; }

 private:
  uint64_t m_State = 0;
};

}  // namespace peer
