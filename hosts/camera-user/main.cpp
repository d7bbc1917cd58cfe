// camera-user: a program that uses a virtual camera as any camera user would and
// writes what it receives to a file.
//   camera-user --camera NAME --out FILE [--frames N] [--seconds S] [--provider BUNDLE] [--size WxH]
//   camera-user --microphone UID-OR-NAME --out FILE.wav [--frames N] [--seconds S] [--sound N]
//     --sound N: stop once N frames that carry sound were recorded, however much silence came first
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hosts/camera-user/CameraSide.h"
#include "hosts/camera-user/MicrophoneSide.h"

int main(int argc, char** argv) {
  camera_user::SCameraOptions camera;
  std::string microphone;
  long sound = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--camera")
      camera.camera = value;
    else if (key == "--out")
      camera.out = value;
    else if (key == "--frames")
      camera.frames = std::strtol(value, nullptr, 10);
    else if (key == "--seconds")
      camera.seconds = std::strtod(value, nullptr);
    else if (key == "--sound")
      sound = std::strtol(value, nullptr, 10);
    else if (key == "--microphone")
      microphone = value;
    else if (key == "--provider")
      camera.provider = value;
    else if (key == "--size" && std::sscanf(value, "%dx%d", &camera.width, &camera.height) != 2)
      camera.width = camera.height = 0;
  }
  if (!microphone.empty() && !camera.out.empty() && argc % 2 == 1)
    return camera_user::RunMicrophoneSide({microphone, camera.out, camera.frames, camera.seconds, sound});
  if (camera.camera.empty() || camera.out.empty() || argc % 2 == 0) {
    std::fprintf(stderr, "usage: camera-user --camera NAME --out FILE [--frames N] [--seconds S] [--provider ID] [--size WxH]\n"
                         "       camera-user --microphone UID-OR-NAME --out FILE.wav [--frames N] [--seconds S] [--sound N]\n");
    return 2;
  }
  return camera_user::RunCameraSide(camera);
}
