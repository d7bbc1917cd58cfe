#include "session/BitRateCounter.h"

#include <cmath>

void CBitRateCounter::Update(int64_t timestamp, uint64_t bytes) {
  if (m_FirstSample) {
    m_FirstTimestamp = timestamp;
    m_FirstSample = false;
  }
  if (m_LatestTimestamp < timestamp) m_LatestTimestamp = timestamp;
  m_ByteTotal += bytes;
  ++m_SampleCount;
}

void CBitRateCounter::Reset() {
  m_FirstSample = true;
  m_SampleCount = 0;
  m_LatestTimestamp = 0;
  m_ByteTotal = 0;
}

int64_t CBitRateCounter::GetBitRate() const {
  if (m_SampleCount == 0) return 0;
  const double seconds = (double(m_LatestTimestamp) - double(m_FirstTimestamp)) / double(m_Period);
  const double rate = double(m_ByteTotal) * 8 / seconds;
  // One time stamp (or a span that is no span) has no rate; converting inf or
  // NaN to an integer is undefined.
  if (!std::isfinite(rate) || std::fabs(rate) >= 9.2e18) return 0;
  return int64_t(rate);
}
