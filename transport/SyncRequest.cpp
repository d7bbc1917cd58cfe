/*
 * Serializes a request into its 16-byte wire form, each field least significant byte first; the
 * send time is never written.
 */
#include "transport/SyncRequest.h"

std::array<uint8_t, CSyncRequest::kSize> CSyncRequest::Datagram() const {
  std::array<uint8_t, kSize> out{};
  auto put = [&out](size_t at, uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, m_Magic, 4);
  put(4, m_RequestValue, 4);
  put(8, m_PacketId, 8);
  return out;
}
