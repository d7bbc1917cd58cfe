#pragma once
// A stream session for tests: a Qt application on the test's main thread, a
// frame observer that keeps what the session hands on, and fake clock-sync
// samples that set the source's offset.
#include <QHostAddress>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "session/StreamSession.h"
#include "tests/common/TestApp.h"

class CCapturingObserver : public QStreamSession::IFrameObserver {
 public:
  struct SAudio {
    int64_t position;
    int64_t hostTicks;
    uint64_t frames;
    uint64_t bytes;
    std::vector<float> samples;
  };
  struct SVideo {
    int64_t mediaTime;
    int64_t hostNs;
    size_t width;
    size_t height;
    std::vector<uint8_t> luma;  // rows without padding
    std::vector<uint8_t> chroma;
  };

  void OnVideoFrame(const std::string& deviceId, CVPixelBufferRef picture, int64_t mediaTime, int64_t hostTimeNs,
                    int* drops) override;
  void OnAudioFrame(const std::string& deviceId, int64_t samplePosition, int64_t hostTime, uint64_t frameCount,
                    const float* samples, uint64_t byteCount) override;

  std::vector<SAudio> Audio() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Audio;
  }
  std::vector<SVideo> Video() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Video;
  }
  bool HasVideoAt(int64_t mediaTime) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const auto& v : m_Video)
      if (v.mediaTime == mediaTime) return true;
    return false;
  }
  size_t VideoCount() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Video.size();
  }
  size_t AudioCount() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Audio.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Audio.clear();
    m_Video.clear();
  }
  std::string deviceId;
  int drops = 0;
  bool keepPictures = false;

 private:
  mutable std::mutex m_Mutex;
  std::vector<SAudio> m_Audio;
  std::vector<SVideo> m_Video;
};

struct SSessionOptions {
  int kind = 0;
  quint16 controlPort = 1;  // nothing listens: the client keeps trying
  bool hevc = false;
  VideoResolutionType resolution = VideoResolutionType480p;
  int64_t origin = 0;
  int latencyMs = 0;
  QString id = QStringLiteral("dev-1");
  QHostAddress cameraAddress{QHostAddress::LocalHost};
};

std::unique_ptr<QStreamSession> MakeSession(QStreamSession::IFrameObserver* observer,
                                            const SSessionOptions& options = {});

// Restarts the mapping with one sample whose source clock is `offset` ticks
// behind the session's ticks at 1440 (origin 0): media time T maps to T + offset.
void SetSourceOffset(QStreamSession& session, int64_t offset);
