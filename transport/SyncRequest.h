#pragma once
// One clock-sync request: the 16-byte "CMRP" datagram and, not sent, the host
// time it left at.
#include <array>
#include <cstddef>
#include <cstdint>

class CSyncRequest {
 public:
  static constexpr uint32_t kMagic = 0x50524D43;  // "CMRP" as a little-endian value
  static constexpr size_t kSize = 16;

  CSyncRequest(uint32_t requestValue, uint64_t packetId) : m_RequestValue(requestValue), m_PacketId(packetId) {}

  // The datagram: magic, request value, packet id, all little-endian.
  std::array<uint8_t, kSize> Datagram() const;

  uint32_t m_Magic = kMagic;
  uint32_t m_RequestValue;
  uint64_t m_PacketId;
  uint64_t m_SendTime = 0;  // host ns, taken just before the send
};
