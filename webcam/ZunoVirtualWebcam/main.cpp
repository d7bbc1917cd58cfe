// Entry of the camera extension: the provider source, published under the
// bundle's identifier, then the run loop for ever. One instance per platform
// directory.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/cmioext/MainBundle.h"
#include "platform/xpc/Xpc.h"
#include "webcam/ZunoVirtualWebcam/ProviderSource.h"

namespace {

std::shared_ptr<zuno_webcam::ZunoVirtualWebcamProviderSource> providerSource;

// Holds the instance lock for the life of the process; false when another holds it.
bool LockInstance(const std::string& name) {
  const std::string path = xpc::PlatformDir() + "/" + name + ".lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

int main() {
  cf::CRef<CFDictionaryRef> info(cmioext::CopyMainBundleInfoDictionary());
  const std::string name = cmioext::InfoString(info.get(), "CFBundleIdentifier");
  if (name.empty()) {
    std::fprintf(stderr, "No bundle identifier in the Info.plist beside the program\n");
    return 1;
  }
  if (!LockInstance(name)) {
    std::fprintf(stderr, "%s is already running in %s\n", name.c_str(), xpc::PlatformDir().c_str());
    return 1;
  }
  providerSource = zuno_webcam::ZunoVirtualWebcamProviderSource::init(nullptr, info.get());
  CMIOExtensionProvider::startServiceWithProvider(providerSource->provider());
  for (;;) pause();
}
