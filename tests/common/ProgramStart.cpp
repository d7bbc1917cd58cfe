// What every test program sets before its first thread, so no test has to
// change its environment later (EnvironmentGuard.cpp).
#include <cstdlib>

namespace {

const bool kStarted = [] {
  // Qt's own event dispatcher: glib's, not built for the thread sanitizer,
  // would drown its reports in its own.
  setenv("QT_NO_GLIB", "1", 1);
  return true;
}();

}  // namespace
