#pragma once
// What a process holds, read from /proc: threads, descriptors and, among these,
// shared memory (memfds).
#include <sys/types.h>

#include <cstddef>
#include <string>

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
