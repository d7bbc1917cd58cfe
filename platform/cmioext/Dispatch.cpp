/*
 * Implements the dispatch calls the extension uses, on plain threads. Each queue is a serial FIFO
 * run by its own thread, and each resumed timer waits on a detached thread of its own and posts
 * ticks to its queue. Semaphores and groups are counters under a mutex and condition variable.
 * Deadlines are host times in nanoseconds, with DISPATCH_TIME_NOW and DISPATCH_TIME_FOREVER as
 * special cases, converted to the steady clock for waits. RunTask hands work to a fixed pool of
 * detached worker threads shared by the whole process.
 */
#include "platform/cmioext/Dispatch.h"

#include <pthread.h>

#include <chrono>
#include <vector>

#include "platform/MachTime.h"

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC, the host clock

// Reads a host time as nanoseconds since the steady clock's epoch, the form in which the waits
// below take their deadlines.
Clock::time_point AtHostTime(dispatch_time_t t) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(t)));
}

void NameThread(const std::string& name) {
  // Linux limits thread names to 15 characters plus the terminator, so longer labels are cut.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t deltaNs) {
  // FOREVER stays FOREVER, and NOW becomes the current host time. deltaNs is added modulo 2^64, so
  // a negative delta moves earlier: base 1000 with -200 gives 800.
  if (when == DISPATCH_TIME_FOREVER) return when;
  const dispatch_time_t base = when == DISPATCH_TIME_NOW ? mach_absolute_time() : when;
  return base + static_cast<dispatch_time_t>(deltaNs);
}

// ---- Queues

struct dispatch_queue_s::SCore {
  explicit SCore(std::string l) : label(std::move(l)) {}
  const std::string label;
  base::CMutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> blocks GUARDED_BY(mutex);
  bool stop GUARDED_BY(mutex) = false;

  void Loop() {
    NameThread(label);
    for (;;) {
      std::function<void()> block;
      {
        base::CUniqueLock lock(mutex);
        lock.Wait(wake, [this]() REQUIRES(mutex) { return stop || !blocks.empty(); });
        // The loop ends only when stop is set and no block is left, so blocks queued before
        // destruction still run.
        if (blocks.empty()) return;
        block = std::move(blocks.front());
        blocks.pop_front();
      }
      block();
    }
  }
};

dispatch_queue_s::dispatch_queue_s(const std::string& label) : m_Core(std::make_shared<SCore>(label)) {
  // The thread holds its own reference to the core, which keeps the mutex and block list alive
  // after a detached queue object is destroyed.
  m_Thread = std::thread([core = m_Core]() { core->Loop(); });
}

dispatch_queue_s::~dispatch_queue_s() {
  {
    base::CLockGuard lock(m_Core->mutex);
    m_Core->stop = true;
  }
  m_Core->wake.notify_one();
  // A queue released from one of its own blocks cannot join its own thread, so it detaches. That
  // thread then finishes the remaining blocks and exits.
  if (IsCurrent())
    m_Thread.detach();
  else
    m_Thread.join();
}

void dispatch_queue_s::Async(std::function<void()> block) {
  {
    base::CLockGuard lock(m_Core->mutex);
    m_Core->blocks.push_back(std::move(block));
  }
  m_Core->wake.notify_one();
}

void dispatch_queue_s::Sync(const std::function<void()>& block) {
  // Runs inline on the queue's own thread, since waiting there for a block queued behind the
  // current one would never finish.
  if (IsCurrent()) {
    block();
    return;
  }
  std::mutex doneMutex;
  std::condition_variable doneCond;
  bool done = false;
  Async([&]() {
    block();
    // done is set and notified under doneMutex, so the waiter cannot return and destroy these
    // stack variables before notify_one finishes.
    std::lock_guard<std::mutex> lock(doneMutex);
    done = true;
    doneCond.notify_one();
  });
  std::unique_lock<std::mutex> lock(doneMutex);
  doneCond.wait(lock, [&]() { return done; });
}

dispatch_queue_t dispatch_queue_create(const char* label) { return std::make_shared<dispatch_queue_s>(label); }
void dispatch_async(const dispatch_queue_t& queue, std::function<void()> block) { queue->Async(std::move(block)); }
void dispatch_sync(const dispatch_queue_t& queue, const std::function<void()>& block) { queue->Sync(block); }

// ---- Timers

struct dispatch_source_s::SState {
  base::CMutex mutex;
  std::condition_variable wake;
  dispatch_queue_t queue;
  dispatch_time_t start GUARDED_BY(mutex) = DISPATCH_TIME_NOW;
  uint64_t interval GUARDED_BY(mutex) = 0;
  std::function<void()> handler GUARDED_BY(mutex);
  std::function<void()> cancelHandler GUARDED_BY(mutex);
  bool resumed GUARDED_BY(mutex) = false;
  bool cancelled GUARDED_BY(mutex) = false;
  bool tickWaiting GUARDED_BY(mutex) = false;  // a tick is on the queue and has not run yet

  static void Fire(const std::shared_ptr<SState>& state) {
    std::function<void()> handler;
    {
      base::CLockGuard lock(state->mutex);
      // tickWaiting is cleared first so the timer thread may post the next tick. The handler is
      // copied and run outside the lock, so it can reset or cancel its own timer.
      state->tickWaiting = false;
      if (state->cancelled) return;
      handler = state->handler;
    }
    if (handler) handler();
  }

  // The timer's own thread: waits for each deadline, start + n * interval.
  static void Run(std::shared_ptr<SState> state) {
    base::CUniqueLock lock(state->mutex);
    // start is read once, when the thread begins; the loop rereads only the interval.
    dispatch_time_t next = state->start == DISPATCH_TIME_NOW ? mach_absolute_time() : state->start;
    for (;;) {
      // WaitUntil returns true on cancel, which ends the thread; otherwise the deadline has
      // passed.
      if (lock.WaitUntil(state->wake, AtHostTime(next), [&]() REQUIRES(state->mutex) { return state->cancelled; }))
        return;
      // At most one tick waits on the queue: a deadline reached while the last tick has not yet
      // run is dropped, not queued twice.
      if (!state->tickWaiting) {
        state->tickWaiting = true;
        state->queue->Async([state]() { Fire(state); });
      }
      // An interval of 0 makes a one-shot timer.
      if (state->interval == 0) return;
      const dispatch_time_t now = mach_absolute_time();
      next += state->interval;
      // Missed deadlines are skipped up to the first one after now. For example, interval 10, now
      // 35 and next 20 give 20 + 10 + 10 = 40.
      if (next <= now) next += (now - next) / state->interval * state->interval + state->interval;
    }
  }
};

dispatch_source_s::dispatch_source_s(dispatch_queue_t queue) : m_State(std::make_shared<SState>()) {
  m_State->queue = std::move(queue);
}

// Destroying the source cancels it so its timer thread stops, but the cancel handler is not
// posted.
dispatch_source_s::~dispatch_source_s() {
  base::CLockGuard lock(m_State->mutex);
  m_State->cancelled = true;
  m_State->wake.notify_one();
}

dispatch_source_t dispatch_source_create_timer(const dispatch_queue_t& queue) {
  return std::make_shared<dispatch_source_s>(queue);
}

void dispatch_source_set_timer(const dispatch_source_t& source, dispatch_time_t start, uint64_t intervalNs,
                               uint64_t) {
  base::CLockGuard lock(source->m_State->mutex);
  source->m_State->start = start;
  source->m_State->interval = intervalNs;
}

void dispatch_source_set_event_handler(const dispatch_source_t& source, std::function<void()> handler) {
  base::CLockGuard lock(source->m_State->mutex);
  source->m_State->handler = std::move(handler);
}

void dispatch_source_set_cancel_handler(const dispatch_source_t& source, std::function<void()> handler) {
  base::CLockGuard lock(source->m_State->mutex);
  source->m_State->cancelHandler = std::move(handler);
}

void dispatch_resume(const dispatch_source_t& source) {
  std::shared_ptr<dispatch_source_s::SState> state = source->m_State;
  base::CLockGuard lock(state->mutex);
  // Only the first resume starts a thread; resuming a cancelled timer does nothing.
  if (state->resumed || state->cancelled) return;
  state->resumed = true;
  std::thread([state]() { dispatch_source_s::SState::Run(state); }).detach();
}

void dispatch_source_cancel(const dispatch_source_t& source) {
  std::shared_ptr<dispatch_source_s::SState> state = source->m_State;
  std::function<void()> cancelHandler;
  {
    base::CLockGuard lock(state->mutex);
    // Cancel takes effect once. The handler is moved out so it is posted at most once, and a tick
    // already queued sees cancelled set and does nothing.
    if (state->cancelled) return;
    state->cancelled = true;
    cancelHandler = std::move(state->cancelHandler);
  }
  state->wake.notify_one();
  if (cancelHandler) state->queue->Async(std::move(cancelHandler));
}

// ---- Semaphores and groups

void dispatch_semaphore_s::Signal() {
  base::CLockGuard lock(m_Mutex);
  ++m_Count;
  m_Cond.notify_one();
}

bool dispatch_semaphore_s::Wait(dispatch_time_t deadline) {
  base::CUniqueLock lock(m_Mutex);
  const auto ready = [this]() REQUIRES(m_Mutex) { return m_Count > 0; };
  // NOW only tests the count, and FOREVER waits without limit. Any other deadline waits until that
  // time and returns false on timeout.
  if (deadline == DISPATCH_TIME_FOREVER)
    lock.Wait(m_Cond, ready);
  else if (deadline != DISPATCH_TIME_NOW && !lock.WaitUntil(m_Cond, AtHostTime(deadline), ready))
    return false;
  // Rechecked for the NOW case, which skipped waiting.
  if (!ready()) return false;
  --m_Count;
  return true;
}

dispatch_semaphore_t dispatch_semaphore_create(long value) { return std::make_shared<dispatch_semaphore_s>(value); }

long dispatch_semaphore_signal(const dispatch_semaphore_t& sema) {
  sema->Signal();
  return 0;
}

// Returns 0 when a count was taken and 1 on timeout.
long dispatch_semaphore_wait(const dispatch_semaphore_t& sema, dispatch_time_t deadline) {
  return sema->Wait(deadline) ? 0 : 1;
}

void dispatch_group_s::Enter() {
  base::CLockGuard lock(m_Mutex);
  ++m_Count;
}

void dispatch_group_s::Leave() {
  base::CLockGuard lock(m_Mutex);
  // Waiters wake only when the count reaches zero; Wait also treats a count below zero as empty.
  if (--m_Count == 0) m_Cond.notify_all();
}

bool dispatch_group_s::Wait(dispatch_time_t deadline) {
  base::CUniqueLock lock(m_Mutex);
  const auto empty = [this]() REQUIRES(m_Mutex) { return m_Count <= 0; };
  if (deadline == DISPATCH_TIME_FOREVER) {
    lock.Wait(m_Cond, empty);
    return true;
  }
  // NOW reports emptiness at once without waiting.
  if (deadline == DISPATCH_TIME_NOW) return empty();
  return lock.WaitUntil(m_Cond, AtHostTime(deadline), empty);
}

dispatch_group_t dispatch_group_create() { return std::make_shared<dispatch_group_s>(); }
void dispatch_group_enter(const dispatch_group_t& group) { group->Enter(); }
void dispatch_group_leave(const dispatch_group_t& group) { group->Leave(); }
long dispatch_group_wait(const dispatch_group_t& group, dispatch_time_t deadline) {
  return group->Wait(deadline) ? 0 : 1;
}

// ---- Task pool

namespace cmioext {
namespace {

class CTaskPool {
 public:
  CTaskPool() {
    // Between 2 and 8 workers: a hardware_concurrency of 0 gives 2, and 16 cores give 8.
    const unsigned n = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    for (unsigned i = 0; i < n; ++i)
      std::thread([this]() {
        NameThread("taskPool");
        Loop();
      }).detach();
  }
  void Run(std::function<void()> task) {
    {
      base::CLockGuard lock(m_Mutex);
      m_Tasks.push_back(std::move(task));
    }
    m_Wake.notify_one();
  }

 private:
  void Loop() {
    for (;;) {
      std::function<void()> task;
      {
        base::CUniqueLock lock(m_Mutex);
        // Tasks are taken in FIFO order by whichever worker wakes; when there are more tasks than
        // workers, the rest wait in m_Tasks.
        lock.Wait(m_Wake, [this]() REQUIRES(m_Mutex) { return !m_Tasks.empty(); });
        task = std::move(m_Tasks.front());
        m_Tasks.pop_front();
      }
      task();
    }
  }
  base::CMutex m_Mutex;
  std::condition_variable m_Wake;
  std::deque<std::function<void()>> m_Tasks GUARDED_BY(m_Mutex);
};

}  // namespace

void RunTask(std::function<void()> task) {
  // The static is initialized once, even when the first calls come concurrently.
  static CTaskPool* pool = new CTaskPool();  // lives for the whole process, as its threads do
  pool->Run(std::move(task));
}

}  // namespace cmioext
