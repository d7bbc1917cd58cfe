#pragma once
// The camera side of camera-user: opens a virtual camera by name (its first
// stream) and writes every picture it receives with its host time stamp and its
// arrival time.
#include <string>

namespace camera_user {

struct SCameraOptions {
  std::string provider = "com.zuno.wireless.webcam.CameraExtension";
  std::string camera;  // the device name
  std::string out;     // file of frame records
  long frames = 0;     // stop after this many (0: no limit)
  double seconds = 0;  // stop after this long (0: no limit)
};

// 0 when it ran, 1 when the camera was not found or the stream did not start.
int RunCameraSide(const SCameraOptions& options);

}  // namespace camera_user
