#pragma once
// Widens a wrapping counter of W bytes to 64 bits against the highest value seen.
// The first value seeds the highest one, so a stream may start anywhere in the
// counter's range and still wrap forward.
#include <cstdint>

class CSequenceExtender {
 public:
  // Widens `raw` (a W-byte value) and moves the highest value forward when it is newer.
  uint64_t Extend(uint64_t raw, unsigned width);
  // Widens `raw` without changing what has been seen.
  uint64_t Peek(uint64_t raw, unsigned width) const;
  // Makes `value` the last value seen, whether or not it is higher.
  void Set(uint64_t value);

  uint64_t Highest() const { return m_Highest; }
  bool Seeded() const { return m_Seeded; }

 private:
  uint64_t Widen(uint64_t raw, unsigned width, bool* newer) const;

  uint64_t m_Highest = 0;
  bool m_Seeded = false;
};

// 2^(8*W) - 1; all ones for 8 bytes or more.
inline uint64_t WidthMask(unsigned width) { return width >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * width)) - 1; }
