#pragma once
// Host clock as the rest of the system reads it. One clock for every process of
// the system: CLOCK_MONOTONIC in nanoseconds, so the timebase is 1/1.
#include <cstdint>

struct mach_timebase_info_data_t {
  uint32_t numer;
  uint32_t denom;
};
using mach_timebase_info_t = mach_timebase_info_data_t*;
using kern_return_t = int;
constexpr kern_return_t KERN_SUCCESS = 0;

uint64_t mach_absolute_time();
kern_return_t mach_timebase_info(mach_timebase_info_t info);
