#pragma once
// USB devices as udev sees them: the monitor of attach and detach events and
// the devices present, with the ids and product name the IOKit stand-in needs.
#include <libudev.h>

#include <optional>
#include <string>
#include <vector>

namespace iokit {

struct SUsbDevice {
  std::string path;  // sysfs path: the key, also once sysfs has forgotten the device
  int vendor = -1;
  int product = -1;
  std::optional<std::string> name;  // sysfs "product"
};

struct SUsbEvent {
  bool added = false;
  SUsbDevice device;  // removal: the path alone
};

class CUdevUsb {
 public:
  // Watches first, then lists: nothing attached in between is missed (it may
  // come twice, as present and as attached).
  CUdevUsb();
  ~CUdevUsb();
  CUdevUsb(const CUdevUsb&) = delete;
  CUdevUsb& operator=(const CUdevUsb&) = delete;

  bool Ok() const { return m_Monitor != nullptr; }
  // Readable while events wait.
  int Descriptor() const;
  const std::vector<SUsbDevice>& Present() const { return m_Present; }
  // The next event when it attaches or detaches a USB device; none otherwise.
  std::optional<SUsbEvent> Receive();

 private:
  udev* m_Udev = nullptr;
  udev_monitor* m_Monitor = nullptr;
  std::vector<SUsbDevice> m_Present;
};

}  // namespace iokit
