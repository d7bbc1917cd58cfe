#pragma once
// USB devices simulated by umockdev for the programs that have its library
// preloaded (see UmockdevMain.cpp): this process, and the programs it starts
// with LD_PRELOAD=libumockdev-preload.so.0 and UMOCKDEV_DIR=Root().
#include <string>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace test_common {

class CUsbTestbed {
 public:
  CUsbTestbed();
  // Ends the simulation: programs started afterwards see the real devices.
  ~CUsbTestbed();
  CUsbTestbed(const CUsbTestbed&) = delete;
  CUsbTestbed& operator=(const CUsbTestbed&) = delete;

  std::string Root() const;
  // A USB device with these ids and product name at `port`; `announce`: with
  // its "add" event (none for one present before the watch starts). Its path.
  std::string Plug(const std::string& port, int vendor, int product, const char* name, bool announce = true);
  // Its "remove" event, then the device goes.
  void Unplug(const std::string& path);

 private:
  UMockdevTestbed* m_Testbed;
};

}  // namespace test_common
