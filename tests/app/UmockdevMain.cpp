// The test program's main: it runs itself again inside umockdev's simulated
// /sys and udev (its preloaded library), so its tests add and remove USB devices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  constexpr const char* kPreload = "libumockdev-preload.so.0";
  const char* preload = std::getenv("LD_PRELOAD");
  if (!preload || !std::strstr(preload, kPreload)) {
    const std::string libraries = std::string(kPreload) + (preload ? std::string(":") + preload : "");
    setenv("LD_PRELOAD", libraries.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("execv");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
