#pragma once
// SIGINT and SIGTERM ask a test program to stop. A handler may do nothing but set
// a flag, so the program's loops look at it.

namespace test_common {

void StopOnSignal();

bool StopRequested();

}  // namespace test_common
