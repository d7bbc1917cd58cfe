#include "tests/common/UsbTestbed.h"

#include <umockdev.h>

#include <cstdio>
#include <cstdlib>

namespace test_common {
namespace {

std::string Hex(int id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", id);
  return text;
}

}  // namespace

CUsbTestbed::CUsbTestbed() : m_Testbed(umockdev_testbed_new()) {}

CUsbTestbed::~CUsbTestbed() {
  g_object_unref(m_Testbed);
  unsetenv("UMOCKDEV_DIR");
}

std::string CUsbTestbed::Root() const {
  gchar* root = umockdev_testbed_get_root_dir(m_Testbed);
  const std::string text = root;
  g_free(root);
  return text;
}

std::string CUsbTestbed::Plug(const std::string& port, int vendor, int product, const char* name, bool announce) {
  gchar* made = umockdev_testbed_add_device(m_Testbed, "usb", port.c_str(), nullptr, "idVendor", Hex(vendor).c_str(),
                                            "idProduct", Hex(product).c_str(), "product", name, nullptr, "DEVTYPE",
                                            "usb_device", nullptr);
  const std::string path = made;
  g_free(made);
  if (announce) umockdev_testbed_uevent(m_Testbed, path.c_str(), "add");
  return path;
}

void CUsbTestbed::Unplug(const std::string& path) {
  umockdev_testbed_uevent(m_Testbed, path.c_str(), "remove");
  umockdev_testbed_remove_device(m_Testbed, path.c_str());
}

}  // namespace test_common
