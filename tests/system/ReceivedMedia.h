#pragma once
// What a camera user received from the source: its pictures judged against the
// source's pattern, and the tone its microphone gave.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hosts/camera-user/FrameFile.h"
#include "tests/hosts/audiohost/TestTone.h"

namespace e2e {

class CSystemRun;

// The source's pictures: 1280x720, a cycle of 60 numbered pattern pictures.
constexpr int kWidth = 1280, kHeight = 720, kCycle = 60;
constexpr double kPeriodNs = 1e9 * 1001 / 30000;  // a picture's time at 29.97 per second
constexpr double kLeastPsnr = 35.0;

// A picture a camera user received, seen as one of the source's.
struct SSeen {
  int number = -1;
  double psnr = 0;  // against the pattern picture of that number
  uint64_t hostTime = 0;     // its presentation time, host clock ns
  uint64_t arrivalTime = 0;  // when the camera user had it, host clock ns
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

// A recording of the source's microphone: the tone measured (nothing when the
// recording failed) and when it was made, host clock ns.
struct SRecording {
  zunoaudio_test::SToneMeasure tone;
  uint64_t from = 0;
  uint64_t to = 0;
};

// Records this many frames (48 kHz) of the source's microphone into `wav`.
SRecording RecordTone(const CSystemRun& system, const std::string& wav, size_t frames, const std::string& source);

// Whether the recording carries the source's 1 kHz tone in `frames` frames at
// least but those of the time a camera user's pictures, taken meanwhile, show
// the stream held up: a program held up leaves the microphone silent as long.
::testing::AssertionResult CarriesTone(const SRecording& recording, const std::vector<SSeen>& pictures, size_t frames);

}  // namespace e2e
