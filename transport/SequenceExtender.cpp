/*
 * Maps a narrow wrapping counter onto 64 bits by picking the candidate nearest the highest value
 * seen.
 */
#include "transport/SequenceExtender.h"

#include <initializer_list>

uint64_t CSequenceExtender::Widen(uint64_t raw, unsigned width, bool* newer) const {
  const uint64_t m = WidthMask(width);
  const uint64_t h = m_Highest;
  *newer = false;
  if (!m_Seeded) {
    *newer = true;
    return raw & m;
  }
  if (m == ~uint64_t(0)) {
    *newer = raw > h;
    return raw;
  }
  raw &= m;
  const uint64_t span = m + 1;
  const uint64_t base = h & ~m;
  const uint64_t c0 = base | raw;
  const uint64_t c1 = (base + span) | raw;
  const uint64_t c2 = h <= m ? c1 : ((base - span) | raw);
  const uint64_t half = span / 2;
  const uint64_t lo = h < half ? 0 : h - half;
  const uint64_t hi = h + half;
  // The candidates lie in the highest value's span, the next span and the previous one. A
  // candidate within half a span above is newer; one within half a span below is older. Example,
  // one byte with highest 250 and raw 3: 3 is out of range, while 259 lies in [250, 378] and is
  // newer.
  for (uint64_t c : {c0, c1, c2}) {
    if (c >= h && c <= hi) {
      *newer = true;
      return c;
    }
    if (c >= lo && c < h) return c;
  }
  return raw;
}

uint64_t CSequenceExtender::Extend(uint64_t raw, unsigned width) {
  bool newer = false;
  const uint64_t value = Widen(raw, width, &newer);
  if (newer) Set(value);
  return value;
}

uint64_t CSequenceExtender::Peek(uint64_t raw, unsigned width) const {
  bool newer = false;
  return Widen(raw, width, &newer);
}

void CSequenceExtender::Set(uint64_t value) {
  m_Highest = value;
  m_Seeded = true;
}
