// zuno-demo: streams the simulated source into camera-user through the whole
// system (source, discovery, application, virtual camera), in network namespaces
// of its own, and writes the pictures camera-user receives to a file. Needs root.
//   zuno-demo [--out FILE] [--seconds S]      (default pictures.bin, 10 s)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "hosts/camera-user/FrameFile.h"
#include "tests/system/SystemRun.h"

int main(int argc, char** argv) {
  std::string out = "pictures.bin", seconds = "10";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--out")
      out = argv[i + 1];
    else if (key == "--seconds")
      seconds = argv[i + 1];
  }
  if (argc % 2 == 0 || std::strtod(seconds.c_str(), nullptr) <= 0 || std::strtod(seconds.c_str(), nullptr) > 50) {
    std::fprintf(stderr, "usage: zuno-demo [--out FILE] [--seconds S (up to 50)]\n");
    return 2;
  }
  out = std::filesystem::absolute(out).string();
  peer::CMdnsNetwork network;
  std::string error;
  bool unavailable = false;
  if (!network.Start(&error, &unavailable)) {
    std::fprintf(stderr, "zuno-demo: %s\n", error.c_str());
    return 1;
  }
  e2e::CSystemRun system(network);
  if (!system.Start(&error)) {
    std::fprintf(stderr, "zuno-demo: %s\n", error.c_str());
    return 1;
  }
  std::printf("waiting for the camera \"%s\"\n", e2e::CSystemRun::CameraName().c_str());
  std::fflush(stdout);
  auto user = system.OpenCamera(out, {"--seconds", seconds});
  if (!user) {
    std::fprintf(stderr, "zuno-demo: the camera never came\n");
    return 1;
  }
  std::printf("camera-user streams for %s s into %s\n", seconds.c_str(), out.c_str());
  std::fflush(stdout);
  user->ExitStatus();
  std::printf("%zu pictures in %s\n", camera_user::ReadFrames(out.c_str()).size(), out.c_str());
  return 0;
}
