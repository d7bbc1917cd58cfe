#pragma once
// The simulated camera a session streams from: control server (on the main
// thread), clock-sync responder under a known offset and drift, and ZVTP
// sender; with streams encoded at test time.
#include <cstdint>
#include <memory>

#include "tests/peer/CmrpResponder.h"
#include "tests/peer/EncodedStreams.h"
#include "tests/peer/ZvtpSender.h"
#include "tests/peer/cman_server.h"

class CSimulatedCamera {
 public:
  static constexpr int64_t kOffsetTicks = 123456789;
  static constexpr double kDriftPpm = 40;

  // `codec`: the transport's H.264 or H.265 code. Listening when made.
  explicit CSimulatedCamera(uint32_t codec);
  bool Listening() const { return m_Listening; }
  uint64_t TicksNow() const;
  // Host nanoseconds at which the camera's clock read `ticks`.
  int64_t HostNsAt(uint64_t ticks) const;

  peer::CCmrpResponder clock;
  std::unique_ptr<peer::CZvtpSender> zvtp;
  std::unique_ptr<peer::CCmanServer> control;

 private:
  bool m_Listening = false;
};
