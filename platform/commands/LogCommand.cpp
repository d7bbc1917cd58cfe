// "log show --style compact --last 1h --info --no-debug -predicate
// 'eventMessage contains "[Zuno]"' --debug": the only question the application
// asks the system log. Answered from the journal of the last hour
// (journalctl -q --since -1h), keeping the lines that contain "[Zuno]". Any
// other command line is refused with code 64; without journalctl nothing is
// printed and the code is 69; otherwise journalctl's own code.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

extern char** environ;

namespace {

const char* const kArguments[] = {"show",     "--style",    "compact",    "--last",
                                  "1h",       "--info",     "--no-debug", "-predicate",
                                  "eventMessage contains \"[Zuno]\"", "--debug"};
constexpr int kArgumentCount = sizeof(kArguments) / sizeof(kArguments[0]);
constexpr const char* kMark = "[Zuno]";

bool KnownCommandLine(int argc, char** argv) {
  if (argc != kArgumentCount + 1) return false;
  for (int i = 0; i < kArgumentCount; ++i)
    if (std::strcmp(argv[i + 1], kArguments[i]) != 0) return false;
  return true;
}

// Copies the lines holding the mark from `in` to standard output.
void FilterLines(FILE* in) {
  std::string line;
  for (int c; (c = std::fgetc(in)) != EOF;) {
    line.push_back(static_cast<char>(c));
    if (c != '\n') continue;
    if (line.find(kMark) != std::string::npos) std::fputs(line.c_str(), stdout);
    line.clear();
  }
  if (line.find(kMark) != std::string::npos) std::printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (!KnownCommandLine(argc, argv)) {
    std::fprintf(stderr, "log: only \"show\" of our plug-ins' lines of the last hour is known here\n");
    return 64;
  }
  int fds[2];
  if (pipe(fds) != 0) return 71;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  char* journal[] = {const_cast<char*>("journalctl"), const_cast<char*>("-q"), const_cast<char*>("--since"),
                     const_cast<char*>("-1h"), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "journalctl", &actions, nullptr, journal, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    std::fprintf(stderr, "log: journalctl: %s\n", std::strerror(spawned));
    return 69;
  }
  FILE* in = fdopen(fds[0], "r");
  if (!in) return 71;
  FilterLines(in);
  std::fclose(in);
  int status = 0;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return 71;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 70;
}
