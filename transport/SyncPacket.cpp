/*
 * Parses a received reply: the constructor reads the first 24 bytes as little-endian fields and
 * throws on fewer.
 */
#include "transport/SyncPacket.h"

#include <stdexcept>

#include "base/ByteReader.h"

CSyncPacket::CSyncPacket(uint64_t receiveTime, const uint8_t* data, size_t size) : m_ReceiveTime(receiveTime) {
  if (size < kSize) throw std::runtime_error("SSyncPacket:: Network Data less then needed");
  base::CByteReader r(data, kSize);
  m_Word0 = r.U32LE();
  m_Word1 = r.U32LE();
  m_CameraTime = r.U64LE();
  m_PacketId = r.U64LE();
}

std::unique_ptr<CSyncPacket> CSyncPacket::FromDatagram(uint64_t receiveTime, const uint8_t* data, size_t size) {
  // Checking the size first means the constructor's throw is never reached from here.
  if (size != kSize) return nullptr;
  auto packet = std::make_unique<CSyncPacket>(receiveTime, data, size);
  if (packet->m_CameraTime == kNoCameraTime) return nullptr;
  return packet;
}
