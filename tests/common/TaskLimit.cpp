/*
 * Moves this process into a new pids cgroup named after its pid and caps the group at its current
 * task count, so any further fork or new thread fails. The destructor lifts the cap, moves the
 * process back to the controller's root and removes the group.
 */
#include "tests/common/TaskLimit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/common/FileText.h"

namespace test_common {

namespace {

bool Write(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  file.flush();
  // cgroup files reject a write at flush, so the stream's state then tells whether the kernel took
  // it.
  return bool(file);
}

// The pids controller: its own hierarchy, or the unified one with it enabled.
std::string PidsRoot() {
  if (access("/sys/fs/cgroup/pids/cgroup.procs", W_OK) == 0) return "/sys/fs/cgroup/pids";
  if (ReadFile("/sys/fs/cgroup/cgroup.subtree_control").find("pids") != std::string::npos &&
      access("/sys/fs/cgroup/cgroup.procs", W_OK) == 0)
    return "/sys/fs/cgroup";
  return {};
}

}  // namespace

bool CTaskLimit::Impose(std::string* why) {
  const std::string root = PidsRoot();
  if (root.empty()) {
    *why = "no writable pids controller";
    return false;
  }
  const std::string group = root + "/zuno-test-" + std::to_string(getpid());
  if (mkdir(group.c_str(), 0755) != 0) {
    *why = "cannot make " + group;
    return false;
  }
  // Recorded before the move, so the destructor undoes an Impose that stopped half-way.
  m_Parent = root;
  m_Group = group;
  if (!Write(group + "/cgroup.procs", std::to_string(getpid()))) {
    *why = "cannot move into " + group;
    return false;
  }
  // Threads count as tasks. With 5 tasks, pids.max becomes 5, so the sixth task cannot be made.
  const std::string tasks = ReadFile(group + "/pids.current");
  if (tasks.empty() || !Write(group + "/pids.max", tasks)) {
    *why = "cannot limit " + group;
    return false;
  }
  return true;
}

CTaskLimit::~CTaskLimit() {
  if (m_Group.empty()) return;
  Write(m_Group + "/pids.max", "max");
  Write(m_Parent + "/cgroup.procs", std::to_string(getpid()));
  rmdir(m_Group.c_str());
}

}  // namespace test_common
