#pragma once
// The test program's platform folder, which ZUNO_PLATFORM_DIR names from before
// the program's first thread: the environment may change only then
// (EnvironmentGuard.cpp), while a platform's threads (a connection's queue, the
// listeners' thread) may outlive the test that started them. Every test of the
// program, and every program a test starts, shares the folder; each test
// starts with it empty.
#include <string>

namespace test_common {

// The folder, emptied for the test that asks.
std::string EmptyPlatformFolder();

}  // namespace test_common
