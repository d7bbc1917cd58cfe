/*
 * Writes formatted info lines to standard output and names the calling thread; messages are cut to
 * 1023 characters and thread names to 15.
 */
#include "decoder/ConsoleLine.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <string>

void WriteCoreInfoLine(const char* format, ...) {
  char message[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  const std::string line = std::string("(INFO) [CORE] ") + message + "\r\n";
  fwrite(line.data(), 1, line.size(), stdout);
  fflush(stdout);
}

void NameDecoderThread(const char* name) { pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str()); }
