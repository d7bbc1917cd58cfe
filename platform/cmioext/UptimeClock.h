#pragma once
// The uptime clock in nanoseconds, as the camera extension reads it. It counts on
// the host clock (mach_absolute_time): CLOCK_MONOTONIC here.
#include <time.h>

#include <cstdint>

#include "platform/MachTime.h"

constexpr clockid_t CLOCK_UPTIME_RAW = CLOCK_MONOTONIC;

inline uint64_t clock_gettime_nsec_np(clockid_t clock) {
  struct timespec ts;
  if (clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}
