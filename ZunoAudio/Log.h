#pragma once
// Driver log lines: "[Zuno][ZunoAudio] <function signature> <line>: <marker> <message>"
// to syslog, or to the one hook a test installs. Formats are checked against
// their arguments; a line is formatted on the stack (the IO path logs too).
#include <syslog.h>

namespace zuno_audio {

using LogHook = void (*)(int priority, const char* line);
// Null sends lines to syslog again.
void SetLogHook(LogHook hook);

void Log(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zuno_audio

#define ZA_LOG(priority, format, ...) \
  ::zuno_audio::Log(priority, "[Zuno][ZunoAudio] %s %d: " format, __PRETTY_FUNCTION__, __LINE__, ##__VA_ARGS__)
#define ZA_ERROR(format, ...) ZA_LOG(LOG_ERR, "🔴 " format, ##__VA_ARGS__)
#define ZA_EVENT(format, ...) ZA_LOG(LOG_NOTICE, "🟢 " format, ##__VA_ARGS__)
#define ZA_TRACE(format, ...) ZA_LOG(LOG_INFO, "🔵 " format, ##__VA_ARGS__)
