#include "vdevice/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <stdexcept>

#include <cerrno>
#include <cstring>

#include "Utils/SomeUtils.h"
#include "base/Mutex.h"
#include "platform/bundle/Foundation.h"
#include "platform/xpc/Xpc.h"
#include "vdevice/BridgeLog.h"

namespace vdevice {

namespace {

const char kRefused[] = "Another instance is already running";

// The lock files this process holds, by path: the descriptor closes when
// neither the application's claim nor a facade needs it any more.
struct SHeldLock {
  int fd = -1;
  bool claimed = false;
  bool facade = false;
};

base::CMutex g_Mutex;
std::map<std::string, SHeldLock>& HeldLocks() REQUIRES(g_Mutex) {
  static std::map<std::string, SHeldLock> locks;
  return locks;
}

void ReleaseIfUnused(const std::string& path) REQUIRES(g_Mutex) {
  auto it = HeldLocks().find(path);
  if (it == HeldLocks().end() || it->second.claimed || it->second.facade) return;
  close(it->second.fd);
  HeldLocks().erase(it);
}

std::string LockPath(const std::string& bundleId) {
  // The identifier names a file: no folder may be slipped in through it.
  std::string name = bundleId.empty() ? std::string("application") : bundleId;
  for (char& c : name)
    if (c == '/') c = '_';
  return xpc::PlatformDir() + "/" + name + ".lock";
}

std::string ReadPid(int fd) {
  char text[32] = {};
  const ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
  if (n <= 0) return "?";
  // Only the digits: the file may be half written by its owner.
  std::string pid;
  for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pid += text[i];
  return pid.empty() ? "?" : pid;
}

// Opens and locks the file; -1 when another process holds it, whose pid text
// is then in `owner`.
int TakeFileLock(const std::string& path, std::string& owner) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Cannot open " + path + ": " + std::strerror(errno));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    owner = ReadPid(fd);
    close(fd);
    return -1;
  }
  const std::string pid = std::to_string(getpid());
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    // The lock still holds; only the log line of a later instance loses the pid.
  }
  return fd;
}

}  // namespace

std::string MainBundleId() {
  const NSBundlePtr main = NSBundle::mainBundle();
  return main ? StrFromCFString(main->bundleIdentifier()) : std::string();
}

CSingleInstance::~CSingleInstance() {
  if (m_Path.empty()) return;
  base::CLockGuard lock(g_Mutex);
  HeldLocks()[m_Path].facade = false;
  ReleaseIfUnused(m_Path);
}

void CSingleInstance::Acquire(const std::string& bundleId) {
  const std::string path = LockPath(bundleId);
  base::CLockGuard lock(g_Mutex);
  auto held = HeldLocks().find(path);
  std::string owner;
  if (held != HeldLocks().end()) {
    if (held->second.facade) owner = ReadPid(held->second.fd);
  } else {
    const int fd = TakeFileLock(path, owner);
    if (fd >= 0) held = HeldLocks().emplace(path, SHeldLock{fd, false, false}).first;
  }
  if (!owner.empty()) {
    Log(FmtTxt("Another instance is pid: %0%").Arg(owner));
    throw std::runtime_error(kRefused);
  }
  held->second.facade = true;
  m_Path = path;
}

CInstanceClaim::CInstanceClaim(const std::string& bundleId) : m_Path(LockPath(bundleId)) {
  base::CLockGuard lock(g_Mutex);
  if (HeldLocks().count(m_Path)) throw std::runtime_error(kRefused);
  std::string owner;
  const int fd = TakeFileLock(m_Path, owner);
  if (fd < 0) throw std::runtime_error(kRefused);
  HeldLocks().emplace(m_Path, SHeldLock{fd, true, false});
}

CInstanceClaim::~CInstanceClaim() {
  base::CLockGuard lock(g_Mutex);
  HeldLocks()[m_Path].claimed = false;
  ReleaseIfUnused(m_Path);
}

}  // namespace vdevice
