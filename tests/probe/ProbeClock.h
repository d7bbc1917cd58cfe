#pragma once
// The probe's clock-sync observer: feeds every sample our clock-sync transport
// accepts into a linear correction model configured as the stream session
// configures its own, and maps source times to host times through the fitted line.
//
// Time bases: source times are the camera's 960 kHz ticks; host ticks are 960 kHz
// ticks counted from the probe's host-time origin; the model fits
// d = host ticks - source ticks over source ticks.
#include <cstdint>
#include <mutex>
#include <optional>

#include "base/LinearCorrectionModel.h"
#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "transport/SynchroPacketsManagerObserver.h"

namespace probe {

struct SClockFit {
  uint32_t points;       // points of the main fit
  int64_t x0, y0;        // origin of the fit
  long double slope, intercept, variance;
  uint64_t samples;      // samples fed, resets included
  uint64_t resets;       // restarts of the fit
  int64_t maxRoundTripNs;  // largest round trip among the samples fed
};

class CProbeClock : public SynchroPacketsManagerObserver {
 public:
  explicit CProbeClock(uint64_t originNs);
  virtual ~CProbeClock() = default;

  void onSynchroInputError(uint16_t inputId, int32_t error) override;
  void onSynchroInputDisconnected(uint16_t inputId) override;
  void onSynchroPacketReady(uint16_t inputId, uint64_t cameraTime, const uint64_t& requestTime,
                            const uint64_t& replyTime) override;

  // The fit so far; empty before the first sample.
  std::optional<SClockFit> Fit() const;
  // Host nanoseconds at which the source's clock showed `sourceTicks`; empty
  // without a fit.
  std::optional<uint64_t> HostNsAt(int64_t sourceTicks) const;
  uint64_t Samples() const;
  int32_t LastError() const;

 private:
  const uint64_t m_OriginNs;
  mutable base::CMutex m_Mutex;
  base::CLinearCorrectionModel m_Model GUARDED_BY(m_Mutex);
  uint64_t m_Samples GUARDED_BY(m_Mutex) = 0;
  uint64_t m_Resets GUARDED_BY(m_Mutex) = 0;
  int64_t m_MaxRoundTripNs GUARDED_BY(m_Mutex) = 0;
  int32_t m_LastError GUARDED_BY(m_Mutex) = 0;
};

}  // namespace probe
