/*
 * Counts what a process holds by listing its /proc entries. Task entries give threads and fd links
 * give descriptors. Links to "/memfd:" also count as shared memory unless their inode is in
 * `apart`. Threads and ThreadsNamed read this process's task list and each thread's comm.
 * OpenFileBytes adds up the sizes of the descriptors whose target lies directly in a folder.
 */
#include "tests/common/ProcessUse.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace test_common {

namespace fs = std::filesystem;

SProcessUse ProcessUse(pid_t pid, const std::set<ino_t>& apart) {
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  SProcessUse use;
  std::error_code error;
  // A process that is gone or unreadable gives zero counts, not an error, since an error ends each
  // loop at once.
  for (fs::directory_iterator it(proc / "task", error), end; !error && it != end; it.increment(error)) ++use.threads;
  for (fs::directory_iterator it(proc / "fd", error), end; !error && it != end; it.increment(error)) {
    // A descriptor closed meanwhile reads as nothing.
    const fs::path target = fs::read_symlink(it->path(), error);
    // Only the prefix is checked, as the link carries the memfd's own name after it.
    const bool shared = !error && target.string().rfind("/memfd:", 0) == 0;
    struct stat file {};
    error.clear();
    // stat follows the fd link to the memfd itself, so st_ino is the inode of the shared memory,
    // the number that `apart` holds.
    if (shared && stat(it->path().c_str(), &file) == 0 && apart.count(file.st_ino)) continue;
    ++use.descriptors;
    if (shared) ++use.sharedMemory;
  }
  return use;
}

std::string SProcessUse::Text() const {
  // For example "3 threads, 12 descriptors (2 shared memory)".
  return std::to_string(threads) + " threads, " + std::to_string(descriptors) + " descriptors (" +
         std::to_string(sharedMemory) + " shared memory)";
}

std::vector<pid_t> Threads() {
  std::vector<pid_t> tids;
  std::error_code error;
  for (fs::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error))
    tids.push_back(static_cast<pid_t>(std::stoi(it->path().filename().string())));
  return tids;
}

std::vector<pid_t> ThreadsNamed(const std::string& name) {
  std::vector<pid_t> tids;
  for (pid_t tid : Threads()) {
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) tids.push_back(tid);
  }
  return tids;
}

std::uintmax_t OpenFileBytes(const std::string& folder) {
  std::uintmax_t bytes = 0;
  std::error_code error;
  for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
    const fs::path target = fs::read_symlink(it->path(), error);
    // The link's target names the folder; the size is the descriptor's.
    if (!error && target.parent_path() == fs::path(folder)) {
      // file_size follows the fd link, so the size is that of the open file.
      const std::uintmax_t size = fs::file_size(it->path(), error);
      if (!error) bytes += size;
    }
    error.clear();
  }
  return bytes;
}

}  // namespace test_common
