#pragma once
// What a stream session hands on, written into a folder: every picture as packed
// NV12, or every Nth one as PNG, with one line per picture giving its host time;
// the stereo audio blocks one after another in a WAV file.
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "hosts/camera-user/WavFile.h"
#include "session/StreamSession.h"

namespace probe {

class CProbeStreamOutput : public QStreamSession::IFrameObserver {
 public:
  // `pngEvery` 0: every picture as NV12.
  CProbeStreamOutput(const QString& folder, int pngEvery) : m_Folder(folder), m_PngEvery(pngEvery) {}

  // Once `pictures` pictures have been written, `enough` runs, on the decoder
  // thread. Set before the session starts.
  void WhenWritten(uint64_t pictures, std::function<void()> enough) EXCLUDES(m_VideoMutex);

  // Decoder threads.
  void OnVideoFrame(const std::string& deviceId, CVPixelBufferRef picture, int64_t mediaTime, int64_t hostTimeNs,
                    int* drops) override;
  void OnAudioFrame(const std::string& deviceId, int64_t samplePosition, int64_t hostTime, uint64_t frameCount,
                    const float* samples, uint64_t byteCount) override;

 private:
  const QString m_Folder;
  const int m_PngEvery;
  base::CMutex m_VideoMutex;
  uint64_t m_Pictures GUARDED_BY(m_VideoMutex) = 0;
  uint64_t m_Enough GUARDED_BY(m_VideoMutex) = 0;
  std::function<void()> m_OnEnough GUARDED_BY(m_VideoMutex);
  base::CMutex m_AudioMutex;
  // Made at the first block; closed, its sizes filled in, with the object.
  std::unique_ptr<camera_user::CWavWriter> m_Wav GUARDED_BY(m_AudioMutex);
};

}  // namespace probe
