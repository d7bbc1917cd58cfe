#pragma once
// The unified log as the camera extension calls it, over syslog(3). "%@" takes an
// object's description and "%{bool}d" prints true or false; neither is a printf
// conversion, so lines are formatted here from arguments turned into text first.
// Tests read the lines through a hook instead of syslog.
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace oslog {

enum class ELevel { Default, Error };

using Hook = std::function<void(ELevel level, const std::string& line)>;
// An empty hook sends lines to syslog again.
void SetHook(Hook hook);

// One argument as text: numbers in decimal, strings as they are.
struct SArg {
  SArg(const std::string& s) : text(s) {}
  SArg(const char* s) : text(s ? s : "(null)") {}
  SArg(bool b) : text(b ? "1" : "0") {}
  template <typename T, typename = std::enable_if_t<std::is_integral<T>::value>>
  SArg(T v) : text(std::to_string(v)) {}
  std::string text;
};

std::string Format(const char* format, const std::vector<SArg>& args);
void Write(ELevel level, const std::string& line);

template <typename... A>
void Log(ELevel level, const char* format, const A&... args) {
  Write(level, Format(format, {SArg(args)...}));
}

// Logs the message at error level, then ends the process.
[[noreturn]] void FatalError(const std::string& message);

}  // namespace oslog

#define os_log(format, ...) ::oslog::Log(::oslog::ELevel::Default, format, ##__VA_ARGS__)
#define os_log_error(format, ...) ::oslog::Log(::oslog::ELevel::Error, format, ##__VA_ARGS__)
