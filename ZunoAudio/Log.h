#pragma once
// Driver log lines: "[Zuno][ZunoAudio] <function signature> <line>: <marker> <message>"
// through the plug-ins' log call (syslog, or a test's hook). Formats are checked
// against their arguments.
#include "Utils/PlugInLog.h"

#define ZA_LOG(priority, format, ...) \
  ::utils::Log(priority, "[Zuno][ZunoAudio] %s %d: " format, __PRETTY_FUNCTION__, __LINE__, ##__VA_ARGS__)
#define ZA_ERROR(format, ...) ZA_LOG(LOG_ERR, "🔴 " format, ##__VA_ARGS__)
#define ZA_EVENT(format, ...) ZA_LOG(LOG_NOTICE, "🟢 " format, ##__VA_ARGS__)
#define ZA_TRACE(format, ...) ZA_LOG(LOG_INFO, "🔵 " format, ##__VA_ARGS__)
