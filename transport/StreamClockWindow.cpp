/*
 * Keeps a sliding window of stream time against arrival time, both in milliseconds from the first
 * sample, with running sums for their averages.
 */
#include "transport/StreamClockWindow.h"

namespace {
// Signed results computed modulo 2^64: hostile time stamps may wrap but never
// invoke undefined behaviour.
int64_t Wrap(__int128 value) { return static_cast<int64_t>(static_cast<uint64_t>(value)); }
}  // namespace

void CStreamClockWindow::AddSample(uint64_t timestamp, int64_t arrivalNs) {
  m_Timestamps.Set(timestamp);
  // The first sample fixes the origins that every later sample is measured from.
  if (m_Samples.empty()) {
    m_FirstTimestamp = timestamp;
    m_FirstArrivalNs = arrivalNs;
  }
  if (m_Samples.size() == kMaxSamples) {
    m_SumStreamMs -= static_cast<uint64_t>(m_Samples.front().streamMs);
    m_SumArrivalMs -= static_cast<uint64_t>(m_Samples.front().arrivalMs);
    m_Samples.pop_front();
  }
  const int64_t elapsedTicks = static_cast<int64_t>(timestamp - m_FirstTimestamp);
  Sample sample;
  sample.streamMs = Wrap(__int128(elapsedTicks) * 1000 / m_ClockRate);
  sample.arrivalMs = Wrap((__int128(arrivalNs) - m_FirstArrivalNs) / 1000000);
  m_SumStreamMs += static_cast<uint64_t>(sample.streamMs);
  m_SumArrivalMs += static_cast<uint64_t>(sample.arrivalMs);
  m_Samples.push_back(sample);
}

int64_t CStreamClockWindow::DeadlineTimestamp(int64_t nowNs, int64_t budgetMs) const {
  if (m_Samples.empty()) return -1;
  const auto average = [this](uint64_t sum) {
    const int64_t s = static_cast<int64_t>(sum);
    return m_Samples.size() == kMaxSamples ? s >> 10 : s / static_cast<int64_t>(m_Samples.size());
  };
  const int64_t waitedMs = Wrap((__int128(nowNs) - m_FirstArrivalNs - __int128(budgetMs) * 1000000) / 1000000);
  const int64_t streamMs = Wrap(__int128(waitedMs) - average(m_SumArrivalMs) + average(m_SumStreamMs));
  // Maps the arrival time less the budget onto stream time using the average offset between the
  // two. Example at 90000 ticks per second: equal averages, 1500 ms since the first arrival and a
  // 200 ms budget give streamMs 1300, so the result is the first timestamp plus 117000.
  return Wrap(__int128(static_cast<int64_t>(m_FirstTimestamp)) + __int128(m_ClockRate) * streamMs / 1000);
}
