#include "platform/cmioext/Log.h"

#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace oslog {
namespace {

std::mutex& HookMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}

Hook& CurrentHook() {
  static Hook* h = new Hook();
  return *h;
}

}  // namespace

void SetHook(Hook hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  CurrentHook() = std::move(hook);
}

std::string Format(const char* format, const std::vector<SArg>& args) {
  std::string out;
  size_t next = 0;
  const auto take = [&]() -> std::string { return next < args.size() ? args[next++].text : std::string("(null)"); };
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    ++p;
    if (*p == '%') {
      out += '%';
      continue;
    }
    if (std::strncmp(p, "{bool}d", 7) == 0) {
      out += take() == "0" ? "false" : "true";
      p += 6;
      continue;
    }
    // Flags, width and length modifiers carry no meaning once arguments are text.
    while (*p && std::strchr("-+ #0123456789.lhzjt", *p)) ++p;
    if (!*p) break;
    out += take();
  }
  return out;
}

void Write(ELevel level, const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    if (CurrentHook()) {
      CurrentHook()(level, line);
      return;
    }
  }
  // Standard error too: where no system log runs, the host that started the
  // extension keeps its lines.
  static const bool opened = (openlog(nullptr, LOG_PERROR, LOG_USER), true);
  (void)opened;
  syslog(level == ELevel::Error ? LOG_ERR : LOG_NOTICE, "%s", line.c_str());
}

void FatalError(const std::string& message) {
  Write(ELevel::Error, "Fatal error: " + message);
  std::abort();
}

}  // namespace oslog
