/*
 * Waits for one process to exit through a kqueue NOTE_EXIT registration, served by a background
 * thread that calls poll(1) until it returns false. watch() registers a pid under m_WatchLock and
 * clears the idle flag, which wakes the thread from its idle wait. An exit event for the current
 * pid runs the exit callback and a kevent failure runs the error callback. Either way the pid is
 * cleared and the thread goes idle again.
 */
#include "Utils/PidWatchdog.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/kqueue/KQueue.h"

namespace {

// A zombie has exited even though its pid still answers kill().
bool HasEnded(pid_t pid) {
  // Signal 0 only probes, and EPERM means the process exists, so only ESRCH counts as ended.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "re");
  if (!f) return false;
  char buf[512];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // "pid (comm) S ...": the state follows the last ')'.
  const char* close = nullptr;
  // The name may itself hold ')': in "7 (a)b) Z" the last ')' is at index 6 and the state 'Z' is
  // at index 8.
  for (size_t i = 0; i < n; ++i)
    if (buf[i] == ')') close = buf + i;
  return close && close + 2 < buf + n && (close[2] == 'Z' || close[2] == 'X');
}

}  // namespace

PidWatchdog::PidWatchdog(std::function<void(int)> exitCallback, std::function<void()> errorCallback)
    : m_Queue(kqueue()), m_ExitCallback(std::move(exitCallback)), m_ErrorCallback(std::move(errorCallback)) {
  if (m_Queue < 0) return;
  m_Thread = std::thread([this] {
    pthread_setname_np(pthread_self(), "PidWatchdog");
    // Each poll waits at most one second in kevent, which bounds how long the destructor's join
    // waits after m_Stop is set.
    while (poll(1)) {
    }
  });
}

PidWatchdog::~PidWatchdog() {
  if (m_Thread.joinable()) {
    m_Stop = true;
    // Leaving idle notifies the condition variable, so a thread asleep in CheckAndWaitIdle wakes
    // and sees m_Stop.
    ChangeAndNotify(false);
    m_Thread.join();
  }
  if (m_Queue >= 0) ::close(m_Queue);
}

bool PidWatchdog::watch(pid_t pid) {
  base::CLockGuard lock(m_WatchLock);
  const pid_t watched = m_Pid.load();
  if (watched != 0) {
    const bool ended = HasEnded(watched);
    if (!ended && watched != pid) return false;
    if (ended) {
      // Its exit event may still be on its way; handle the exit now and forget the event.
      struct kevent change;
      EV_SET(&change, static_cast<uintptr_t>(watched), EVFILT_PROC, EV_DELETE, NOTE_EXIT, 0, nullptr);
      kevent(m_Queue, &change, 1, nullptr, 0, nullptr);
      HandleEnd(true, 0);
    }
  }
  // The short-circuit order keeps kill() away from pids 0 and below, which address process groups.
  if (pid <= 0 || HasEnded(pid) || !initKqueue(pid)) {
    m_Pid = 0;
    return false;
  }
  return true;
}

bool PidWatchdog::initKqueue(pid_t pid) {
  if (m_Queue < 0) return false;
  m_Pid = pid;
  struct kevent change;
  // EV_ONESHOT drops the registration after its one delivery. Adding a pid that is already
  // registered updates it, which is how watching the same pid again re-arms it.
  EV_SET(&change, static_cast<uintptr_t>(pid), EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
  if (kevent(m_Queue, &change, 1, nullptr, 0, nullptr) != 0) return false;
  ChangeAndNotify(false);
  return true;
}

bool PidWatchdog::poll(int timeoutSeconds) {
  CheckAndWaitIdle();
  if (m_Stop) return false;
  const timespec timeout{timeoutSeconds, 0};
  struct kevent event;
  int n;
  do {
    n = kevent(m_Queue, nullptr, 0, &event, 1, &timeout);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return true;
  base::CLockGuard lock(m_WatchLock);
  if (n > 0) {
    // An event of a pid that watch() has already handled and replaced says nothing.
    if (static_cast<pid_t>(event.ident) != m_Pid.load() || (event.flags & EV_ERROR)) return true;
    // The exit status of a process that is not our child is unknown.
    HandleEnd(true, 0);
  } else {
    HandleEnd(false, 0);
  }
  return true;
}

void PidWatchdog::HandleEnd(bool exited, int data) {
  if (exited) {
    if (m_ExitCallback) m_ExitCallback(data);
  } else if (m_ErrorCallback) {
    m_ErrorCallback();
  }
  m_Pid = 0;
  ChangeAndNotify(true);
}

void PidWatchdog::CheckAndWaitIdle() {
  base::CUniqueLock lock(m_IdleMutex);
  lock.Wait(m_IdleChanged, [this]() REQUIRES(m_IdleMutex) { return !m_Idle || m_Stop; });
}

void PidWatchdog::ChangeAndNotify(bool idle) {
  base::CLockGuard lock(m_IdleMutex);
  // Only the change from idle to busy notifies, because that is the only change the waiting thread
  // looks for.
  const bool wake = m_Idle && !idle;
  m_Idle = idle;
  if (wake) m_IdleChanged.notify_all();
}
