#pragma once
// Log lines of the camera plug-in and its assistant client:
// "[Zuno][undef] <function signature> <line>: <marker> <message>" through the
// plug-ins' one log call (syslog, or the test hook), at the marker's priority.
// Formats are checked against their arguments.
#include "Utils/PlugInLog.h"

#define VC_LOG(priority, format, ...) \
  ::utils::Log(priority, "[Zuno][undef] %s %d: " format, __PRETTY_FUNCTION__, __LINE__, ##__VA_ARGS__)
#define VC_ERROR(format, ...) VC_LOG(LOG_ERR, "🔴 " format, ##__VA_ARGS__)
#define VC_EVENT(format, ...) VC_LOG(LOG_NOTICE, "🟢 " format, ##__VA_ARGS__)
#define VC_LISTING(format, ...) VC_LOG(LOG_NOTICE, "🟡 " format, ##__VA_ARGS__)
#define VC_DETAIL(format, ...) VC_LOG(LOG_NOTICE, "🟪 " format, ##__VA_ARGS__)
#define VC_TRACE(format, ...) VC_LOG(LOG_INFO, "🔵 " format, ##__VA_ARGS__)
