/*
 * Builds the simulated camera: a clock responder under the fixed offset and drift, one ZVTP
 * sender, and a control server that points at both their ports.
 */
#include "tests/session/SessionCamera.h"

#include <cmath>

CSimulatedCamera::CSimulatedCamera(uint32_t codec) {
  clock.SetClock(kOffsetTicks, kDriftPpm);
  peer::SZvtpConfig z;
  z.codec = codec;
  z.audioSessionId = z.videoSessionId;  // one media session for both streams
  zvtp = std::make_unique<peer::CZvtpSender>(z);
  peer::SCmanPeerConfig c;
  c.sync_camera_port = clock.Port();
  c.zvtp_pgm_port = zvtp->Port();
  control = std::make_unique<peer::CCmanServer>(c);
  m_Listening = control->Listen();
}

uint64_t CSimulatedCamera::TicksNow() const { return clock.CameraTicksAt(peer::HostNowNs()); }

int64_t CSimulatedCamera::HostNsAt(uint64_t ticks) const {
  // Ticks past kOffsetTicks, divided by 0.00096 ticks per nanosecond raised by kDriftPpm.
  return int64_t(std::llround((double(ticks) - double(kOffsetTicks)) / (0.00096 * (1 + kDriftPpm / 1e6))));
}
