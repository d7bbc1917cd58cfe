#pragma once
// Watch of the application's process: one kernel event queue, polled on a thread
// of its own, which rests on a semaphore between the end of one watch and the
// start of the next.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/cmioext/Dispatch.h"

namespace zuno_webcam {

// A thread that can be joined through a group it enters before it starts.
class WaitableThread {
 public:
  explicit WaitableThread(std::function<void()> body);
  ~WaitableThread();
  void start();
  // Waits for the body to end; on the thread itself it returns at once.
  void join();

 private:
  void main();
  std::function<void()> m_Body;
  dispatch_group_t m_Waiter;
  std::thread m_Thread;
};

class PidWatchdog : public std::enable_shared_from_this<PidWatchdog> {
 public:
  using Notify = std::function<void(intptr_t status)>;
  using NotifyError = std::function<void()>;

  // Null when the kernel gives no event queue. The thread starts at once. The
  // callbacks run on it while watch() waits: they must not call watch().
  static std::shared_ptr<PidWatchdog> init(Notify callback, NotifyError errorCallback);
  ~PidWatchdog();

  // True when the pid's exit is now watched; false while another pid is watched
  // or when the kernel refuses the registration.
  bool watch(int32_t pid);

  // Ends the thread, even while it rests, waits for it and closes the queue.
  void Stop();
  // Passes of the thread so far, to see that it rests.
  uint64_t Passes() const { return m_Passes.load(); }

 private:
  PidWatchdog(int kq, int wakeRead, int wakeWrite, Notify notify, NotifyError notifyError);
  bool initKqueue(int32_t pid);
  void poll(int timeoutSeconds);
  bool Running();
  static void threadLoop(const std::weak_ptr<PidWatchdog>& weak);

  int m_Kqueue;
  // A pipe whose read end sits in the queue, so Stop need not wait out a pass.
  int m_WakeRead, m_WakeWrite;
  const Notify m_Notify;
  const NotifyError m_NotifyError;
  std::unique_ptr<WaitableThread> m_Thread;
  const dispatch_semaphore_t m_Semaphore;
  base::CMutex m_Mutex;
  // One lock for both, so an ending watch cannot reset a newer one.
  int32_t m_Pid GUARDED_BY(m_Mutex) = 0;
  bool m_Run GUARDED_BY(m_Mutex) = false;
  std::atomic<bool> m_Cancelled{false};
  std::atomic<uint64_t> m_Passes{0};
};

}  // namespace zuno_webcam
