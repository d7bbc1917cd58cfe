#pragma once
// USB devices simulated by umockdev for the programs that have its library
// preloaded (see UmockdevMain.cpp): this process, and the programs it starts
// with LD_PRELOAD=libumockdev-preload.so.0 and UMOCKDEV_DIR=Root(). The
// simulation is the program's, kept by a process of its own
// (UsbTestbedMain.cpp) that its main starts before its first thread, naming
// the simulation's folder in the environment; an object holds devices.
#include <string>

namespace test_common {

// The program's simulation, with no device; its main's first step.
void StartUsbSimulation();

class CUsbTestbed {
 public:
  CUsbTestbed();
  // Starts and ends with no simulated device.
  ~CUsbTestbed();
  CUsbTestbed(const CUsbTestbed&) = delete;
  CUsbTestbed& operator=(const CUsbTestbed&) = delete;

  std::string Root() const;
  // A USB device with these ids and product name at `port`; `announce`: with
  // its "add" event (none for one present before the watch starts). Its path.
  std::string Plug(const std::string& port, int vendor, int product, const char* name, bool announce = true);
  // Its "remove" event, then the device goes.
  void Unplug(const std::string& path);
};

}  // namespace test_common
