/*
 * Keeps a linear fit of the host-minus-source tick offset from clock-sync replies, under one mutex
 * shared by the transport callbacks and the readers. Each reply becomes one sample at the midpoint
 * of its request and reply, in 960 kHz ticks from the origin, and a sample the model throws on
 * restarts the fit from that sample. Fit copies the model's state out under the lock, and HostNsAt
 * evaluates that copy and converts the result back to nanoseconds.
 */
#include "tests/probe/ProbeClock.h"

#include <algorithm>
#include <cmath>

namespace probe {

CProbeClock::CProbeClock(uint64_t originNs) : m_OriginNs(originNs) {
  // The stream session's configuration of its model.
  m_Model.m_MaxSectionSize = 268435456;
  m_Model.m_StableCount = 64;
  m_Model.m_MatureCount = 1024;
  m_Model.m_MaxOutliers = 8;
  m_Model.m_OutlierLimit = 14745600.0L;
}

void CProbeClock::onSynchroInputError(uint16_t, int32_t error) {
  base::CLockGuard lock(m_Mutex);
  m_LastError = error;
}

void CProbeClock::onSynchroInputDisconnected(uint16_t) {
  base::CLockGuard lock(m_Mutex);
  m_Model.Clear();
}

void CProbeClock::onSynchroPacketReady(uint16_t, uint64_t cameraTime, const uint64_t& requestTime,
                                       const uint64_t& replyTime) {
  const int64_t rtt = static_cast<int64_t>(replyTime - requestTime);
  // Midpoint of the exchange in host ticks since the origin, nearest tick.
  const int64_t host = ((static_cast<int64_t>(requestTime - m_OriginNs) + rtt / 2) * 3 + 1562) / 3125;
  const int64_t x = static_cast<int64_t>(cameraTime);
  base::CLockGuard lock(m_Mutex);
  ++m_Samples;
  m_MaxRoundTripNs = std::max(m_MaxRoundTripNs, rtt);
  try {
    m_Model.AddSample(x, host - x);
  } catch (const std::exception&) {
    // The data left the line: start over from this point.
    m_Model.Clear();
    ++m_Resets;
    m_Model.Reset(x, host - x);
  }
}

std::optional<SClockFit> CProbeClock::Fit() const {
  base::CLockGuard lock(m_Mutex);
  if (m_Model.IsEmpty()) return std::nullopt;
  return SClockFit{m_Model.m_MainModel.Sum1, m_Model.m_MainModel.X0, m_Model.m_MainModel.Y0, m_Model.m_Slope,
                   m_Model.m_Intercept, m_Model.m_Variance, m_Samples, m_Resets, m_MaxRoundTripNs};
}

std::optional<uint64_t> CProbeClock::HostNsAt(int64_t sourceTicks) const {
  auto fit = Fit();
  if (!fit) return std::nullopt;
  const int64_t f = static_cast<int64_t>(std::floor(fit->intercept + 0.5L + (sourceTicks - fit->x0) * fit->slope));
  const int64_t hostTicks = sourceTicks + fit->y0 + f;
  // Inverse of the tick conversion in onSynchroPacketReady: 960 host ticks give (3,000,000 + 1) /
  // 3 = 1,000,000 ns, then the origin is added back.
  return static_cast<uint64_t>((hostTicks * 3125 + 1) / 3 + static_cast<int64_t>(m_OriginNs));
}

uint64_t CProbeClock::Samples() const {
  base::CLockGuard lock(m_Mutex);
  return m_Samples;
}

int32_t CProbeClock::LastError() const {
  base::CLockGuard lock(m_Mutex);
  return m_LastError;
}

}  // namespace probe
