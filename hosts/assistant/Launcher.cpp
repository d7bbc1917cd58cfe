// Holds the camera assistant's service socket, as launchd does, and starts the
// assistant program again whenever it ends, so plug-ins reconnect to the same
// name. Prints "assistant <pid>" for every start. Ends on SIGTERM or SIGINT,
// taking the assistant with it.
//   zuno-assistant-launcher <assistant program>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "XpcWrapper/AssistantProtocol.h"
#include "platform/xpc/Xpc.h"

namespace {

int Listen(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, SOMAXCONN) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

pid_t Start(const char* program, int listenFd, const sigset_t& original) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // A launcher killed outright cannot take its assistant along: the assistant goes with it.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
  constexpr int kServiceFd = 3;
  // dup2 onto itself would keep close-on-exec.
  if (listenFd == kServiceFd ? fcntl(kServiceFd, F_SETFD, 0) != 0 : dup2(listenFd, kServiceFd) < 0) _exit(127);
  setenv(xpc::kListenFdVariable, "3", 1);
  setenv(xpc::kListenNameVariable, assistant::kServiceName, 1);
  sigprocmask(SIG_SETMASK, &original, nullptr);
  execl(program, program, static_cast<char*>(nullptr));
  _exit(127);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <assistant program>\n", argv[0]);
    return 2;
  }
  sigset_t handled, original;
  sigemptyset(&handled);
  sigaddset(&handled, SIGTERM);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGCHLD);
  sigprocmask(SIG_BLOCK, &handled, &original);

  const std::string path = xpc::ServicePath(assistant::kServiceName);
  const int listenFd = Listen(path);
  if (listenFd < 0) {
    std::perror("zuno-assistant-launcher: service socket");
    return 1;
  }
  pid_t child = Start(argv[1], listenFd, original);
  std::printf("assistant %d\n", child);
  std::fflush(stdout);

  for (;;) {
    int signal = 0;
    sigwait(&handled, &signal);
    if (signal != SIGCHLD) break;
    int status;
    pid_t ended;
    bool restart = false;
    while ((ended = waitpid(-1, &status, WNOHANG)) > 0)
      if (ended == child) restart = true;
    if (!restart) continue;
    const timespec pause{0, 100 * 1000 * 1000};  // no busy loop when it cannot start
    nanosleep(&pause, nullptr);
    child = Start(argv[1], listenFd, original);
    std::printf("assistant %d\n", child);
    std::fflush(stdout);
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  unlink(path.c_str());
  return 0;
}
