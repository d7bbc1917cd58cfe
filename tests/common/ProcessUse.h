#pragma once
// What a process holds, read from /proc: threads, descriptors and, among these,
// shared memory (memfds); and this process's threads and open files.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test_common {

struct SProcessUse {
  size_t threads = 0;
  size_t descriptors = 0;
  size_t sharedMemory = 0;

  // `surfaces`: shared memory (each also a descriptor) that may stay mapped for a
  // while, such as pictures a surface cache keeps until the next picture.
  bool NoMoreThan(const SProcessUse& other, size_t surfaces = 0) const {
    return threads <= other.threads && descriptors <= other.descriptors + surfaces &&
           sharedMemory <= other.sharedMemory + surfaces;
  }
  std::string Text() const;
};

SProcessUse ProcessUse(pid_t pid);

// Thread ids of this process.
std::vector<pid_t> Threads();
// Thread ids of this process's threads with the given name.
std::vector<pid_t> ThreadsNamed(const std::string& name);

// Bytes in the files this process holds open in `folder`, a temporary that has
// no name yet included.
std::uintmax_t OpenFileBytes(const std::string& folder);

}  // namespace test_common
