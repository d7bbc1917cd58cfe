#include "tests/session/SessionCamera.h"

#include <cmath>
#include <map>

const SEncodedStreams& EncodedStreams(const std::string& encoder, int width, int height, int count) {
  static std::map<std::string, SEncodedStreams> cache;
  const std::string key = encoder + std::to_string(width) + "x" + std::to_string(height) + "/" + std::to_string(count);
  auto it = cache.find(key);
  if (it == cache.end()) {
    SEncodedStreams e;
    e.video = testing_media::Encode(encoder, width, height, count, {}, false, 0);
    e.audio = testing_media::EncodeAacTone(48000, 2, 1000.0, {0.5, 0.5}, 64);
    it = cache.emplace(key, std::move(e)).first;
  }
  return it->second;
}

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
  return int64_t(std::llround((double(ticks) - double(kOffsetTicks)) / (0.00096 * (1 + kDriftPpm / 1e6))));
}
