#pragma once
// What a process holds, read from /proc: threads, descriptors and, among these,
// shared memory (memfds); and this process's threads and open files.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace test_common {

struct SProcessUse {
  size_t threads = 0;
  size_t descriptors = 0;
  size_t sharedMemory = 0;

  bool NoMoreThan(const SProcessUse& other) const {
    return threads <= other.threads && descriptors <= other.descriptors && sharedMemory <= other.sharedMemory;
  }
  std::string Text() const;
};

// `apart`: files of shared memory counted elsewhere (what a surface cache
// keeps, say): their descriptors are not counted.
SProcessUse ProcessUse(pid_t pid, const std::set<ino_t>& apart = {});

// Thread ids of this process.
std::vector<pid_t> Threads();
// Thread ids of this process's threads with the given name.
std::vector<pid_t> ThreadsNamed(const std::string& name);

// Bytes in the files this process holds open in `folder`, a temporary that has
// no name yet included.
std::uintmax_t OpenFileBytes(const std::string& folder);

}  // namespace test_common
