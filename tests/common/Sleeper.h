#pragma once
// A child process that waits until it is killed, for tests that watch processes.
#include <sys/types.h>

namespace test_common {

// Its pid; it never outlives the test process.
pid_t SpawnSleeper();

}  // namespace test_common
