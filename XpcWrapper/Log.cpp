/*
 * Formats each line into a 2048-byte stack buffer and sends it to the installed hook, or to syslog
 * when no hook is installed.
 */
#include "XpcWrapper/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace vcam {
namespace {
std::atomic<LogHook> g_Hook{nullptr};
}

void SetLogHook(LogHook hook) { g_Hook = hook; }

void Log(int priority, const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  // Longer lines are cut to 2047 characters.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (LogHook hook = g_Hook.load())
    hook(priority, line);
  else
    syslog(priority, "%s", line);
}

}  // namespace vcam
