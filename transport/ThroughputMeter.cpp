/*
 * Counts bytes and the whole seconds of active time between Start and Stop. The rate is total bits
 * over total seconds, and it stays 0 until one full second has been folded in.
 */
#include "transport/ThroughputMeter.h"

namespace {
constexpr int64_t kNsPerSecond = 1000000000;
}

void CThroughputMeter::AddBytes(uint64_t bytes) {
  base::CLockGuard lock(m_Mutex);
  m_Bytes += bytes;
}

void CThroughputMeter::Start(int64_t nowNs) {
  base::CLockGuard lock(m_Mutex);
  if (!m_Paused) return;
  m_StartNs = nowNs;
  m_Paused = false;
}

// The fraction of a second since the start is dropped.
void CThroughputMeter::FoldSeconds(int64_t nowNs) {
  m_Seconds += static_cast<uint64_t>((nowNs - m_StartNs) / kNsPerSecond);
  m_StartNs = nowNs;
}

void CThroughputMeter::Stop(int64_t nowNs) {
  base::CLockGuard lock(m_Mutex);
  if (m_Paused) return;
  FoldSeconds(nowNs);
  m_Paused = true;
}

uint64_t CThroughputMeter::GetKbitsPerSecond(int64_t nowNs) {
  base::CLockGuard lock(m_Mutex);
  if (!m_Paused) FoldSeconds(nowNs);
  // Example: 3,000,000 bytes over 12 s gives 24,000,000 / 12,000 = 2000 kbit/s.
  return m_Seconds == 0 ? 0 : m_Bytes * 8 / (m_Seconds * 1000);
}
