// Every test program's environment stays as it is while a second thread of it
// runs: glibc's setenv may move the environment while another thread's getenv
// reads it (and under umockdev's library every path call reads it), a crash
// seen once in thousands of runs. Interposed here, a change then stops the
// program at once with the variable's name, whoever calls it: the test's own
// code, Qt, GLib or umockdev. Changes before the first thread pass through.
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

int Threads() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return 0;
  int count = 0;
  while (const dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

void Say(const char* text) { (void)!write(STDERR_FILENO, text, std::strlen(text)); }

// `name` may be "NAME=value" (putenv): only the name is told.
void RequireOneThread(const char* call, const char* name) {
  if (Threads() <= 1) return;
  Say("the test program changed its environment while other threads of it run: ");
  Say(call);
  Say("(");
  const char* end = name ? std::strchr(name, '=') : nullptr;
  if (name) (void)!write(STDERR_FILENO, name, end ? static_cast<size_t>(end - name) : std::strlen(name));
  Say(")\n");
  std::abort();
}

template <typename F>
F Next(const char* symbol) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int setenv(const char* name, const char* value, int overwrite) {
  RequireOneThread("setenv", name);
  static const auto next = Next<int (*)(const char*, const char*, int)>("setenv");
  return next(name, value, overwrite);
}

__attribute__((visibility("default"))) int unsetenv(const char* name) {
  RequireOneThread("unsetenv", name);
  static const auto next = Next<int (*)(const char*)>("unsetenv");
  return next(name);
}

__attribute__((visibility("default"))) int putenv(char* text) {
  RequireOneThread("putenv", text);
  static const auto next = Next<int (*)(char*)>("putenv");
  return next(text);
}

__attribute__((visibility("default"))) int clearenv() {
  RequireOneThread("clearenv", nullptr);
  static const auto next = Next<int (*)()>("clearenv");
  return next();
}

}  // extern "C"
