#pragma once
// Watches one process through a kernel event queue and calls back when it exits.
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"

class PidWatchdog {
 public:
  // Starts the watcher thread when the queue could be made.
  PidWatchdog(std::function<void(int)> exitCallback, std::function<void()> errorCallback);
  ~PidWatchdog();
  PidWatchdog(const PidWatchdog&) = delete;
  PidWatchdog& operator=(const PidWatchdog&) = delete;

  // False when another live pid is watched or the process has ended (a zombie
  // too). Watching the watched pid again re-arms it. When the watched process
  // has already ended but its exit is not handled yet, that exit is handled
  // first (callback included), so a relaunched process can take over.
  bool watch(pid_t pid);

  // One pass of the watcher thread; false ends it.
  bool poll(int timeoutSeconds);

  pid_t WatchedPid() const { return m_Pid.load(); }

 private:
  bool initKqueue(pid_t pid) REQUIRES(m_WatchLock);
  // Callback, pid cleared and idle again, as one step against watch().
  void HandleEnd(bool exited, int data) REQUIRES(m_WatchLock);
  void CheckAndWaitIdle();
  void ChangeAndNotify(bool idle);

  int m_Queue;
  std::atomic<pid_t> m_Pid{0};
  std::function<void(int)> m_ExitCallback;
  std::function<void()> m_ErrorCallback;
  std::thread m_Thread;
  std::atomic<bool> m_Stop{false};
  bool m_Idle GUARDED_BY(m_IdleMutex) = true;
  base::CMutex m_IdleMutex;
  std::condition_variable m_IdleChanged;
  // Held while a watch is registered or an end is handled.
  base::CMutex m_WatchLock;
};
