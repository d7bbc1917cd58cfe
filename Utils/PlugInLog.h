#pragma once
// Plug-in log lines: to syslog, or to the one hook a test installs. A line is
// formatted on the stack, so IO threads may log.
#include <syslog.h>

namespace utils {

using LogHook = void (*)(int priority, const char* line);
// Null sends lines to syslog again.
void SetLogHook(LogHook hook);

void Log(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace utils
