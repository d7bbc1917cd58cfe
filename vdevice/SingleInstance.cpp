#include "vdevice/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <stdexcept>

#include <cerrno>
#include <cstring>

#include "platform/xpc/Xpc.h"
#include "vdevice/BridgeLog.h"

namespace vdevice {

namespace {

std::string ReadPid(int fd) {
  char text[32] = {};
  const ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
  if (n <= 0) return "?";
  // Only the digits: the file may be half written by its owner.
  std::string pid;
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pid += text[i];
  return pid.empty() ? "?" : pid;
}

}  // namespace

CSingleInstance::~CSingleInstance() {
  if (m_Fd >= 0) close(m_Fd);
}

void CSingleInstance::Acquire(const std::string& bundleId) {
  // The identifier names a file: no folder may be slipped in through it.
  std::string name = bundleId.empty() ? std::string("application") : bundleId;
  for (char& c : name)
    if (c == '/') c = '_';
  const std::string path = xpc::PlatformDir() + "/" + name + ".lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Cannot open " + path + ": " + std::strerror(errno));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    Log(FmtTxt("Another instance is pid: %0%").Arg(ReadPid(fd)));
    close(fd);
    throw std::runtime_error("Another instance is already running");
  }
  const std::string pid = std::to_string(getpid());
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // The lock still holds; only the log line of a later instance loses the pid.
  }
  m_Fd = fd;
}

}  // namespace vdevice
