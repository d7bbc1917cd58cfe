#pragma once
// Arrival times of one media session's frame heads against their time stamps:
// tells the output pass by which time stamp a frame is overdue.
#include <cstdint>
#include <cstddef>
#include <deque>

#include "transport/SequenceExtender.h"

class CStreamClockWindow {
 public:
  CStreamClockWindow(uint32_t clockRate, int32_t sessionId) : m_ClockRate(clockRate), m_SessionId(sessionId) {}

  void AddSample(uint64_t timestamp, int64_t arrivalNs);
  // Time stamp below which a frame has waited longer than `budgetMs`; -1 with no samples.
  int64_t DeadlineTimestamp(int64_t nowNs, int64_t budgetMs) const;

  int32_t SessionId() const { return m_SessionId; }
  // Time stamps of the session widen against its last one.
  CSequenceExtender& Timestamps() { return m_Timestamps; }

  static constexpr size_t kMaxSamples = 1024;

 private:
  struct Sample {
    int64_t streamMs;
    int64_t arrivalMs;
  };

  int64_t m_FirstArrivalNs = 0;
  uint64_t m_FirstTimestamp = 0;
  std::deque<Sample> m_Samples;
  uint32_t m_ClockRate;
  // Sums wrap rather than overflow on hostile time stamps.
  uint64_t m_SumStreamMs = 0;
  uint64_t m_SumArrivalMs = 0;
  CSequenceExtender m_Timestamps;
  int32_t m_SessionId;
};
