#include "platform/cmiohost/MainBundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace {

std::mutex g_Mutex;
std::string g_Folder;                // set by tests
cf::CRef<CFBundleRef> g_Main;        // the bundle of g_MainFolder
std::string g_MainFolder = "\x01";  // none looked at yet

std::string ProgramFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  const std::string exe = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
  const size_t slash = exe.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : exe.substr(0, slash);
  // A program in an application bundle runs from its Contents/MacOS.
  const std::string suffix = "/Contents/MacOS";
  if (folder.size() > suffix.size() && folder.compare(folder.size() - suffix.size(), suffix.size(), suffix) == 0)
    return folder.substr(0, folder.size() - suffix.size());
  return folder;
}

// The folder holding the bundle's Info.plist: Contents in an application bundle.
std::string InfoFolder(const std::string& bundle) {
  struct stat st;
  const std::string contents = bundle + "/Contents";
  return stat((contents + "/Info.plist").c_str(), &st) == 0 ? contents : bundle;
}

}  // namespace

CFBundleRef CFBundleGetMainBundle() {
  std::lock_guard<std::mutex> lock(g_Mutex);
  const std::string folder = InfoFolder(g_Folder.empty() ? ProgramFolder() : g_Folder);
  if (folder != g_MainFolder) {
    cf::CRef<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(folder.data()), static_cast<CFIndex>(folder.size()), true));
    g_Main = cf::CRef<CFBundleRef>(CFBundleCreate(nullptr, url.get()));
    g_MainFolder = folder;
  }
  return g_Main.get();
}

namespace cmiohost {

void SetMainBundleFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_Mutex);
  g_Folder = folder;
}

}  // namespace cmiohost
