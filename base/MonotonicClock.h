#pragma once
// The host's monotonic clock in nanoseconds, over the host timebase read once.
#include <cstdint>

class CMonotonicClock {
 public:
  CMonotonicClock();
  uint64_t NowNs() const;
  // Host nanoseconds to host clock ticks, for calls that take host time in ticks.
  int64_t NsToTicks(int64_t ns) const;

 private:
  uint32_t m_Numer;
  uint64_t m_Denom;
};
