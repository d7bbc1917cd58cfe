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

bool CPollingManagerBase::AddDescriptor(uint16_t descriptor) {
  base::CLockGuard lock(m_ReadLock);
  if (!Watch(descriptor)) return false;
  m_Watched.insert(descriptor);
  return true;
}

bool CPollingManagerBase::RemoveDescriptor(uint16_t descriptor) {
  base::CLockGuard lock(m_ReadLock);
  if (!m_Watched.erase(descriptor)) return false;
  return Unwatch(descriptor);
}

void CPollingManagerBase::Forget(uint16_t descriptor) {
  if (m_Watched.erase(descriptor)) Unwatch(descriptor);
}

void CPollingManagerBase::OnDataAvailable(uint16_t descriptor, uint64_t receiveTime) {
  base::CLockGuard lock(m_ReadLock);
  // Removed since the wait reported it: its number may already name another
  // socket, or none.
  if (!m_Watched.count(descriptor)) return;
  uint8_t buffer[CSyncPacket::kSize];
  // Every datagram of the batch is handled for what it is: a close or an error
  // behind a reply must not be swallowed by the drain.
  for (int i = 0; i < kMaxBatch; ++i) {
    ssize_t n = recv(descriptor, buffer, sizeof buffer, 0);
    if (n > 0) {
      // A longer datagram arrives cut to its first 24 bytes; a shorter one is dropped.
      if (auto packet = CSyncPacket::FromDatagram(receiveTime, buffer, static_cast<size_t>(n)))
        m_Observer->OnPacketReceived(descriptor, packet);
      continue;
    }
    if (n == 0) {
      Forget(descriptor);
      m_Observer->OnDescriptorClosed(descriptor);
    } else if (errno != EAGAIN && errno != EINTR) {
      int e = errno;
      std::cerr << "SynchroPacketsReceiver::ReceiverThread:recv():fd:[" << descriptor << "] returned error - " << e
                << " - " << strerror(e) << std::endl;
      // A refusal (ICMP port unreachable: the camera's sync port not open yet,
      // or a reply lost on the way) passes; the next request may be answered.
      if (e != ECONNREFUSED) Forget(descriptor);
      m_Observer->OnDescriptorError(descriptor, e);
    }
    return;
  }
}
