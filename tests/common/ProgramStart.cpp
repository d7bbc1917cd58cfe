// What every test program sets before its first thread, so no test has to
// change its environment later (EnvironmentGuard.cpp).
#include <cstdlib>
#include <string>

#include "tests/common/ProgramFolder.h"

namespace {

const bool kStarted = [] {
  test_common::ProgramFolder();
  // Qt's own event dispatcher: glib's, not built for the thread sanitizer,
  // would drown its reports in its own.
  setenv("QT_NO_GLIB", "1", 1);
  setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + test_common::ProgramSystemBus()).c_str(), 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + test_common::ProgramSessionBus()).c_str(), 1);
  return true;
}();

}  // namespace
