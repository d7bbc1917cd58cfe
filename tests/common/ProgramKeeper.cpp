// Whatever a test program starts ends with it, however it ends (a crash or
// SIGKILL included): buses, keyrings, X servers, sources and the daemons in
// its namespaces, some of which leave its process tree (daemons detach). Each
// carries the program's mark in its environment, inherited from the program;
// a keeper process, which is no descendant of the program (a runner that ends
// the program's tree does not end the keeper), waits for the program to end,
// then ends every process with the mark and removes the program's folder.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/FileText.h"
#include "tests/common/ProgramFolder.h"

namespace test_common {
namespace {

constexpr char kMarkVariable[] = "ZUNO_TEST_PROGRAM";

// Every process but this one whose environment holds `entry`.
std::vector<pid_t> Marked(const std::string& entry) {
  const std::string wanted = '\0' + entry + '\0';
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  if (!proc) return pids;
  while (const dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end || pid == getpid()) continue;
    if (('\0' + ReadFile("/proc/" + std::string(e->d_name) + "/environ")).find(wanted) != std::string::npos)
      pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return pids;
}

// A terminate first, so each ends in order (a bus removes its socket); what
// is left a second later, and what those start meanwhile, is killed.
void EndMarked(const std::string& entry) {
  for (int round = 0; round < 50; ++round) {
    const std::vector<pid_t> pids = Marked(entry);
    if (pids.empty()) return;
    for (pid_t pid : pids) kill(pid, round < 10 ? SIGTERM : SIGKILL);
    usleep(100 * 1000);
  }
}

int RemoveEntry(const char* path, const struct stat*, int, FTW*) { return remove(path); }

[[noreturn]] void Keep(int program, const std::string& entry, const std::string& folder) {
  prctl(PR_SET_NAME, "test-keeper");
  // Holds none of the program's descriptors: a runner waits for its output's end.
  const int null = open("/dev/null", O_RDWR);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null, fd);
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != program) close(fd);
  pollfd ended{program, POLLIN, 0};
  while (poll(&ended, 1, -1) < 0) {
  }
  EndMarked(entry);
  nftw(folder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  _exit(0);
}

struct SProgram {
  std::string folder;

  SProgram() {
    const std::string self = std::to_string(getpid());
    // The same program again after an exec (as under umockdev's library) keeps its folder and keeper.
    if (const char* mark = std::getenv(kMarkVariable); mark && std::strncmp(mark, (self + ":").c_str(), self.size() + 1) == 0) {
      folder = mark + self.size() + 1;
      return;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zuno_test_program-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    folder = pattern;
    const std::string mark = self + ":" + folder;
    setenv(kMarkVariable, mark.c_str(), 1);
    // The temporary files of the program and of all it starts go with its folder.
    setenv("TMPDIR", folder.c_str(), 1);
    const int program = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    if (program < 0) {
      std::perror("pidfd_open");
      std::abort();
    }
    const pid_t middle = fork();
    if (middle == 0) {
      if (fork() == 0) Keep(program, std::string(kMarkVariable) + "=" + mark, folder);
      _exit(0);
    }
    if (middle > 0) waitpid(middle, nullptr, 0);
    close(program);
  }
};

const SProgram& Program() {
  static const SProgram program;
  return program;
}

}  // namespace

const std::string& ProgramFolder() { return Program().folder; }

std::string ProgramSystemBus() { return ProgramFolder() + "/system_bus_socket"; }

std::string ProgramSessionBus() { return ProgramFolder() + "/session_bus"; }

std::string NewFolder(const std::string& prefix) {
  std::string pattern = ProgramFolder() + "/" + prefix + "XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : std::string();
}

}  // namespace test_common
