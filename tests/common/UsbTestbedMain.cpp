// umockdev's simulated USB devices, kept by a process of their own for a test
// program: the testbed runs a thread, and the program must name its folder
// (UMOCKDEV_DIR) before its first thread. It prints the folder, then answers
// each command line with one line, and ends with its standard input.
//   plug <port> <vendor> <product> <announce 0|1> <name>   the device's path
//   unplug <path>                                          "ok"
//   clear                                                  "ok"
#include <umockdev.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string Hex(int id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", id);
  return text;
}

std::string Plug(UMockdevTestbed* testbed, std::istringstream& in) {
  std::string port, name;
  int vendor = 0, product = 0, announce = 0;
  if (!(in >> port >> vendor >> product >> announce)) return "bad command";
  in.get();  // the space before the name, which may be empty or hold spaces
  std::getline(in, name);
  gchar* made = umockdev_testbed_add_device(testbed, "usb", port.c_str(), nullptr, "idVendor", Hex(vendor).c_str(),
                                            "idProduct", Hex(product).c_str(), "product", name.c_str(), nullptr,
                                            "DEVTYPE", "usb_device", nullptr);
  if (!made) return "not made";
  const std::string path = made;
  g_free(made);
  if (announce) umockdev_testbed_uevent(testbed, path.c_str(), "add");
  return path;
}

}  // namespace

int main() {
  UMockdevTestbed* testbed = umockdev_testbed_new();
  gchar* root = umockdev_testbed_get_root_dir(testbed);
  std::cout << root << std::endl;
  g_free(root);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "plug") {
      std::cout << Plug(testbed, in) << std::endl;
    } else if (command == "unplug") {
      std::string path;
      in >> path;
      umockdev_testbed_uevent(testbed, path.c_str(), "remove");
      umockdev_testbed_remove_device(testbed, path.c_str());
      std::cout << "ok" << std::endl;
    } else if (command == "clear") {
      umockdev_testbed_clear(testbed);
      std::cout << "ok" << std::endl;
    } else {
      std::cout << "unknown command" << std::endl;
    }
  }
  g_object_unref(testbed);
  return 0;
}
