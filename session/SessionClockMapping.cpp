/*
 * Turns clock-sync samples into a fit of host ticks against source ticks, at 960000 ticks a
 * second. AddSample converts the request and reply times to ticks and sends the sample to
 * GoodSample or BadSample by the current level's round-trip barrier. Both feed the model through
 * Feed and move the level: up after eight seconds of samples under the next barrier, down after
 * four seconds without a good one. All state sits under one mutex. AddSample copies what its text
 * needs and formats it after unlocking, and GetParams copies the fit for HostTick and TickToNs.
 */
#include "session/SessionClockMapping.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/FmtTxt.h"
#include "base/WLogManager.h"
#include "session/FixedText.h"

namespace {

__extension__ typedef __int128 Wide;

constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
// Levels run from 0 to 4, and Barrier gives them 12, 6, 3, 1.5 and 0.75 ms.
constexpr uint32_t kTopLevel = 4;
constexpr int64_t kFallbackTicks = 3840000;     // 4 s
constexpr int64_t kCandidatePauseTicks = 320000;  // a third of a second
constexpr int64_t kPromotionTicks = 7680000;    // 8 s
// Round trips above 12 ms, the level-0 barrier, are dropped outright in BadSample.
constexpr int64_t kDiscardNs = 12000000;

bool Fits(Wide v) { return v >= kMin64 && v <= kMax64; }

// floor(b + 0.5 + (t - x0) * k) of the fit, false when it leaves 64 bits.
bool Correction(const SClockMappingParams& p, int64_t t, int64_t& f) {
  const long double v = std::floor(p.b + 0.5L + ((long double)t - (long double)p.x0) * p.k);
  // The negated test also rejects NaN; 9.2e18 stays just inside the int64 range.
  if (!(v >= -9.2e18L && v <= 9.2e18L)) return false;
  f = int64_t(v);
  return true;
}

}  // namespace

bool SClockMappingParams::HostTick(int64_t t, int64_t& y) const {
  int64_t f = 0;
  if (!Correction(*this, t, f)) return false;
  // Summed in 128 bits, so Fits sees the true sum and not a wrapped one.
  const Wide v = Wide(t) + y0 + f;
  if (!Fits(v)) return false;
  y = int64_t(v);
  return true;
}

bool SClockMappingParams::TickToNs(int64_t y, int64_t& ns) const {
  // Ticks to ns is times 3125/3, rounded: tick 960 gives (3000000 + 1) / 3 = 1000000 ns, and tick
  // 1 gives 1042.
  const Wide v = (Wide(y) * 3125 + 1) / 3 + origin;
  if (!Fits(v)) return false;
  ns = int64_t(v);
  return true;
}

// With kMin64 as the last candidate time, the first candidate always opens a new window.
CSessionClockMapping::CSessionClockMapping(int64_t originNs) : m_Origin(originNs), m_LastCandidateTime(kMin64) {
  base::CLockGuard lock(m_Mutex);
  m_Model.m_MaxSectionSize = 268435456;
  m_Model.m_StableCount = 64;
  m_Model.m_MatureCount = 1024;
  m_Model.m_MaxOutliers = 8;
  m_Model.m_OutlierLimit = 14745600.0L;
}

int64_t CSessionClockMapping::NsToTicks(int64_t nsSinceOrigin) {
  // Nanoseconds times 3/3125, plus about half the divisor to round: 1000000 ns gives 3001562 /
  // 3125 = 960. Results out of range saturate.
  const Wide v = (Wide(nsSinceOrigin) * 3 + 1562) / 3125;
  return Fits(v) ? int64_t(v) : (v < 0 ? kMin64 : kMax64);
}

void CSessionClockMapping::Reset() {
  base::CLockGuard lock(m_Mutex);
  ResetLocked();
}

void CSessionClockMapping::ResetLocked() {
  m_PreviousSourceTime = 0;
  m_Model.Clear();
  ++m_TimescaleResets;
  m_Level = 1;
  m_LastGoodTime = 0;
  m_LastCandidateTime = kMin64;
  m_WindowStart = 0;
  m_Candidates.clear();
  m_Pending.clear();
  m_CandidateLevel = kTopLevel;
  m_HighestPendingLevel = 0;
  m_TotalSince = 0;
  m_PassedSince = 0;
  m_DiscardedSince = 0;
}

void CSessionClockMapping::Feed(int64_t x, int64_t y) {
  // The model fits the offset, host minus source, against source time; the subtraction goes
  // through uint64 so that it wraps and does not overflow.
  const int64_t d = int64_t(uint64_t(y) - uint64_t(x));
  try {
    m_Model.AddSample(x, d);
  } catch (...) {
    // The points no longer fit one line: start over from this one.
    m_Model.Clear();
    // This restart counts as a timescale reset, as promotion and Reset do.
    ++m_TimescaleResets;
    m_Model.Reset(x, d);
  }
}

void CSessionClockMapping::BadSample(int64_t rtt, int64_t c, int64_t h) {
  ++m_TotalSince;
  if (rtt > kDiscardNs) {
    ++m_Discarded;
    ++m_DiscardedSince;
  } else {
    uint32_t level = 0;
    // Finds the highest level below the current one whose barrier the round trip meets; level 0
    // always matches, since rtt is at most 12 ms here. At level 3 (1.5 ms), a 4 ms round trip
    // fails 3 ms and lands at level 1 (6 ms).
    for (uint32_t l = m_Level; l-- > 0;) {
      if (rtt <= Barrier(l)) {
        level = l;
        break;
      }
    }
    m_Pending.push_back({level, c, h});
    m_HighestPendingLevel = std::max(m_HighestPendingLevel, level);
  }
  // Four seconds without a good sample: fall back to the best level the
  // pending samples reached, feeding them.
  while (!m_Pending.empty() && Wide(h) > Wide(m_LastGoodTime) + kFallbackTicks) {
    // The since-barrier counters restart, with the pending samples as the new total.
    m_TotalSince = m_Pending.size();
    m_PassedSince = 0;
    m_DiscardedSince = 0;
    uint64_t skipped = 0;
    size_t lastFed = 0;
    for (size_t i = 0; i < m_Pending.size(); ++i) {
      const SSyncPoint& p = m_Pending[i];
      // Lower-level samples before a fed one count as discarded; those after the last fed one stay
      // pending.
      if (p.level < m_HighestPendingLevel) {
        ++skipped;
        continue;
      }
      Feed(p.sourceTime, p.hostTime);
      ++m_Passed;
      ++m_PassedSince;
      m_Discarded += skipped;
      m_DiscardedSince += skipped;
      skipped = 0;
      lastFed = i;
    }
    m_WindowStart = h;
    m_Candidates.clear();
    m_CandidateLevel = kTopLevel;
    m_LastCandidateTime = m_LastGoodTime;
    // The level can drop as far as 0, the 12 ms barrier.
    m_Level = m_HighestPendingLevel;
    // The last fed sample becomes the good time. If it is still over four seconds behind h, the
    // loop runs again on what is left.
    m_LastGoodTime = m_Pending[lastFed].hostTime;
    m_Pending.erase(m_Pending.begin(), m_Pending.begin() + ptrdiff_t(lastFed + 1));
    m_HighestPendingLevel = 0;
    for (const SSyncPoint& p : m_Pending) m_HighestPendingLevel = std::max(m_HighestPendingLevel, p.level);
  }
}

void CSessionClockMapping::GoodSample(int64_t rtt, int64_t c, int64_t h) {
  m_LastGoodTime = h;
  // A good sample turns every pending bad one into a discarded one.
  m_Discarded += m_Pending.size();
  m_DiscardedSince += m_Pending.size();
  m_Pending.clear();
  m_HighestPendingLevel = 0;
  if (m_Level < kTopLevel && rtt <= Barrier(m_Level + 1)) {
    // A gap of over a third of a second since the last candidate restarts the window, so promotion
    // needs eight seconds of candidates with no such gap. The 128-bit sum cannot overflow.
    if (Wide(h) > Wide(m_LastCandidateTime) + kCandidatePauseTicks) {
      m_WindowStart = h;
      m_Candidates.clear();
      m_CandidateLevel = kTopLevel;
    } else if (Wide(h) > Wide(m_WindowStart) + kPromotionTicks) {
      // Eight seconds of samples under the next barrier: move up to the level
      // they all reached and rebuild the fit from them.
      ++m_TimescaleResets;
      // The candidate level is the lowest level that every candidate in the window met, and it is
      // at least m_Level + 1.
      m_Level = m_CandidateLevel;
      m_TotalSince = m_PassedSince = m_Candidates.size();
      m_DiscardedSince = 0;
      m_Model.Clear();
      m_CandidateLevel = kTopLevel;
      m_LastCandidateTime = kMin64;
      std::vector<SSyncPoint> kept;
      // All candidates rebuild the fit. Those above the new level form the next window, which
      // restarts at h wherever two of them are more than a third of a second apart.
      for (const SSyncPoint& p : m_Candidates) {
        Feed(p.sourceTime, p.hostTime);
        if (p.level <= m_Level) continue;
        if (Wide(p.hostTime) > Wide(m_LastCandidateTime) + kCandidatePauseTicks) {
          m_WindowStart = h;
          kept.clear();
          m_CandidateLevel = kTopLevel;
        }
        kept.push_back(p);
        m_LastCandidateTime = p.hostTime;
      }
      m_Candidates.swap(kept);
    }
    // Checked again because promotion may have raised the level, even to the top.
    if (m_Level < kTopLevel && rtt <= Barrier(m_Level + 1)) {
      uint32_t level = m_Level + 1;
      // The candidate's level is the highest whose barrier its round trip meets, and at least
      // m_Level + 1: at level 1, a 1 ms round trip fails 0.75 ms and is level 3.
      for (uint32_t l = kTopLevel; l > m_Level + 1; --l) {
        if (rtt <= Barrier(l)) {
          level = l;
          break;
        }
      }
      m_Candidates.push_back({level, c, h});
      m_CandidateLevel = std::min(m_CandidateLevel, level);
      m_LastCandidateTime = h;
    }
  }
  // Every good sample feeds the fit, whether or not it is a candidate.
  Feed(c, h);
  // Before the first media format the sample ticks are unknown: the tolerance
  // keeps its value.
  if (m_Model.IsMature() && m_SampleTicks != 0) {
    // The tolerance in samples is the fit's spread over ticks per sample: a sigma of 960 ticks (1
    // ms) at 20 ticks per sample gives 48. It saturates at the uint32 maximum.
    const long double t = std::ceil(std::sqrt(m_Model.m_Variance) / m_SampleTicks);
    m_Tolerance = t < 4294967295.0L ? uint32_t(t) : 4294967295u;
  }
  ++m_Passed;
  ++m_TotalSince;
  ++m_PassedSince;
}

QString CSessionClockMapping::AddSample(uint64_t cameraTime, uint64_t requestNs, uint64_t replyNs, uint64_t nowNs) {
  const int64_t rtt = int64_t(replyNs - requestNs);
  const int64_t c = int64_t(cameraTime);
  // Host tick of the midpoint of request and reply: a request 1000000 ns after the origin with a 2
  // ms round trip gives 2000000 ns, which is tick 1920.
  const int64_t h = NsToTicks(int64_t(requestNs - uint64_t(m_Origin)) + rtt / 2);

  SClockMappingParams p;
  uint32_t n = 0;
  uint32_t level = 0;
  uint64_t resets = 0, total = 0, totalSince = 0, passed = 0, passedSince = 0, discarded = 0, discardedSince = 0;
  long double sigma = 0;
  SDelayRecord roundTrip, syncError;
  {
    base::CLockGuard lock(m_Mutex);
    // A source time that goes backwards drops the fit and starts again at level 1; the overall
    // counters stay.
    if (c < m_PreviousSourceTime) {
      const std::string line = FmtTxt("QStreamSession::onSynchroPacketReady: timestamp go backwards - current=%0%, "
                                       "previous=%1%")
                                    .Arg(c)
                                    .Arg(m_PreviousSourceTime)
                                    .Str();
      utils::CWLogManager::Write(0, line.data(), line.size());
      ResetLocked();
    }
    // A round trip equal to the barrier counts as good.
    if (rtt > Barrier(m_Level))
      BadSample(rtt, c, h);
    else
      GoodSample(rtt, c, h);
    ++m_Total;
    m_PreviousSourceTime = c;
    resets = m_TimescaleResets;
    // Without a fit n stays 0, which skips the sync error and selects the NONE line.
    if (!m_Model.IsEmpty()) {
      p.x0 = m_Model.m_MainModel.X0;
      p.y0 = m_Model.m_MainModel.Y0;
      p.k = m_Model.m_Slope;
      p.b = m_Model.m_Intercept;
      sigma = std::sqrt(m_Model.m_Variance);
      n = m_Model.m_MainModel.Sum1;
    }
    m_RoundTrip.Add(rtt);
    int64_t f = 0;
    // Sync error is the measured host tick minus the fit's prediction for c, in ticks.
    if (n != 0 && Correction(p, c, f)) {
      const Wide e = Wide(h) - (Wide(c) + p.y0 + f);
      if (Fits(e)) m_SyncError.Add(int64_t(e));
    }
    level = m_Level;
    total = m_Total;
    totalSince = m_TotalSince;
    passed = m_Passed;
    passedSince = m_PassedSince;
    discarded = m_Discarded;
    discardedSince = m_DiscardedSince;
    roundTrip = m_RoundTrip;
    syncError = m_SyncError;
  }

  // Ticks print as seconds when divided by 960000 and as ms when divided by 960; round trips in ns
  // print as ms times 1e-6.
  QString text = QStringLiteral(
                     "timestamp_sec=%1\nrequest_host_time_sec=%2\nnow_host_time_sec=%3\n\nround_trip_time_msec: min=%4, "
                     "max=%5, avg=%6, filter_barrier=%7\nsample points - overall (since barrier update): total=%8 (%9), "
                     "passed=%10 (%11), discarded=%12 (%13)\n\ntimescale_resets=%14\n\n")
                     .arg(Fixed((long double)c / 960000))
                     .arg(Fixed((long double)requestNs * 1e-9L))
                     .arg(Fixed((long double)nowNs * 1e-9L))
                     .arg(Fixed((long double)roundTrip.minimum * 1e-6L))
                     .arg(Fixed((long double)roundTrip.maximum * 1e-6L))
                     .arg(Fixed(roundTrip.Average() * 1e-6L))
                     .arg(Fixed((long double)Barrier(level) * 1e-6L, 2))
                     .arg(total)
                     .arg(totalSince)
                     .arg(passed)
                     .arg(passedSince)
                     .arg(discarded)
                     .arg(discardedSince)
                     .arg(resets);
  if (n != 0) {
    // Y0_sec is the fitted offset at source tick 0, y0 + b - x0 * k, in seconds.
    text += QStringLiteral("timescale: Y0_sec=%1, K-1=%2, dy_msec=%3, N=%4\nsync_error_msec: min=%5, max=%6, avg=%7")
                .arg(Fixed((p.y0 + p.b - (long double)p.x0 * p.k) / 960000))
                .arg(double(p.k), 0, 'e', 6)
                .arg(Fixed(sigma / 960))
                .arg(n)
                .arg(Fixed((long double)syncError.minimum / 960))
                .arg(Fixed((long double)syncError.maximum / 960))
                .arg(Fixed(syncError.Average() / 960));
  } else {
    text += QStringLiteral("timescale: NONE");
  }
  return text;
}

bool CSessionClockMapping::GetParams(SClockMappingParams& params, uint32_t& tolerance) const {
  base::CLockGuard lock(m_Mutex);
  if (m_Model.IsEmpty()) return false;
  params.x0 = m_Model.m_MainModel.X0;
  params.y0 = m_Model.m_MainModel.Y0;
  params.k = m_Model.m_Slope;
  params.b = m_Model.m_Intercept;
  // Only here is origin filled, which TickToNs needs; AddSample's own copy leaves it 0.
  params.origin = m_Origin;
  tolerance = m_Tolerance;
  return true;
}

void CSessionClockMapping::SetAudioFormat(uint32_t sampleTicks, uint32_t tolerance) {
  base::CLockGuard lock(m_Mutex);
  m_SampleTicks = sampleTicks;
  m_Tolerance = tolerance;
}

// The fit and the level stay; only the counters and delay records clear.
void CSessionClockMapping::ResetStatistics() {
  base::CLockGuard lock(m_Mutex);
  m_TimescaleResets = 0;
  m_Total = m_Passed = m_Discarded = 0;
  m_TotalSince = m_PassedSince = m_DiscardedSince = 0;
  m_RoundTrip.Reset();
  m_SyncError.Reset();
}
