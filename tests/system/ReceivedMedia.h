#pragma once
// What a camera user received from the source: its pictures judged against the
// source's pattern, and the tone its microphone gave.
#include <cstdint>
#include <string>
#include <vector>

#include "hosts/camera-user/FrameFile.h"
#include "tests/hosts/audiohost/TestTone.h"

namespace e2e {

class CSystemRun;

// The source's pictures: 1280x720, a cycle of 60 numbered pattern pictures.
constexpr int kWidth = 1280, kHeight = 720, kCycle = 60;
constexpr double kLeastPsnr = 35.0;

// A picture a camera user received, seen as one of the source's.
struct SSeen {
  int number = -1;
  double psnr = 0;  // against the pattern picture of that number
  uint64_t hostTime = 0;
};

// The pictures a camera user has written so far, each read and judged once:
// every call reads only the records added since the one before.
class CSeen {
 public:
  explicit CSeen(const std::string& path) : m_File(path) {}
  const std::vector<SSeen>& Update();

 private:
  camera_user::CFrameReader m_File;
  std::vector<SSeen> m_Seen;
};

// The pictures from the source's first on. Before it the placeholder animation
// shows; the animation's tick under way as it came may still deliver one.
std::vector<SSeen> FromTheSourcesFirst(const std::vector<SSeen>& seen);

// Records this many frames (48 kHz) of the source's microphone into `wav` and
// measures the tone; nothing measured when the recording failed.
zunoaudio_test::SToneMeasure RecordTone(const CSystemRun& system, const std::string& wav, size_t frames,
                                        const std::string& source);

}  // namespace e2e
