#include "transport/CoreErrorLine.h"

#include <cstdarg>
#include <cstdio>
#include <string>

void WriteCoreErrorLine(const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  // One write per line so lines of concurrent receivers do not interleave.
  const std::string line = std::string("(ERROR) [CORE] ") + message + "\r\n";
  fwrite(line.data(), 1, line.size(), stderr);
}
