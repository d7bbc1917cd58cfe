#pragma once
// Minimum, maximum and average of a series of delays (nanoseconds or ticks).
#include <cstdint>
#include <limits>

struct SDelayRecord {
  int64_t minimum = std::numeric_limits<int64_t>::max();
  int64_t maximum = std::numeric_limits<int64_t>::min();
  uint64_t count = 0;
  __extension__ __int128 sum = 0;

  void Add(int64_t value) {
    if (value < minimum) minimum = value;
    if (value > maximum) maximum = value;
    ++count;
    sum += value;
  }
  void Reset() { *this = SDelayRecord(); }
  long double Average() const { return (long double)sum / (long double)count; }
};
