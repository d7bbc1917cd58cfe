/*
 * Posted closures run one at a time, in posting order, on a single detached thread named
 * "CMIONotify" that starts on first use and never stops. PostNotification only queues the closure
 * and wakes the thread.
 */
#include "vdevice/NotificationThread.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/ThreadAnnotations.h"

namespace vdevice {

namespace {

class CNotificationThread {
 public:
  static CNotificationThread& Instance() {
    // The object is never deleted, so the detached thread's `this` stays valid for the whole
    // process, even while statics are destroyed at exit.
    static CNotificationThread* thread = new CNotificationThread();  // runs until the process ends
    return *thread;
  }

  void Post(std::function<void()> work) {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_Work.push_back(std::move(work));
    }
    // The wake-up comes after the lock is released, so the woken thread can take the mutex at
    // once.
    m_Wake.notify_one();
  }

 private:
  CNotificationThread() {
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    pthread_setname_np(pthread_self(), "CMIONotify");
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;) {
      m_Wake.wait(lock, [&] { return !m_Work.empty(); });
      std::function<void()> work = std::move(m_Work.front());
      m_Work.pop_front();
      // Work runs without the lock, so a closure may post more work without deadlocking. Work
      // posted meanwhile runs after the current closure.
      lock.unlock();
      work();
      lock.lock();
    }
  }

  std::mutex m_Mutex;
  std::condition_variable m_Wake;
  std::deque<std::function<void()>> m_Work GUARDED_BY(m_Mutex);
};

}  // namespace

void PostNotification(std::function<void()> work) { CNotificationThread::Instance().Post(std::move(work)); }

}  // namespace vdevice
