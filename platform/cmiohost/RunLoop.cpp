/*
 * Implements the run-loop calls over Linux epoll: each loop owns an epoll descriptor plus an
 * eventfd that CFRunLoopStop writes. Timers are timerfds armed with an absolute CLOCK_MONOTONIC
 * time when added; sources wrap a caller's descriptor. Adding gives each item a key from nextKey,
 * stored as the epoll event's data and as the map key. RunOnce waits, copies the references for
 * ready keys under the mutex, then calls callbacks unlocked, so a callback may remove or
 * invalidate itself. A thread_local reference lets a thread run its own loop instead of the main
 * one.
 */
#include "platform/cmiohost/RunLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"

struct __CFRunLoopTimer : cf::CRefObject {
  __CFRunLoopTimer() : CRefObject(TypeID()) {}
  ~__CFRunLoopTimer() override {
    if (fd >= 0) close(fd);
    if (context.release) context.release(context.info);
  }
  static CFTypeID TypeID() {
    static const CFTypeID id = cf::RegisterType("CFRunLoopTimer");
    return id;
  }
  int fd = -1;
  // Computed at creation but set on the timerfd only by CFRunLoopAddTimer; an absolute time
  // already passed fires at once.
  itimerspec grid{};  // absolute first fire on CLOCK_MONOTONIC, then the interval
  CFRunLoopTimerCallBack callout = nullptr;
  CFRunLoopTimerContext context{};
  // Cleared by CFRunLoopTimerInvalidate; RunOnce checks it after reading the timerfd, so an event
  // that raced the invalidation calls nothing.
  std::atomic<bool> valid{true};
  std::atomic<uint64_t> key{0};  // its entry in the run loop; 0 when not in it
  // Set when added and not cleared on removal; Remove's key check makes a later Remove through it
  // do nothing.
  std::atomic<CFRunLoopRef> loop{nullptr};  // the loop it is in
};

struct __CFRunLoopSource : cf::CRefObject {
  __CFRunLoopSource() : CRefObject(TypeID()) {}
  static CFTypeID TypeID() {
    static const CFTypeID id = cf::RegisterType("CFRunLoopSource");
    return id;
  }
  int fd = -1;
  void (*perform)(void* info) = nullptr;
  void* info = nullptr;
  std::atomic<uint64_t> key{0};  // its entry in the run loop; 0 when not in it
};

struct __CFRunLoop : cf::CRefObject {
  __CFRunLoop()
      : CRefObject(TypeID()), epoll(epoll_create1(EPOLL_CLOEXEC)), wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = 0;
    epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &e);
  }
  ~__CFRunLoop() override {
    if (epoll >= 0) close(epoll);
    if (wake >= 0) close(wake);
  }
  static CFTypeID TypeID() {
    static const CFTypeID id = cf::RegisterType("CFRunLoop");
    return id;
  }
  const int epoll;
  const int wake;  // CFRunLoopStop
  // Set by CFRunLoopStop and consumed with exchange(false), so one stop ends one run.
  std::atomic<bool> stop{false};
  base::CMutex mutex;
  uint64_t nextKey GUARDED_BY(mutex) = 1;
  std::map<uint64_t, cf::CRef<CFRunLoopTimerRef>> timers GUARDED_BY(mutex);
  std::map<uint64_t, cf::CRef<CFRunLoopSourceRef>> sources GUARDED_BY(mutex);
};

namespace {

constexpr double kSecondsFrom1970To2001 = 978307200.0;

// The calling thread's own loop, when it was given one.
thread_local cf::CRef<CFRunLoopRef> tCurrent;

// Exchanging the key to 0 lets only one of several concurrent removers proceed. The reference
// moves into `held`, declared before the lock, so the timer's destructor (closing the fd, running
// the context release) runs after the mutex is released.
void Remove(CFRunLoopRef rl, CFRunLoopTimerRef timer) {
  const uint64_t key = timer->key.exchange(0);
  if (!key) return;
  cf::CRef<CFRunLoopTimerRef> held;  // released after unlocking
  base::CLockGuard lock(rl->mutex);
  auto it = rl->timers.find(key);
  if (it == rl->timers.end()) return;
  epoll_ctl(rl->epoll, EPOLL_CTL_DEL, timer->fd, nullptr);
  held = std::move(it->second);
  rl->timers.erase(it);
}

// Runs what is due within `timeoutMs` (-1: until something is). True when a timer or source fired.
bool RunOnce(CFRunLoopRef rl, int timeoutMs) {
  epoll_event events[16];
  // At most 16 events per wait; epoll is level-triggered here, so the rest are returned by the
  // next wait.
  const int n = epoll_wait(rl->epoll, events, 16, timeoutMs);
  bool fired = false;
  for (int i = 0; i < n; ++i) {
    const uint64_t key = events[i].data.u64;
    // The eventfd is not read here; it keeps epoll_wait returning until CFRunLoopRun or
    // CFRunLoopRunInMode drains it.
    if (key == 0) continue;  // the stop event
    cf::CRef<CFRunLoopTimerRef> timer;  // held for its callback
    cf::CRef<CFRunLoopSourceRef> source;
    {
      base::CLockGuard lock(rl->mutex);
      auto it = rl->timers.find(key);
      if (it != rl->timers.end()) timer = it->second;
      auto found = rl->sources.find(key);
      if (found != rl->sources.end()) source = found->second;
    }
    // A source fires on every pass while its descriptor stays readable, so perform has to consume
    // what is pending.
    if (source) {
      source.get()->perform(source.get()->info);
      fired = true;
      continue;
    }
    if (!timer) continue;  // removed since the wait returned
    uint64_t expirations = 0;
    // The timerfd is nonblocking: if another pass already read it, read fails and nothing is
    // called. Reading re-arms the level-triggered readiness.
    if (read(timer.get()->fd, &expirations, sizeof expirations) != sizeof expirations) continue;
    if (!timer.get()->valid) continue;
    // Missed fires are skipped: one call however many grid points passed.
    timer.get()->callout(timer.get(), timer.get()->context.info);
    fired = true;
  }
  return fired;
}

}  // namespace

const CFStringRef kCFRunLoopCommonModes = CFSTR("kCFRunLoopCommonModes");
const CFStringRef kCFRunLoopDefaultMode = CFSTR("kCFRunLoopDefaultMode");

CFAbsoluteTime CFAbsoluteTimeGetCurrent() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Unix seconds shifted to the 2001 origin: a wall clock of 978307200 s gives 0.
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9 - kSecondsFrom1970To2001;
}

CFRunLoopRef CFRunLoopGetMain() {
  static CFRunLoopRef main = new __CFRunLoop();  // lives as long as the process
  return main;
}

CFRunLoopRef CFRunLoopGetCurrent() { return tCurrent ? tCurrent.get() : CFRunLoopGetMain(); }

CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef, CFAbsoluteTime fireDate, CFTimeInterval interval,
                                       CFOptionFlags, CFIndex, CFRunLoopTimerCallBack callout,
                                       CFRunLoopTimerContext* context) {
  // An interval of 0 leaves it_interval zero, so the timerfd fires once and does not repeat.
  if (!callout || !std::isfinite(fireDate) || !std::isfinite(interval) || interval < 0) return nullptr;
  const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) return nullptr;
  auto* timer = new __CFRunLoopTimer();
  timer->fd = fd;
  timer->callout = callout;
  if (context) {
    timer->context = *context;
    if (context->retain) timer->context.info = const_cast<void*>(context->retain(context->info));
  }
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The wall-clock delay is added to the monotonic now. At least 1 ns is kept because an all-zero
  // it_value would disarm the timerfd. Example: fireDate 2.5 s ahead and interval 0.1 give first =
  // now + 2500000000 ns and step 100000000 ns.
  const double delay = std::max(0.0, fireDate - CFAbsoluteTimeGetCurrent());
  const int64_t first = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec +
                        std::max<int64_t>(1, static_cast<int64_t>(delay * 1e9));
  const auto step = static_cast<int64_t>(std::llround(interval * 1e9));
  timer->grid.it_value = {static_cast<time_t>(first / 1000000000), static_cast<long>(first % 1000000000)};
  timer->grid.it_interval = {static_cast<time_t>(step / 1000000000), static_cast<long>(step % 1000000000)};
  return timer;
}

void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef) {
  // A timer already in a loop (key not 0) or invalidated is ignored, so it is in at most one loop.
  if (!rl || !timer || !timer->valid || timer->key) return;
  base::CLockGuard lock(rl->mutex);
  const uint64_t key = rl->nextKey++;
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = key;
  // On either failure the key stays 0 and nothing is recorded, so a later add may try again.
  if (timerfd_settime(timer->fd, TFD_TIMER_ABSTIME, &timer->grid, nullptr) != 0 ||
      epoll_ctl(rl->epoll, EPOLL_CTL_ADD, timer->fd, &e) != 0)
    return;
  // The loop holds its own reference until Remove drops it.
  rl->timers[key] = cf::CRef<CFRunLoopTimerRef>::Retained(timer);
  timer->key = key;
  timer->loop = rl;
}

void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef) {
  if (rl && timer) Remove(rl, timer);
}

void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer) {
  if (!timer) return;
  timer->valid = false;
  // valid is cleared first, so a fire already picked up by RunOnce sees it and calls nothing.
  if (CFRunLoopRef rl = timer->loop) Remove(rl, timer);
}

Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer) { return timer && timer->valid; }

void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef) {
  if (!rl || !source || source->key) return;
  base::CLockGuard lock(rl->mutex);
  const uint64_t key = rl->nextKey++;
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.u64 = key;
  if (epoll_ctl(rl->epoll, EPOLL_CTL_ADD, source->fd, &e) != 0) return;
  rl->sources[key] = cf::CRef<CFRunLoopSourceRef>::Retained(source);
  source->key = key;
}

void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef) {
  if (!rl || !source) return;
  cf::CRef<CFRunLoopSourceRef> held;  // released after unlocking
  base::CLockGuard lock(rl->mutex);
  auto it = rl->sources.find(source->key);
  // Checking identity keeps a key that matches a different source in this loop from removing that
  // one.
  if (it == rl->sources.end() || it->second.get() != source) return;
  source->key = 0;
  epoll_ctl(rl->epoll, EPOLL_CTL_DEL, source->fd, nullptr);
  held = std::move(it->second);
  rl->sources.erase(it);
}

void CFRunLoopRun() {
  CFRunLoopRef rl = CFRunLoopGetCurrent();
  while (!rl->stop.exchange(false)) RunOnce(rl, -1);
  uint64_t drained;
  // The eventfd is nonblocking: one read takes the whole counter and the next fails, ending the
  // loop.
  while (read(rl->wake, &drained, sizeof drained) == sizeof drained) {
  }
}

CFRunLoopRunResult CFRunLoopRunInMode(CFStringRef, CFTimeInterval seconds, Boolean returnAfterSourceHandled) {
  CFRunLoopRef rl = CFRunLoopGetCurrent();
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (rl->stop.exchange(false)) {
      uint64_t drained;
      while (read(rl->wake, &drained, sizeof drained) == sizeof drained) {
      }
      return kCFRunLoopRunStopped;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds still left of the budget; rounding up to whole milliseconds means 0.0004 s waits 1
    // ms instead of 0.
    const double left = seconds - ((now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9);
    const bool fired = RunOnce(rl, left > 0 ? static_cast<int>(std::ceil(left * 1000)) : 0);
    if (fired && returnAfterSourceHandled) return kCFRunLoopRunHandledSource;
    // With seconds 0 the loop does exactly one non-blocking pass, as the Qt notifier's call needs.
    if (left <= 0) return kCFRunLoopRunTimedOut;
  }
}

void CFRunLoopStop(CFRunLoopRef rl) {
  if (!rl) return;
  rl->stop = true;
  const uint64_t one = 1;
  (void)!write(rl->wake, &one, sizeof one);
}

namespace cmiohost {
// An epoll descriptor is itself readable while any descriptor registered in it is ready, so one
// notifier covers all timers and sources.
int MainRunLoopDescriptor() { return CFRunLoopGetMain()->epoll; }

CFRunLoopRef CreateRunLoop() {
  auto* rl = new __CFRunLoop();
  // Either descriptor can fail when the process runs out; the half-built loop is released.
  if (rl->epoll >= 0 && rl->wake >= 0) return rl;
  CFRelease(rl);
  return nullptr;
}

// The thread_local reference keeps rl alive until the thread ends or this is called again.
void MakeRunLoopCurrent(CFRunLoopRef rl) { tCurrent = cf::CRef<CFRunLoopRef>::Retained(rl); }

CFRunLoopSourceRef CreateDescriptorSource(int fd, void (*perform)(void* info), void* info) {
  if (fd < 0 || !perform) return nullptr;
  auto* source = new __CFRunLoopSource();
  source->fd = fd;
  source->perform = perform;
  source->info = info;
  // The descriptor is not closed by the source; it stays the caller's.
  return source;
}
}  // namespace cmiohost
