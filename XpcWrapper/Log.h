#pragma once
// Log lines of the camera plug-in and its assistant client:
// "[Zuno][undef] <function signature> <line>: <marker> <message>" to syslog at the
// marker's priority, or to the one hook a test installs. Formats are checked
// against their arguments.
#include <syslog.h>

namespace vcam {

using LogHook = void (*)(int priority, const char* line);
// Null sends lines to syslog again.
void SetLogHook(LogHook hook);

void Log(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vcam

#define VC_LOG(priority, format, ...) \
  ::vcam::Log(priority, "[Zuno][undef] %s %d: " format, __PRETTY_FUNCTION__, __LINE__, ##__VA_ARGS__)
#define VC_ERROR(format, ...) VC_LOG(LOG_ERR, "🔴 " format, ##__VA_ARGS__)
#define VC_EVENT(format, ...) VC_LOG(LOG_NOTICE, "🟢 " format, ##__VA_ARGS__)
#define VC_LISTING(format, ...) VC_LOG(LOG_NOTICE, "🟡 " format, ##__VA_ARGS__)
#define VC_DETAIL(format, ...) VC_LOG(LOG_NOTICE, "🟪 " format, ##__VA_ARGS__)
#define VC_TRACE(format, ...) VC_LOG(LOG_INFO, "🔵 " format, ##__VA_ARGS__)
