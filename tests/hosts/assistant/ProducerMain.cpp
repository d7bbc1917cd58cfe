// A stand-in application process for the assistant tests: registers as the
// producer, announces one camera and prints "ready"; then waits to be killed.
//   zuno-test-producer <uuid> <name>
#include <unistd.h>

#include <cstdio>

#include "XpcWrapper/XpcWrapper.h"

namespace {

class CSilent : public CXpcWrapper::IObserver {
 public:
  void DeviceAdded(const std::string&, const std::string&, VideoResolutionType, const std::vector<VideoResolutionType>&,
                   uint32_t, int64_t, int64_t) override {}
  void DeviceRemoved(const std::string&) override {}
  void DeviceStreamStart(const std::string&, VideoResolutionType, int64_t) override {}
  void DeviceStreamStop(const std::string&, int64_t) override {}
  void VideoFrameReady(const std::string&, IOSurfaceRef, int64_t, int64_t) override {}
  void ShowStatistics() override {}
  void DeviceDrops(const std::string&, uint32_t) override {}
  void DeviceResetDrops(const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  CSilent observer;
  CXpcWrapper wrapper;
  if (!wrapper.RegisterPeer(&observer, CXpcWrapper::Producer, nullptr)) {
    std::fprintf(stderr, "producer: %s\n", wrapper.GetError().c_str());
    return 1;
  }
  wrapper.CreateDevice(argv[1], argv[2], VideoResolutionType480p, {VideoResolutionType480p}, 0, 0);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}
