// zuno-login: what the session starts at login for the application (its
// autostart entry). It starts the hosts of the virtual devices that are not
// running yet, as `./dev run` does, then becomes the application of its own
// bundle, all with one platform folder.
//   zuno-login [--platform-dir <folder>] [--camera-side dal]
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "XpcWrapper/AssistantProtocol.h"
#include "platform/coreaudio/HostProtocol.h"
#include "platform/systemextensions/ExtensionStore.h"
#include "platform/xpc/Xpc.h"

namespace {

constexpr const char* kCameraExtension = "com.zuno.wireless.webcam.CameraExtension";

// Someone serves the socket.
bool Served(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool served = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return served;
}

[[noreturn]] void Exec(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  std::fprintf(stderr, "zuno-login: cannot start %s: %s\n", args[0], std::strerror(errno));
  _exit(127);
}

// Runs the program to its end when `wait`, else leaves it running on its own
// (in a session of its own, so it outlives the application).
bool Run(const std::vector<std::string>& argv, bool wait) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (!wait) {
      setsid();
      if (fork() != 0) _exit(0);  // the grandchild is nobody's zombie
    }
    Exec(argv);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void StartHosts(bool dal) {
  if (!Served(audiohost::SocketPath())) Run({ZUNO_AUDIOHOST, ZUNO_AUDIO_DRIVER}, false);
  if (dal) {
    if (!Served(xpc::ServicePath(assistant::kServiceName))) Run({ZUNO_ASSISTANT_LAUNCHER, ZUNO_ASSISTANT}, false);
  } else if (!sysext::IsLauncherRunning()) {
    Run({ZUNO_SYSEXTCTL, "approve", kCameraExtension}, true);
    Run({ZUNO_SYSEXTD}, false);
  }
}

std::string OwnFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  const std::string exe(path, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/'));
}

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: zuno-login [--platform-dir <folder>] [--camera-side dal]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  bool dal = false;
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) Usage();
    const std::string name = argv[i];
    if (name == "--platform-dir")
      setenv("ZUNO_PLATFORM_DIR", argv[i + 1], 1);
    else if (name == "--camera-side")
      dal = std::strcmp(argv[i + 1], "dal") == 0;
    else
      Usage();
  }
  // The hosts' and the application's camera side.
  if (dal) setenv("ZUNO_CAMERA_SIDE", "dal", 1);
  xpc::PlatformDir();  // made when missing
  StartHosts(dal);
  Exec({OwnFolder() + "/" + ZUNO_APP_PROGRAM});
}
