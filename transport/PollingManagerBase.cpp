#include "transport/PollingManagerBase.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace {
// Replies taken per wake-up: all carry the wake-up's receive time, so a flood
// must not stretch one batch; the rest wakes the poller again with a fresh time.
constexpr int kMaxBatch = 64;
}  // namespace

void CPollingManagerBase::OnDataAvailable(uint16_t descriptor, uint64_t receiveTime) {
  uint8_t buffer[CSyncPacket::kSize];
  for (int i = 0; i < kMaxBatch; ++i) {
    const bool first = i == 0;
    ssize_t n = recv(descriptor, buffer, sizeof buffer, 0);
    if (n == static_cast<ssize_t>(sizeof buffer)) {
      // A longer datagram was cut to its first 24 bytes.
      if (auto packet = CSyncPacket::FromDatagram(receiveTime, buffer, sizeof buffer))
        m_Observer->OnPacketReceived(descriptor, packet);
      continue;
    }
    if (!first) return;
    if (n == 0) {
      RemoveDescriptor(descriptor);
      m_Observer->OnDescriptorClosed(descriptor);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      int e = errno;
      std::cerr << "SynchroPacketsReceiver::ReceiverThread:recv():fd:[" << descriptor << "] returned error - " << e
                << " - " << strerror(e) << std::endl;
      // A refusal (ICMP port unreachable: the camera's sync port not open yet,
      // or a reply lost on the way) passes; the next request may be answered.
      if (e != ECONNREFUSED) RemoveDescriptor(descriptor);
      m_Observer->OnDescriptorError(descriptor, e);
    }
    return;  // EAGAIN, or a datagram shorter than a reply: dropped
  }
}
