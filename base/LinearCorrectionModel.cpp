/*
 * Fits a line to (x, y) samples online. Each CLinearModelInt64 keeps exact 128-bit sums of
 * deviations from its rounded mean, so points can be added and subtracted without rounding drift.
 * CLinearCorrectionModel routes each sample through m_AddDataPoint. Reset moves it to the unstable
 * state (flat mean fit) after one point, the stable state (line fit) follows at m_StableCount
 * points, and the mature state follows at m_MatureCount, where a ring of section fits lets the
 * oldest data be subtracted. Far-off points feed a candidate model, which replaces the fit while
 * unstable once it outnumbers it, and later raises CReset.
 */
#include "base/LinearCorrectionModel.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

#include "base/FmtTxt.h"
#include "base/WLogManager.h"

namespace {

__extension__ typedef unsigned __int128 UInt128;

// Sums wrap instead of overflowing: points from a hostile source must not be undefined
// behaviour. Ordinary data never come near the limits (the section ring sees to that).
Int128 Add(Int128 a, Int128 b) { return static_cast<Int128>(static_cast<UInt128>(a) + static_cast<UInt128>(b)); }
Int128 Sub(Int128 a, Int128 b) { return static_cast<Int128>(static_cast<UInt128>(a) - static_cast<UInt128>(b)); }
Int128 Mul(Int128 a, Int128 b) { return static_cast<Int128>(static_cast<UInt128>(a) * static_cast<UInt128>(b)); }

uint64_t HighWord(Int128 v) { return static_cast<uint64_t>(static_cast<UInt128>(v) >> 64); }

// The high word times 2^64 plus the low word taken unsigned: one rounding.
long double ToLD(Int128 v) {
  // The signed high word carries the sign, so -1 becomes -1·2^64 + (2^64 − 1).
  const int64_t high = static_cast<int64_t>(HighWord(v));
  const uint64_t low = static_cast<uint64_t>(v);
  return static_cast<long double>(high) * 0x1p64L + static_cast<long double>(low);
}

// The integer r with value - divisor * r in [-floor(divisor/2), ceil(divisor/2)).
Int128 RoundedQuotient(Int128 value, Int128 divisor, Int128 half, Int128 negativeBias) {
  // Division truncates toward zero; subtracting negativeBias for a negative value turns that into
  // the wanted rounding. Example with divisor 4, half 2 and bias 3: value 5 gives 7/4 = 1 with
  // remainder 1, and value −5 gives −6/4 = −1 with remainder −1, both in [−2, 2).
  return (value + half - (value < 0 ? negativeBias : 0)) / divisor;
}

[[maybe_unused]] bool RoundedMeanHolds(const CLinearModelInt64& m) {
  // Each deviation sum lies in the range that rounding the mean leaves, for example [−2, 2) with
  // four points.
  return m.SumX >= -int32_t(m.Sum1 / 2) && m.SumX < int32_t((m.Sum1 + 1) / 2) && m.SumY >= -int32_t(m.Sum1 / 2) &&
         m.SumY < int32_t((m.Sum1 + 1) / 2);
}

}  // namespace

void CLinearModelInt64::Start(int64_t x, int64_t y) {
  *this = CLinearModelInt64();
  X0 = x;
  Y0 = y;
  Sum1 = 1;
}

void CLinearModelInt64::AddDataPoint(int64_t x, int64_t y) {
  assert(Sum1 >= 1 && RoundedMeanHolds(*this));
  // These deviations are taken from the current centre; their squares go in before the centre
  // moves.
  const Int128 dx = Int128(x) - X0;
  const Int128 dy = Int128(y) - Y0;
  SumXX = Add(SumXX, Mul(dx, dx));
  SumXY = Add(SumXY, Mul(dx, dy));
  SumYY = Add(SumYY, Mul(dy, dy));
  const uint32_t n = Sum1;
  const uint32_t n1 = n + 1;
  const Int128 u = dx + SumX;
  const Int128 t = dy + SumY;
  const Int128 I = RoundedQuotient(u, n1, (n + 1) / 2, n);
  const Int128 J = RoundedQuotient(t, n1, (n + 1) / 2, n);
  X0 = static_cast<int64_t>(X0 + I);
  SumX = static_cast<int32_t>(u - Int128(n1) * I);
  Y0 = static_cast<int64_t>(Y0 + J);
  SumY = static_cast<int32_t>(t - Int128(n1) * J);
  SumXX = Sub(SumXX, Mul(I, u + SumX));
  SumXY = Sub(SumXY, Add(Mul(I, t), Mul(J, SumX)));
  SumYY = Sub(SumYY, Mul(J, t + SumY));
  Sum1 = n1;
}

void CLinearModelInt64::SubStartData(const CLinearModelInt64& model) {
  assert(RoundedMeanHolds(model));
  assert(RoundedMeanHolds(*this));
  assert(Sum1 > model.Sum1);
  // a is the count left. The removed points' x deviations about this centre sum to −c, so d is the
  // deviation sum of the points that remain. e and f then move the centre to their rounded mean.
  const Int128 a = Sum1 - model.Sum1;
  const Int128 ex = Int128(X0) - model.X0;
  const Int128 c = ex * model.Sum1 - model.SumX;
  const Int128 d = SumX + c;
  const Int128 e = RoundedQuotient(d, a, a / 2, a - 1);
  const Int128 ey = Int128(Y0) - model.Y0;
  const Int128 g = ey * model.Sum1 - model.SumY;
  const Int128 h = SumY + g;
  const Int128 f = RoundedQuotient(h, a, a / 2, a - 1);
  const Int128 K = d - a * e;
  const Int128 L = h - a * f;
  // Subtracts the removed points' squares, re-expressed about this centre, then shifts the origin
  // by e and f as AddDataPoint does.
  SumXX = Sub(SumXX, Add(Add(model.SumXX, Mul(ex, c - model.SumX)), Mul(e, d + K)));
  SumXY = Sub(SumXY, Add(Add(Sub(Add(model.SumXY, Mul(ey, c)), Mul(ex, model.SumY)), Mul(e, h)), Mul(f, K)));
  SumYY = Sub(SumYY, Add(Add(model.SumYY, Mul(ey, g - model.SumY)), Mul(f, h + L)));
  Sum1 = static_cast<uint32_t>(a);
  X0 = static_cast<int64_t>(X0 + e);
  SumX = static_cast<int32_t>(K);
  Y0 = static_cast<int64_t>(Y0 + f);
  SumY = static_cast<int32_t>(L);
}

namespace base {

void CLinearCorrectionModel::Reset(int64_t x0, int64_t y0) {
  m_CurrentSectionIndex = 0;
  m_CompleteSectionCount = 0;
  m_SectionSize = 0;
  m_Slope = 0;
  m_Intercept = 0;
  // A quarter of the limit makes 16 times the variance exceed the limit, so for the next sample
  // only the limit itself rejects a point.
  m_Variance = m_OutlierLimit * 0.25L;
  m_MainModel.Start(x0, y0);
  m_OutlierModel.Clear();
  m_Sections[0].Start(x0, y0);
  m_AddDataPoint = &CLinearCorrectionModel::AddDataPointWhileUnstable;
}

long double CLinearCorrectionModel::Residual2(int64_t x, int64_t y) const {
  // The residual of y from the current line, with both x and y measured from the main fit's
  // centre.
  const long double r = static_cast<long double>(Int128(y) - m_MainModel.Y0) - m_Intercept -
                        m_Slope * static_cast<long double>(Int128(x) - m_MainModel.X0);
  return r * r;
}

void CLinearCorrectionModel::UpdateMean() {
  const long double n = m_MainModel.Sum1;
  // Flat fit: the intercept is the mean deviation of y, and the variance is the mean square minus
  // the squared mean.
  m_Intercept = m_MainModel.SumY / n;
  m_Variance = ToLD(m_MainModel.SumYY) / n - m_Intercept * m_Intercept;
}

void CLinearCorrectionModel::UpdateLine(int64_t x, Int128 nSumXX, Int128 nSumXY) {
  const CLinearModelInt64& m = m_MainModel;
  const Int128 sx = m.SumX;
  const Int128 sy = m.SumY;
  // D is n times the centred sum of squares of x, and N is the same for the cross product, so N /
  // D is the least-squares slope.
  const Int128 D = Sub(nSumXX, sx * sx);
  // All x equal (a source whose clock stands still): there is no slope to fit.
  if (D == 0) {
    m_Slope = 0;
    UpdateMean();
    return;
  }
  const Int128 N = Sub(nSumXY, sx * sy);
  const long double d = ToLD(D);
  const long double n = m.Sum1;
  m_Slope = ToLD(N) / d;
  // The intercept lies at x = X0, from the normal equations; the variance is the mean squared
  // residual of the line.
  m_Intercept = ToLD(Sub(Mul(sy, m.SumXX), Mul(sx, m.SumXY))) / d;
  m_Variance = (ToLD(m.SumYY) - m.SumY * m_Intercept - ToLD(m.SumXY) * m_Slope) / n;
  // effect is twice the slope's contribution at the newest x. When the spread (at least 1)
  // outweighs its square, the slope is dropped for a flat mean. Example: slope 0.001 at 100 past
  // the centre gives 0.2², that is 0.04 < 1, so the slope is set to 0.
  const long double effect = 2 * m_Slope * static_cast<long double>(Int128(x) - m.X0);
  if (std::max(m_Variance, 1.0L) > effect * effect) {
    m_Slope = 0;
    UpdateMean();
  }
}

void CLinearCorrectionModel::AddFilteredPoint(int64_t x, int64_t y) {
  CLinearModelInt64& o = m_OutlierModel;
  if (o.IsEmpty()) {
    o.Start(x, y);
    m_OutlierCount = 0;
    return;
  }
  const long double n = o.Sum1;
  const long double m = o.SumY / n;
  const long double r = static_cast<long double>(Int128(y) - o.Y0) - m;
  const long double q = r * r;
  // A point too far even from the candidate is not added. After more than m_MaxOutliers such
  // points since the count was last reset, the candidate is dropped.
  if (q > m_OutlierLimit) {
    if (++m_OutlierCount > m_MaxOutliers) o.Clear();
    return;
  }
  const long double v = ToLD(o.SumYY) / n - m * m;
  // A point beyond four standard deviations of the candidate's own spread is counted but still
  // added. A point within one standard deviation resets the count.
  if (q > 16 * v) {
    if (++m_OutlierCount > m_MaxOutliers) {
      o.Clear();
      return;
    }
  } else if (q < v) {
    m_OutlierCount = 0;
  }
  o.AddDataPoint(x, y);
}

bool CLinearCorrectionModel::SwapIfOutliersWin() {
  // Only a candidate with more points takes over; the old main fit then becomes the candidate.
  if (m_OutlierModel.Sum1 <= m_MainModel.Sum1) return false;
  std::swap(m_MainModel, m_OutlierModel);
  UpdateMean();
  return true;
}

void CLinearCorrectionModel::AddDataPointWhileUnstable(int64_t x, int64_t y) {
  const long double r2 = Residual2(x, y);
  if (r2 > m_OutlierLimit) {
    AddFilteredPoint(x, y);
    SwapIfOutliersWin();
    return;
  }
  // A point beyond 16 variances feeds the candidate but, unless the candidate takes over, is still
  // added to the main fit. A close point clears the candidate.
  if (r2 > 16 * m_Variance) {
    AddFilteredPoint(x, y);
    if (SwapIfOutliersWin()) return;
  } else if (r2 < m_Variance) {
    m_OutlierModel.Clear();
  }
  assert(m_CurrentSectionIndex == 0 && m_CompleteSectionCount == 0);
  m_MainModel.AddDataPoint(x, y);
  UpdateMean();
  if (m_MainModel.Sum1 >= m_StableCount) m_AddDataPoint = &CLinearCorrectionModel::AddDataPointWhileStable;
}

bool CLinearCorrectionModel::FilterOutlier(int64_t x, int64_t y) {
  const long double r2 = Residual2(x, y);
  if (r2 > m_OutlierLimit) {
    AddFilteredPoint(x, y);
    // Once stable, the fit is never swapped: a candidate that grows past m_StableCount points
    // throws CReset instead.
    if (m_OutlierModel.Sum1 > m_StableCount) throw CReset();
    return false;
  }
  if (r2 > 16 * m_Variance) {
    AddFilteredPoint(x, y);
    if (m_OutlierModel.Sum1 > m_StableCount) throw CReset();
  } else if (r2 < m_Variance) {
    m_OutlierModel.Clear();
  }
  return true;
}

void CLinearCorrectionModel::AddDataPointWhileStable(int64_t x, int64_t y) {
  if (!FilterOutlier(x, y)) return;
  CLinearModelInt64& m = m_MainModel;
  m.AddDataPoint(x, y);
  UpdateLine(x, Mul(m.Sum1, m.SumXX), Mul(m.Sum1, m.SumXY));
  if (m.Sum1 < m_MatureCount) return;
  const long double n = m.Sum1;
  const long double E = n * ToLD(m.SumXX);
  const long double F = std::fabs(n * ToLD(m.SumXY));
  // For evenly spaced x, E grows about as the fourth power of the point count. So f estimates how
  // much the count may grow before E or F reaches 2^127, and 16 sections of f·n/16 points together
  // hold about that many. Example: E = 2^95 and n = 1000 give f = 256, and a section size of 16001
  // before the cap.
  long double f = std::sqrt(std::sqrt(0x1p127L / std::max(E, F)));
  // Points all at one x give E = F = 0 and so no bound from the sums: the section
  // size then falls to its configured upper bound.
  f = std::min(std::max(f, 1.0L), 4294967295.0L);
  const long double size = std::floor(f * n * 0.0625L) + 1;
  m_SectionSize = static_cast<uint32_t>(std::min(size, static_cast<long double>(m_MaxSectionSize)));
  assert(m_CurrentSectionIndex == 0 && m_CompleteSectionCount == 0);
  // The first section holds every point so far, so cutting it out later removes them all.
  m_Sections[0] = m;
  m_AddDataPoint = &CLinearCorrectionModel::AddDataPointWhileMature;
}

void CLinearCorrectionModel::CutOutSection(uint32_t slot, const char* format) {
  m_MainModel.SubStartData(m_Sections[slot]);
  // The model's address identifies it in the log line, which is written at level 0.
  const std::string text = FmtTxt(format).Arg(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this))).Str();
  utils::CWLogManager::Write(0, text.data(), text.size());
}

void CLinearCorrectionModel::AddDataPointWhileMature(int64_t x, int64_t y) {
  // The caller feeds increasing x; a point at or before the fit's centre (a source
  // clock that stands still or steps back) carries nothing for the fit and is dropped.
  if (x <= m_MainModel.X0) return;
  if (!FilterOutlier(x, y)) return;
  CLinearModelInt64& m = m_MainModel;
  m.AddDataPoint(x, y);

  const uint32_t k = m_CompleteSectionCount;
  CLinearModelInt64& current = m_Sections[m_CurrentSectionIndex];
  // A new section opens when the current one holds m_SectionSize points. It also opens when the
  // slope times the distance of x from the centre, scaled by 2^-59, passes half of the completed
  // sections plus one.
  if (m_Slope * 16 * 0x1p-63L * static_cast<long double>(Int128(x) - m.X0) > (k + 1) * 0.5L ||
      current.Sum1 >= m_SectionSize) {
    m_CurrentSectionIndex = (m_CurrentSectionIndex + 1) % s_SectionCount;
    m_CompleteSectionCount = k + 1;
    // When the ring is full, the slot about to be reused holds the oldest section, which is
    // subtracted first. Example: with 15 complete, the count reaches 16 and the cut brings it back
    // to 15.
    if (m_CompleteSectionCount == s_SectionCount) {
      CutOutSection(m_CurrentSectionIndex, "CLinearCorrectionModel(%0%): cutting out older data (no more storage)");
      m_CompleteSectionCount = s_SectionCount - 1;
    }
    // The new section starts with this point, which is also in the main fit.
    m_Sections[m_CurrentSectionIndex].Start(x, y);
  } else {
    current.AddDataPoint(x, y);
  }

  // Keep n * SumXX and n * SumXY inside 128 bits by dropping the oldest sections. Sums
  // that even the newest section cannot bring back in range come only from absurd
  // points; the model then asks its owner to restart it.
  const uint64_t topBits = HighWord(m.SumXY) >> 62;
  // Top bits 00 or 11 mean SumXY lies in [−2^126, 2^126); any other value throws at once.
  if (topBits != 0 && topBits != 3) throw CReset();
  for (;;) {
    const Int128 nSumXX = Mul(m.Sum1, m.SumXX);
    const Int128 nSumXY = Mul(m.Sum1, m.SumXY);
    // The products wrap. A negative n·SumXX, a negative SumYY, or n·SumXY whose top bits differ
    // from SumXY's shows that a wrap happened.
    if (nSumXX >= 0 && m.SumYY >= 0 && HighWord(nSumXY) >> 62 == topBits) {
      UpdateLine(x, nSumXX, nSumXY);
      return;
    }
    if (m_CompleteSectionCount == 0) throw CReset();
    // This is the oldest complete slot. With the current slot at 3 and 5 complete, (3 + 16 − 5) %
    // 16 = 14, followed by 15, 0, 1 and 2.
    CutOutSection((m_CurrentSectionIndex + s_SectionCount - m_CompleteSectionCount) % s_SectionCount,
                  "CLinearCorrectionModel(%0%): cutting out older data (arithmetic overflow)");
    --m_CompleteSectionCount;
  }
}

}  // namespace base
