/*
 * Converts host clock ticks to nanoseconds and back with the timebase ratio numer/denom, which the
 * constructor reads once.
 */
#include "base/MonotonicClock.h"

#include "platform/MachTime.h"

CMonotonicClock::CMonotonicClock() {
  mach_timebase_info_data_t info{};
  mach_timebase_info(&info);
  m_Numer = info.numer;
  m_Denom = info.denom;
}

uint64_t CMonotonicClock::NowNs() const { return mach_absolute_time() / m_Denom * m_Numer; }

int64_t CMonotonicClock::NsToTicks(int64_t ns) const {
  return ns / static_cast<int64_t>(m_Numer) * static_cast<int64_t>(m_Denom);
}
