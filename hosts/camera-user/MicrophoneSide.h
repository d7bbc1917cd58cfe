#pragma once
// The microphone side of camera-user: records a virtual microphone, found by its
// UID ("aud_" + the source's uuid) or its name, through the CoreAudio client
// calls, as any recording program would, into a WAV file of what it delivers
// (stereo Float32, 48 kHz). It ends when the microphone goes.
#include <string>

namespace camera_user {

struct SMicrophoneOptions {
  std::string microphone;  // UID or name
  std::string out;         // the WAV file
  long frames = 0;         // stop after this many (0: no limit)
  double seconds = 0;      // stop after this long (0: no limit)
  long sound = 0;          // stop after this many that carry sound (0: no limit)
};

// 0 when it ran, 1 when the microphone was not found or did not start.
int RunMicrophoneSide(const SMicrophoneOptions& options);

}  // namespace camera_user
