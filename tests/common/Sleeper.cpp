#include "tests/common/Sleeper.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace test_common {

pid_t SpawnSleeper() {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a failed test
    for (;;) pause();
  }
  return pid;
}

}  // namespace test_common
