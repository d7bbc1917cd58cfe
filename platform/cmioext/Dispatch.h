#pragma once
// The dispatch subset the camera extension and its runtime use: serial queues,
// strict timers with absolute deadlines, semaphores, groups, and a shared pool
// for asynchronous tasks. Queues are std::threads; a timer waits for its own
// deadlines and posts its handler to its queue.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"

using dispatch_time_t = uint64_t;  // host time in ns; the two constants below are special
constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ull;
constexpr uint64_t NSEC_PER_SEC = 1000000000ull;
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t deltaNs);

// A serial queue: blocks run one after another on the queue's own thread, named
// after the label (cut to 15 characters).
class dispatch_queue_s {
 public:
  explicit dispatch_queue_s(const std::string& label);
  ~dispatch_queue_s();
  dispatch_queue_s(const dispatch_queue_s&) = delete;
  dispatch_queue_s& operator=(const dispatch_queue_s&) = delete;

  void Async(std::function<void()> block);
  // Runs the block on the queue and waits for it; on the queue itself it runs at once.
  void Sync(const std::function<void()>& block);
  bool IsCurrent() const { return std::this_thread::get_id() == m_Thread.get_id(); }

  // Blocks still waiting run before the thread ends. Released from one of its own
  // blocks, the queue lets its thread finish alone.
  struct SCore;

 private:
  std::shared_ptr<SCore> m_Core;
  std::thread m_Thread;
};
using dispatch_queue_t = std::shared_ptr<dispatch_queue_s>;

dispatch_queue_t dispatch_queue_create(const char* label);
void dispatch_async(const dispatch_queue_t& queue, std::function<void()> block);
void dispatch_sync(const dispatch_queue_t& queue, const std::function<void()>& block);

// A timer source. Ticks that fall due while an earlier one is still waiting on the
// queue are merged into it, as dispatch does. Cancel never waits: a handler may
// cancel its own timer and drop the last reference to it.
class dispatch_source_s {
 public:
  explicit dispatch_source_s(dispatch_queue_t queue);
  ~dispatch_source_s();
  dispatch_source_s(const dispatch_source_s&) = delete;
  dispatch_source_s& operator=(const dispatch_source_s&) = delete;

  struct SState;

 private:
  friend void dispatch_source_set_timer(const std::shared_ptr<dispatch_source_s>&, dispatch_time_t, uint64_t,
                                        uint64_t);
  friend void dispatch_source_set_event_handler(const std::shared_ptr<dispatch_source_s>&, std::function<void()>);
  friend void dispatch_source_set_cancel_handler(const std::shared_ptr<dispatch_source_s>&, std::function<void()>);
  friend void dispatch_resume(const std::shared_ptr<dispatch_source_s>&);
  friend void dispatch_source_cancel(const std::shared_ptr<dispatch_source_s>&);
  std::shared_ptr<SState> m_State;
};
using dispatch_source_t = std::shared_ptr<dispatch_source_s>;

// Only strict timers are made (no leeway).
dispatch_source_t dispatch_source_create_timer(const dispatch_queue_t& queue);
// Start is a host time (DISPATCH_TIME_NOW: at once), interval in ns.
void dispatch_source_set_timer(const dispatch_source_t& source, dispatch_time_t start, uint64_t intervalNs,
                               uint64_t leewayNs);
void dispatch_source_set_event_handler(const dispatch_source_t& source, std::function<void()> handler);
void dispatch_source_set_cancel_handler(const dispatch_source_t& source, std::function<void()> handler);
void dispatch_resume(const dispatch_source_t& source);
void dispatch_source_cancel(const dispatch_source_t& source);

// Counting semaphore.
class dispatch_semaphore_s {
 public:
  explicit dispatch_semaphore_s(long value) : m_Count(value) {}
  void Signal();
  // False when the deadline (a host time, or NOW / FOREVER) passed first.
  bool Wait(dispatch_time_t deadline);

 private:
  base::CMutex m_Mutex;
  std::condition_variable m_Cond;
  long m_Count GUARDED_BY(m_Mutex);
};
using dispatch_semaphore_t = std::shared_ptr<dispatch_semaphore_s>;
dispatch_semaphore_t dispatch_semaphore_create(long value);
long dispatch_semaphore_signal(const dispatch_semaphore_t& sema);
// 0 when a count was taken, non-zero on time-out.
long dispatch_semaphore_wait(const dispatch_semaphore_t& sema, dispatch_time_t deadline);

// Group: counts work entered and not yet left.
class dispatch_group_s {
 public:
  void Enter();
  void Leave();
  bool Wait(dispatch_time_t deadline);

 private:
  base::CMutex m_Mutex;
  std::condition_variable m_Cond;
  long m_Count GUARDED_BY(m_Mutex) = 0;
};
using dispatch_group_t = std::shared_ptr<dispatch_group_s>;
dispatch_group_t dispatch_group_create();
void dispatch_group_enter(const dispatch_group_t& group);
void dispatch_group_leave(const dispatch_group_t& group);
long dispatch_group_wait(const dispatch_group_t& group, dispatch_time_t deadline);

namespace cmioext {

// Runs an asynchronous task on the process's shared task pool; tasks are not
// awaited and may run side by side.
void RunTask(std::function<void()> task);

}  // namespace cmioext
