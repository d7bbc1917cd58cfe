#pragma once
// The probe's receiver observer: records every frame our ZVTP receiver delivers
// (as the camera's frame line plus its key flag and media session), the media
// format and the latest statistics, and optionally prints each frame line.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "tests/peer/ZvtpSender.h"
#include "transport/MediaReceiverObserver.h"
#include "transport/UDPReceiverConfig.h"

namespace probe {

struct SReceivedFrame {
  peer::EMediaKind kind;
  uint64_t timeStamp;
  bool key;
  uint32_t session;
  std::string line;  // peer::FrameLine of the payload
};

struct SMediaFormat {
  uint32_t codec, videoRateNumerator, videoRateDenominator, audioRateNumerator, audioRateDenominator;
  uint8_t channels;
};

// The receiver configuration the stream session builds from its latency.
SUDPReceiverConfig ReceiverConfigFor(int32_t latencyMs);

class CProbeFrames : public IMediaReceiverObserver {
 public:
  // Each frame line also goes to `out` when it is not null.
  explicit CProbeFrames(std::FILE* out = nullptr) : m_Out(out) {}
  virtual ~CProbeFrames() = default;

  void mediaReceiverOnConnect(uint32_t codec, uint32_t videoRateNumerator, uint32_t videoRateDenominator,
                              uint32_t audioRateNumerator, uint32_t audioRateDenominator, uint8_t channels) override;
  void mediaReceiverOnVideoPacket(const std::shared_ptr<CEncodedFrame>& frame, uint32_t mediaSessionId) override;
  void mediaReceiverOnAudioPacket(const std::shared_ptr<CEncodedFrame>& frame, uint32_t mediaSessionId) override;
  void mediaReceiverOnDidFailWithError(const std::string& message, int32_t code) override;
  void mediaReceiverOnStatistics(SUDPReceiverStatistics& statistics) override;

  std::vector<SReceivedFrame> Frames() const;
  std::vector<SReceivedFrame> Frames(peer::EMediaKind kind) const;
  size_t Count(peer::EMediaKind kind) const;
  std::optional<SMediaFormat> Format() const;
  std::vector<std::string> Errors() const;
  // Statistics calls so far and the latest record.
  size_t StatisticsCalls() const;
  SUDPReceiverStatistics LastStatistics() const;

  // Waits until `pred` holds over the recorded frames, or `timeout` passes.
  bool WaitFor(const std::function<bool(const CProbeFrames&)>& pred, std::chrono::milliseconds timeout) const;
  // Host time (steady) of the last frame delivered.
  std::chrono::steady_clock::time_point LastFrameTime() const;

 private:
  void Record(peer::EMediaKind kind, const std::shared_ptr<CEncodedFrame>& frame, uint32_t session);

  std::FILE* const m_Out;
  mutable base::CMutex m_Mutex;
  mutable std::condition_variable m_Changed;
  std::vector<SReceivedFrame> m_Frames GUARDED_BY(m_Mutex);
  std::optional<SMediaFormat> m_Format GUARDED_BY(m_Mutex);
  std::vector<std::string> m_Errors GUARDED_BY(m_Mutex);
  size_t m_StatisticsCalls GUARDED_BY(m_Mutex) = 0;
  SUDPReceiverStatistics m_Statistics GUARDED_BY(m_Mutex);
  std::chrono::steady_clock::time_point m_LastFrame GUARDED_BY(m_Mutex);
};

}  // namespace probe
