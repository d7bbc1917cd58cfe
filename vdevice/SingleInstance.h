#pragma once
// One running application per bundle identifier: an exclusive lock on a file
// named after it in the platform folder, holding the owner's pid. A process
// takes the file lock once: the application claims it before it opens its log,
// and the facade's check then finds it held by its own process.
#include <string>

namespace vdevice {

// The bundle identifier of the running application (empty when it has none).
std::string MainBundleId();

class CSingleInstance {
 public:
  CSingleInstance() = default;
  ~CSingleInstance();
  CSingleInstance(const CSingleInstance&) = delete;
  CSingleInstance& operator=(const CSingleInstance&) = delete;

  // The facade's check: takes the lock for bundleId (or its place under this
  // process's claim), or logs "Another instance is pid: %0%" and throws
  // std::runtime_error("Another instance is already running"). One facade at
  // a time per process.
  void Acquire(const std::string& bundleId);

 private:
  std::string m_Path;
};

// The application's claim on the lock for its whole lifetime in this process,
// taken before anything else; refused like Acquire, with no log line (nothing
// may write to the running instance's log).
class CInstanceClaim {
 public:
  explicit CInstanceClaim(const std::string& bundleId);
  ~CInstanceClaim();
  CInstanceClaim(const CInstanceClaim&) = delete;
  CInstanceClaim& operator=(const CInstanceClaim&) = delete;

 private:
  std::string m_Path;
};

}  // namespace vdevice
