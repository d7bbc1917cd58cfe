#pragma once
// The launcher's store of installed system extensions, one JSON file in
// <platform dir>/sysext shared by the application, the launcher and the control
// command. Read-modify-write happens under the store lock.
#include <string>
#include <vector>

namespace sysext {

struct SInstalledExtension {
  std::string identifier;
  std::string shortVersion;  // CFBundleShortVersionString
  std::string version;       // CFBundleVersion
  std::string bundle;        // the installed copy of the extension's bundle folder
  std::string program;       // the program the launcher runs
  bool enabled = false;
  bool uninstalling = false;  // replaced; goes at the launcher's next start
};

struct SStoreState {
  bool restrictFolders = false;            // false: applications may activate from anywhere
  std::vector<std::string> allowedFolders;  // where applications may activate from
  std::vector<std::string> approved;        // identifiers the user allowed
  std::vector<SInstalledExtension> extensions;
};

// <platform dir>/sysext, made when missing.
std::string StoreDir();

// Holds the store lock while it lives.
class CStoreLock {
 public:
  CStoreLock();
  ~CStoreLock();
  CStoreLock(const CStoreLock&) = delete;
  CStoreLock& operator=(const CStoreLock&) = delete;

 private:
  int m_Fd;
};

// A missing store reads as empty; false with a reason for one that cannot be read.
bool LoadStore(SStoreState& state, std::string& error);
bool SaveStore(const SStoreState& state, std::string& error);

bool IsApproved(const SStoreState& state, const std::string& identifier);
// The folder is inside one of the allowed folders (or folders are not restricted).
bool IsAllowedLocation(const SStoreState& state, const std::string& folder);

// Copies a bundle folder into a new folder of the store; its path, or empty.
std::string InstallBundleCopy(const std::string& identifier, const std::string& from, std::string& error);
void RemoveBundleCopy(const std::string& folder);

// The launcher holds this lock while it runs.
std::string LauncherLockPath();
bool IsLauncherRunning();

}  // namespace sysext
