#include "tests/common/ChildProcess.h"

#include <signal.h>
#include <sys/prctl.h>

namespace test_common {

void CChildProcess::setupChildProcess() {
  // A terminate lets it end in order, as it would at the test's own end.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
}

}  // namespace test_common
