/*
 * Provides the Mach time calls over CLOCK_MONOTONIC. Absolute time is in nanoseconds and the
 * timebase is 1/1, so ticks convert unchanged.
 */
#include "platform/MachTime.h"

#include <time.h>

uint64_t mach_absolute_time() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

kern_return_t mach_timebase_info(mach_timebase_info_t info) {
  info->numer = 1;
  info->denom = 1;
  return KERN_SUCCESS;
}
