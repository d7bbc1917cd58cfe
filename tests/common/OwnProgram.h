#pragma once
// A test case that needs a program of its own: one that leaves process-wide
// state behind (the DAL host keeps every plug-in it was given), or that needs
// an environment from the program's start (TZ), which may change only before
// the program's first thread (EnvironmentGuard.cpp). Where the program runs
// more than that case, or lacks that environment, the case runs again in a
// program of its own: this one, with `environment` added to its own and only
// that case to run; the case passes as that program does.
#include <map>
#include <string>

namespace test_common {

// Whether the current case runs here. When not, it has run elsewhere and its
// outcome is checked: the caller returns at once.
bool InOwnProgram(const std::map<std::string, std::string>& environment = {});

}  // namespace test_common
