// The test program's main: it runs itself again with umockdev's library
// preloaded, so its tests can simulate USB devices (/sys and udev) for it and
// for programs they start with the library. The programs it starts otherwise
// do not inherit the library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/common/UsbTestbed.h"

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
  unsetenv("LD_PRELOAD");
  test_common::StartUsbSimulation();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
