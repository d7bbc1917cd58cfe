#pragma once
// The placeholder animation's clock: 29.97 ticks a second counted from the
// thread's start, each deadline computed from the start so no error accumulates.
#include <cstdint>

constexpr int64_t kAnimationTickNs = 33366666;  // one period, rounded down

// Nanoseconds from the start to the deadline of tick k.
constexpr int64_t AnimationTickDeadlineNs(uint64_t k) { return int64_t(k * 100100000 / 3); }

// The tick after `last` that is still on time `elapsedNs` after the start: late
// ticks are skipped, never caught up.
inline uint64_t NextAnimationTick(uint64_t last, int64_t elapsedNs) {
  uint64_t k = last + 1;
  while (AnimationTickDeadlineNs(k) < elapsedNs) ++k;
  return k;
}
