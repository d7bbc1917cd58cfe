#pragma once
// A private home for the application object's tests: HOME, XDG_* and the
// platform folder in one temporary folder per test program, the bundle of the
// build as the main bundle, and update and analytics servers where nothing
// listens (a check ends at once).
#include <QString>

namespace app_test {

void UsePrivateHome();
// The application's log file.
QString LogFile();
QString ReadLog();

}  // namespace app_test
