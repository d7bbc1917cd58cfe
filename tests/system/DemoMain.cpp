// zuno-demo: streams the simulated source into camera-user through the whole
// system (source, discovery, application, virtual camera), in network namespaces
// of its own, and writes the pictures camera-user receives to a file. Needs root.
//   zuno-demo [--out FILE] [--seconds S]      (default pictures.bin, 10 s)
#include <cstdio>
#include <filesystem>
#include <string>

#include "hosts/camera-user/FrameFile.h"
#include "tests/common/CommandLine.h"
#include "tests/system/SystemRun.h"

namespace {

const char kUsage[] = "usage: zuno-demo [--out FILE] [--seconds S (up to 50)]\n";

}  // namespace

int main(int argc, char** argv) {
  std::string out = "pictures.bin", seconds = "10";
  test_common::CCommandLine line("zuno-demo", kUsage, argc, argv);
  line.Each([&](const std::string& a, const char* v) {
    if (a == "--out") out = v;
    else if (a == "--seconds") {
      line.Number(v, a, 1e-3, 50);  // checked here, read by camera-user
      seconds = v;
    }
    else return false;
    return true;
  });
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
