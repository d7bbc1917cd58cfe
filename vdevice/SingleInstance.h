#pragma once
// One running application per bundle identifier: an exclusive lock on a file
// named after it in the platform folder, holding the owner's pid.
#include <string>

namespace vdevice {

class CSingleInstance {
 public:
  CSingleInstance() = default;
  ~CSingleInstance();
  CSingleInstance(const CSingleInstance&) = delete;
  CSingleInstance& operator=(const CSingleInstance&) = delete;

  // Takes the lock for bundleId, or logs "Another instance is pid: %0%" and throws
  // std::runtime_error("Another instance is already running").
  void Acquire(const std::string& bundleId);

 private:
  int m_Fd = -1;
};

}  // namespace vdevice
