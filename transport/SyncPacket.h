#pragma once
// One clock-sync reply as received: the host receive time and the 24 reply bytes
// (two kept words, the camera time and the packet id it answers; little-endian).
#include <cstddef>
#include <cstdint>
#include <memory>

class CSyncPacket {
 public:
  static constexpr size_t kSize = 24;
  static constexpr uint64_t kNoCameraTime = ~0ull;

  // Throws std::runtime_error "SSyncPacket:: Network Data less then needed" for
  // fewer than kSize bytes; bytes past kSize are not read.
  CSyncPacket(uint64_t receiveTime, const uint8_t* data, size_t size);

  // The reply a received datagram of `size` bytes carries, or null when it is to
  // be dropped: not exactly kSize bytes (the receive buffer cuts longer ones to
  // kSize), or a camera time that means none.
  static std::unique_ptr<CSyncPacket> FromDatagram(uint64_t receiveTime, const uint8_t* data, size_t size);

  uint64_t m_ReceiveTime;
  uint32_t m_Word0 = 0;
  uint32_t m_Word1 = 0;
  uint64_t m_CameraTime = 0;
  uint64_t m_PacketId = 0;
};
