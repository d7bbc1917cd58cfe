#pragma once
// What camera-user writes for a microphone: a WAV file of interleaved stereo
// Float32 frames at 48 kHz (IEEE float, format 3), its sizes filled in when it
// is closed.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace camera_user {

class CWavWriter {
 public:
  explicit CWavWriter(const char* path);
  ~CWavWriter();
  CWavWriter(const CWavWriter&) = delete;
  CWavWriter& operator=(const CWavWriter&) = delete;

  bool ok() const { return m_File != nullptr; }
  void Append(const float* frames, size_t count);

 private:
  void WriteHeader();
  FILE* m_File;
  uint64_t m_Frames = 0;
};

// The interleaved samples of such a file; empty unless it is one.
std::vector<float> ReadWav(const char* path);

}  // namespace camera_user
