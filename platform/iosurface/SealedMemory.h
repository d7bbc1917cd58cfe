#pragma once
// Memory that crosses processes as a memfd sealed against shrinking and growing:
// a process that maps one never faults on a page that went away.
#include <cstddef>

namespace iosurface {

// A new memfd of `size` zeroed bytes, mapped read-write at *map, its seals
// sealed too; -1 when none can be made.
int CreateSealedMemory(const char* name, size_t size, void** map);

// The size of a memfd received from another process, or 0 when it is not sealed
// against shrinking and growing.
size_t SealedSize(int fd);

}  // namespace iosurface
