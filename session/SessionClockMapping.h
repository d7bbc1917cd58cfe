#pragma once
// The session's mapping from the source's clock to the host clock: clock-sync
// samples with short round trips, chosen by an adaptive barrier, feed a linear fit
// that answers the host time of any source time.
#include <QString>

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "base/LinearCorrectionModel.h"
#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "session/DelayRecord.h"

// The fit's parameters, copied for one mapping.
struct SClockMappingParams {
  int64_t x0 = 0;
  int64_t y0 = 0;
  long double k = 0;
  long double b = 0;
  int64_t origin = 0;  // host ns of session tick 0

  // Host tick of source tick `t`; false when it does not fit 64 bits.
  bool HostTick(int64_t t, int64_t& y) const;
  // Host nanoseconds of host tick `y`; false when they do not fit 64 bits.
  bool TickToNs(int64_t y, int64_t& ns) const;
};

class CSessionClockMapping {
 public:
  struct SSyncPoint {
    uint32_t level;
    int64_t sourceTime;  // ticks
    int64_t hostTime;    // ticks, middle of request and reply
  };

  explicit CSessionClockMapping(int64_t originNs);

  // Back to no fit at level 1; the overall counters and statistics stay.
  void Reset() EXCLUDES(m_Mutex);
  // One sample (camera ticks, host ns of request and reply); returns the
  // synchronisation text.
  QString AddSample(uint64_t cameraTime, uint64_t requestNs, uint64_t replyNs, uint64_t nowNs) EXCLUDES(m_Mutex);
  // The fit's parameters and the audio tolerance; false while there is no fit.
  bool GetParams(SClockMappingParams& params, uint32_t& tolerance) const EXCLUDES(m_Mutex);
  // The audio format's sample ticks and initial tolerance (samples).
  void SetAudioFormat(uint32_t sampleTicks, uint32_t tolerance) EXCLUDES(m_Mutex);
  // Counters and delay records back to zero.
  void ResetStatistics() EXCLUDES(m_Mutex);

  // Nanoseconds since the origin to the nearest tick.
  static int64_t NsToTicks(int64_t nsSinceOrigin);
  static int64_t Barrier(uint32_t level) { return int64_t(12000000) >> level; }

 private:
  void ResetLocked() REQUIRES(m_Mutex);
  void Feed(int64_t x, int64_t y) REQUIRES(m_Mutex);
  void BadSample(int64_t rtt, int64_t c, int64_t h) REQUIRES(m_Mutex);
  void GoodSample(int64_t rtt, int64_t c, int64_t h) REQUIRES(m_Mutex);

  const int64_t m_Origin;
  mutable base::CMutex m_Mutex;
  int64_t m_PreviousSourceTime GUARDED_BY(m_Mutex) = 0;
  base::CLinearCorrectionModel m_Model GUARDED_BY(m_Mutex);
  uint32_t m_Level GUARDED_BY(m_Mutex) = 1;
  int64_t m_LastGoodTime GUARDED_BY(m_Mutex) = 0;
  int64_t m_LastCandidateTime GUARDED_BY(m_Mutex);
  int64_t m_WindowStart GUARDED_BY(m_Mutex) = 0;
  std::vector<SSyncPoint> m_Candidates GUARDED_BY(m_Mutex);
  uint32_t m_CandidateLevel GUARDED_BY(m_Mutex) = 4;
  std::deque<SSyncPoint> m_Pending GUARDED_BY(m_Mutex);
  uint32_t m_HighestPendingLevel GUARDED_BY(m_Mutex) = 0;
  uint64_t m_TimescaleResets GUARDED_BY(m_Mutex) = 0;
  uint64_t m_Total GUARDED_BY(m_Mutex) = 0;
  uint64_t m_Passed GUARDED_BY(m_Mutex) = 0;
  uint64_t m_Discarded GUARDED_BY(m_Mutex) = 0;
  uint64_t m_TotalSince GUARDED_BY(m_Mutex) = 0;
  uint64_t m_PassedSince GUARDED_BY(m_Mutex) = 0;
  uint64_t m_DiscardedSince GUARDED_BY(m_Mutex) = 0;
  // Written by the read thread, cleared by the main thread: under the mutex too.
  SDelayRecord m_RoundTrip GUARDED_BY(m_Mutex);
  SDelayRecord m_SyncError GUARDED_BY(m_Mutex);
  // Audio samples of the current format: 0 until the first media format, and
  // then the tolerance keeps its initial value.
  uint32_t m_SampleTicks GUARDED_BY(m_Mutex) = 0;
  uint32_t m_Tolerance GUARDED_BY(m_Mutex) = 0;
};
