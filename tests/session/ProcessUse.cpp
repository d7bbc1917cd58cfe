/*
 * Counts what a process holds from /proc/<pid>: each task entry is a thread, each fd entry a
 * descriptor, and a descriptor whose link target begins with /memfd: also counts as shared memory.
 */
#include "tests/session/ProcessUse.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

SProcessUse ProcessUse(pid_t pid) {
  namespace fs = std::filesystem;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  SProcessUse use;
  std::error_code error;
  for (fs::directory_iterator it(proc / "task", error), end; !error && it != end; it.increment(error)) ++use.threads;
  for (fs::directory_iterator it(proc / "fd", error), end; !error && it != end; it.increment(error)) {
    ++use.descriptors;
    // A descriptor closed meanwhile reads as nothing.
    const fs::path target = fs::read_symlink(it->path(), error);
    if (!error && target.string().rfind("/memfd:", 0) == 0) ++use.sharedMemory;
    // Cleared so that one failed link read does not end the loop through its !error check.
    error.clear();
  }
  return use;
}

std::string SProcessUse::Text() const {
  return std::to_string(threads) + " threads, " + std::to_string(descriptors) + " descriptors (" +
         std::to_string(sharedMemory) + " shared memory)";
}
