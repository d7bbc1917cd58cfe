/*
 * Wraps libudev for USB devices of devtype "usb_device". The constructor opens a netlink monitor
 * filtered to those devices and enables it before it lists the devices present into m_Present, so
 * a device attached in between is not lost. Receive reads one monitor event and turns an add or a
 * remove into an SUsbEvent. Read takes the path, the hex ids and the product name from sysfs.
 */
#include "platform/iokit/UdevUsb.h"

#include <cstdlib>
#include <cstring>

namespace iokit {
namespace {

constexpr const char* kSubsystem = "usb";
constexpr const char* kDevType = "usb_device";

// "046d" gives 1133. A missing or empty attribute, or trailing text other than a newline, gives
// -1.
int HexAttribute(udev_device* device, const char* name) {
  const char* text = udev_device_get_sysattr_value(device, name);
  if (!text || !*text) return -1;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 16);
  return *end == '\0' || *end == '\n' ? static_cast<int>(value) : -1;
}

SUsbDevice Read(udev_device* device) {
  SUsbDevice d;
  d.path = udev_device_get_syspath(device);
  d.vendor = HexAttribute(device, "idVendor");
  d.product = HexAttribute(device, "idProduct");
  if (const char* name = udev_device_get_sysattr_value(device, "product")) d.name = name;
  return d;
}

}  // namespace

CUdevUsb::CUdevUsb() : m_Udev(udev_new()) {
  if (!m_Udev) return;
  // The "udev" source delivers events after udev has processed them.
  m_Monitor = udev_monitor_new_from_netlink(m_Udev, "udev");
  if (m_Monitor && (udev_monitor_filter_add_match_subsystem_devtype(m_Monitor, kSubsystem, kDevType) < 0 ||
                    udev_monitor_enable_receiving(m_Monitor) < 0)) {
    // Dropping the monitor on failure makes Descriptor return -1 and skips the listing below.
    udev_monitor_unref(m_Monitor);
    m_Monitor = nullptr;
  }
  if (!m_Monitor) return;
  udev_enumerate* list = udev_enumerate_new(m_Udev);
  // Without a listing m_Present stays empty, but the monitor is kept.
  if (!list) return;
  udev_enumerate_add_match_subsystem(list, kSubsystem);
  udev_enumerate_add_match_property(list, "DEVTYPE", kDevType);
  udev_enumerate_scan_devices(list);
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(list)) {
    // A device that vanished between the scan and this open is skipped.
    if (udev_device* device = udev_device_new_from_syspath(m_Udev, udev_list_entry_get_name(entry))) {
      m_Present.push_back(Read(device));
      udev_device_unref(device);
    }
  }
  udev_enumerate_unref(list);
}

CUdevUsb::~CUdevUsb() {
  if (m_Monitor) udev_monitor_unref(m_Monitor);
  if (m_Udev) udev_unref(m_Udev);
}

int CUdevUsb::Descriptor() const { return m_Monitor ? udev_monitor_get_fd(m_Monitor) : -1; }

std::optional<SUsbEvent> CUdevUsb::Receive() {
  udev_device* device = m_Monitor ? udev_monitor_receive_device(m_Monitor) : nullptr;
  if (!device) return std::nullopt;
  std::optional<SUsbEvent> event;
  const char* action = udev_device_get_action(device);
  if (action && std::strcmp(action, "add") == 0) {
    event = SUsbEvent{true, Read(device)};
  } else if (action && std::strcmp(action, "remove") == 0) {
    // Only the path is filled in; the other fields keep their defaults.
    event = SUsbEvent{false, {}};
    event->device.path = udev_device_get_syspath(device);
  }
  udev_device_unref(device);
  return event;
}

}  // namespace iokit
