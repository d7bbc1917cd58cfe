#pragma once
// CPU time a process and all its descendants have used so far, read from /proc:
// a host's work is partly done by the programs it starts.
#include <sys/types.h>

#include <cstdint>

namespace bench {

uint64_t ProcessTreeCpuNs(pid_t root);

}  // namespace bench
