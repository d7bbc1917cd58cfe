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

  bool NoMoreThan(const SProcessUse& other) const {
    return threads <= other.threads && descriptors <= other.descriptors && sharedMemory <= other.sharedMemory;
  }
  std::string Text() const;
};

SProcessUse ProcessUse(pid_t pid);
