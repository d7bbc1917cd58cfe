#pragma once
// Bytes per interval of media time stamps, for the session's video bit rate.
#include <cstdint>

class CBitRateCounter {
 public:
  // Time-stamp units per second.
  void SetPeriod(int64_t period) { m_Period = period; }
  void Update(int64_t timestamp, uint64_t bytes);
  void Reset();
  // Bits per second over the time stamps seen since the last reset; 0 without
  // samples or when they all carry one time stamp.
  int64_t GetBitRate() const;

 private:
  bool m_FirstSample = true;
  int64_t m_FirstTimestamp = 0;
  int64_t m_LatestTimestamp = 0;
  uint64_t m_ByteTotal = 0;
  int64_t m_Period = 1000;
  uint32_t m_SampleCount = 0;
};
