#pragma once
// The camera side of camera-user: opens a virtual camera by name (its first
// stream) and writes every picture it receives with its host time stamp and its
// arrival time; it ends when the camera goes. With ZUNO_CAMERA_SIDE=dal the
// camera comes from the DAL plug-in loaded into this process, whose frames
// arrive on the main run loop.
#include <string>

namespace camera_user {

struct SCameraOptions {
  std::string provider;  // empty: the camera extension, or the DAL plug-in's bundle
  std::string camera;  // the device name
  std::string out;     // file of frame records
  long frames = 0;     // stop after this many (0: no limit)
  double seconds = 0;  // stop after this long (0: no limit)
  int width = 0, height = 0;  // the frame size to ask for ('pft '); 0: the camera's
};

// 0 when it ran, 1 when the camera was not found or the stream did not start.
int RunCameraSide(const SCameraOptions& options);

}  // namespace camera_user
