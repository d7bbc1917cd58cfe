#pragma once
// This process in a cgroup of its own whose task limit is the tasks it has now:
// from then on no thread or process can be made, as on a machine at its limit.
// Needs a writable pids controller (root); lifted with the object.
#include <string>

namespace test_common {

class CTaskLimit {
 public:
  CTaskLimit() = default;
  ~CTaskLimit();
  CTaskLimit(const CTaskLimit&) = delete;
  CTaskLimit& operator=(const CTaskLimit&) = delete;

  // False, with the reason, when there is no pids controller to write to.
  bool Impose(std::string* why);

 private:
  std::string m_Parent;  // the controller's root folder
  std::string m_Group;   // this process's folder under it
};

}  // namespace test_common
