// Every test program's environment stays as it is while a second thread of it
// runs: glibc's setenv may move the environment while another thread's getenv
// reads it (and under umockdev's library every path call reads it), a crash
// seen once in thousands of runs. Interposed here, a change then stops the
// program at once with the variable's name, whoever calls it: the test's own
// code, Qt, GLib or umockdev. Changes before the first thread pass through.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Say(const char* text, size_t size) { (void)!write(STDERR_FILENO, text, size); }
void Say(const char* text) { Say(text, std::strlen(text)); }

// The names of the program's threads, when it has more than one.
bool OtherThreads(char* names, size_t size) {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return false;
  int count = 0;
  size_t used = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    ++count;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%.32s/comm", entry->d_name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t n = read(fd, names + used, size - used - 1);
    close(fd);
    if (n > 0) used += static_cast<size_t>(n);  // each name ends with a newline
  }
  closedir(tasks);
  names[used] = '\0';
  return count > 1;
}

// `name` may be "NAME=value" (putenv): only the name is told.
void RequireOneThread(const char* call, const char* name) {
  char names[4096];
  if (!OtherThreads(names, sizeof names)) return;
  Say("the test program changed its environment while other threads of it run: ");
  Say(call);
  Say("(");
  const char* end = name ? std::strchr(name, '=') : nullptr;
  if (name) Say(name, end ? static_cast<size_t>(end - name) : std::strlen(name));
  Say(")\nits threads:\n");
  Say(names);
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
