// zuno-sysextctl: the user's side of the launcher's store.
//   list                   the installed extensions
//   approve <identifier>   allows the extension (a first activation waits for it)
//   allow <folder>...      the folders applications may activate extensions from
//   allow --anywhere       no restriction (the default)
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/systemextensions/ExtensionStore.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: zuno-sysextctl list | approve <identifier> | allow <folder>... | allow --anywhere\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command != "list" && !(command == "approve" && argc == 3) && !(command == "allow" && argc >= 3))
    return Usage();
  sysext::CStoreLock lock;
  sysext::SStoreState state;
  std::string error;
  if (!sysext::LoadStore(state, error)) {
    std::fprintf(stderr, "zuno-sysextctl: %s\n", error.c_str());
    return 1;
  }
  if (command == "list") {
    for (const sysext::SInstalledExtension& e : state.extensions)
      std::printf("%s %s(%s) enabled:%s uninstalling:%s %s\n", e.identifier.c_str(), e.shortVersion.c_str(),
                  e.version.c_str(), e.enabled ? "yes" : "no", e.uninstalling ? "yes" : "no", e.program.c_str());
    return 0;
  }
  if (command == "approve") {
    if (!sysext::IsApproved(state, argv[2])) state.approved.push_back(argv[2]);
  } else if (argc == 3 && std::strcmp(argv[2], "--anywhere") == 0) {
    state.restrictFolders = false;
    state.allowedFolders.clear();
  } else {
    state.restrictFolders = true;
    state.allowedFolders.assign(argv + 2, argv + argc);
  }
  if (!sysext::SaveStore(state, error)) {
    std::fprintf(stderr, "zuno-sysextctl: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
