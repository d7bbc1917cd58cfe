#include "platform/kqueue/KQueue.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/kqueue/KQueueTesting.h"

namespace {

using Clock = std::chrono::steady_clock;
// Without pidfd a watched process is looked at once a second.
constexpr std::chrono::milliseconds kProcPollPass{1000};

struct Registration {
  uint64_t key = 0;  // epoll data; unique, so a stale epoll event is recognised
  uintptr_t ident = 0;
  int16_t filter = 0;
  uint16_t flags = 0;
  uint32_t fflags = 0;
  void* udata = nullptr;
  int ownedFd = -1;     // timerfd or pidfd; -1 for EVFILT_READ and polled processes
  bool polled = false;  // process watched by polling
};

using RegId = std::pair<int16_t, uintptr_t>;  // (filter, ident)

struct Queue {
  std::map<RegId, Registration> regs;
  std::unordered_map<uint64_t, RegId> byKey;
  Clock::time_point nextPollPass{};
  std::vector<struct kevent> pending;  // polled exits found but not yet returned
};

base::CMutex g_Lock;
std::unordered_map<int, std::unique_ptr<Queue>> g_Queues GUARDED_BY(g_Lock);
uint64_t g_NextKey GUARDED_BY(g_Lock) = 1;
std::atomic<bool> g_ForcePolled{false};

void CloseOwned(Registration& reg) {
  if (reg.ownedFd >= 0) ::close(reg.ownedFd);
  reg.ownedFd = -1;
}

void Unregister(int kq, Queue& q, std::map<RegId, Registration>::iterator it) {
  Registration& reg = it->second;
  int fd = reg.ownedFd >= 0 ? reg.ownedFd : (reg.filter == EVFILT_READ ? static_cast<int>(reg.ident) : -1);
  if (fd >= 0) ::epoll_ctl(kq, EPOLL_CTL_DEL, fd, nullptr);  // a closed descriptor has left already
  CloseOwned(reg);
  q.byKey.erase(reg.key);
  q.regs.erase(it);
}

// Ended means gone or a zombie: its exit has happened even if nobody reaped it.
bool ProcessEnded(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "re");
  if (!f) return false;
  char buf[512];
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // "pid (comm) S ...": the name may hold anything, so the state follows the last ')'.
  const char* close = nullptr;
  for (size_t i = 0; i < n; ++i)
    if (buf[i] == ')') close = buf + i;
  if (!close || close + 2 >= buf + n) return false;
  char state = close[2];
  return state == 'Z' || state == 'X';
}

// Adds a descriptor the registration owns (pidfd, timerfd) to the epoll set; on
// failure closes it and returns the errno.
int WatchOwned(int kq, int fd, Registration& reg) {
  epoll_event ee{};
  ee.events = EPOLLIN;
  ee.data.u64 = reg.key;
  if (::epoll_ctl(kq, EPOLL_CTL_ADD, fd, &ee) != 0) {
    int e = errno;
    ::close(fd);
    return e;
  }
  reg.ownedFd = fd;
  return 0;
}

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

struct kevent ExitEvent(const Registration& reg) {
  struct kevent ev;
  EV_SET(&ev, reg.ident, EVFILT_PROC, reg.flags & EV_ONESHOT, NOTE_EXIT, 0, reg.udata);
  return ev;
}

int AddProc(int kq, Queue& q, Registration& reg) {
  if (reg.fflags != NOTE_EXIT) return EINVAL;
  pid_t pid = static_cast<pid_t>(reg.ident);
  if (pid <= 0) return ESRCH;
  if (!g_ForcePolled.load()) {
    int fd = PidfdOpen(pid);
    if (fd >= 0) return WatchOwned(kq, fd, reg);  // a zombie's pidfd is readable at once
    if (errno == ESRCH) return ESRCH;
    // ENOSYS (old kernel) or a filter refusing it: fall back to polling.
  }
  if (::kill(pid, 0) != 0 && errno == ESRCH) return ESRCH;
  reg.polled = true;
  if (ProcessEnded(pid)) q.pending.push_back(ExitEvent(reg));
  return 0;
}

int AddTimer(Registration& reg, intptr_t periodMs, int kq) {
  if (periodMs < 0) return EINVAL;
  int fd = reg.ownedFd;
  bool created = false;
  if (fd < 0) {
    fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return errno;
    created = true;
  }
  itimerspec its{};
  its.it_value.tv_sec = periodMs / 1000;
  its.it_value.tv_nsec = (periodMs % 1000) * 1000000L;
  if (periodMs == 0) its.it_value.tv_nsec = 1;  // zero would disarm: fire at once instead
  if (!(reg.flags & EV_ONESHOT)) its.it_interval = its.it_value;
  if (::timerfd_settime(fd, 0, &its, nullptr) != 0) {
    int e = errno;
    if (created) ::close(fd);
    return e;
  }
  return created ? WatchOwned(kq, fd, reg) : 0;
}

int AddRead(int kq, const Registration& reg) {
  epoll_event ee{};
  // An error pending on the socket (an ICMP refusal) must wake the reader too.
  ee.events = EPOLLIN | EPOLLERR | EPOLLHUP | ((reg.flags & EV_ONESHOT) ? static_cast<uint32_t>(EPOLLONESHOT) : 0u);
  ee.data.u64 = reg.key;
  int fd = static_cast<int>(reg.ident);
  if (::epoll_ctl(kq, EPOLL_CTL_ADD, fd, &ee) == 0) return 0;
  // Registered before, or a closed descriptor whose number came back: update it.
  if (errno == EEXIST && ::epoll_ctl(kq, EPOLL_CTL_MOD, fd, &ee) == 0) return 0;
  return errno;
}

// Returns 0 or the errno of the change.
int ApplyChange(int kq, Queue& q, const struct kevent& ch) REQUIRES(g_Lock) {
  if (ch.filter != EVFILT_READ && ch.filter != EVFILT_PROC && ch.filter != EVFILT_TIMER) return EINVAL;
  RegId id{ch.filter, ch.ident};
  auto it = q.regs.find(id);
  if (ch.flags & EV_DELETE) {
    if (it == q.regs.end()) return ENOENT;
    Unregister(kq, q, it);
    return 0;
  }
  if (!(ch.flags & EV_ADD)) {
    if (ch.flags & EV_ENABLE) return it == q.regs.end() ? ENOENT : 0;  // never disabled
    return EINVAL;
  }
  bool isNew = it == q.regs.end();
  Registration reg = isNew ? Registration{} : it->second;
  if (isNew) reg.key = g_NextKey++;
  reg.ident = ch.ident;
  reg.filter = ch.filter;
  reg.flags = ch.flags & EV_ONESHOT;
  reg.fflags = ch.fflags;
  reg.udata = ch.udata;
  int err = 0;
  switch (ch.filter) {
    case EVFILT_READ:
      err = AddRead(kq, reg);
      break;
    case EVFILT_TIMER:
      err = AddTimer(reg, ch.data, kq);
      break;
    case EVFILT_PROC:
      if (isNew) err = AddProc(kq, q, reg);
      break;
  }
  if (err) return err;
  if (isNew) q.byKey[reg.key] = id;
  q.regs[id] = reg;
  return 0;
}

// Turns one epoll event into a kevent; false when it no longer stands for anything.
bool Translate(int kq, Queue& q, uint64_t key, struct kevent& out) REQUIRES(g_Lock) {
  auto k = q.byKey.find(key);
  if (k == q.byKey.end()) return false;
  auto it = q.regs.find(k->second);
  Registration& reg = it->second;
  bool done = (reg.flags & EV_ONESHOT) != 0;
  switch (reg.filter) {
    case EVFILT_READ: {
      int ready = 0;
      if (::ioctl(static_cast<int>(reg.ident), FIONREAD, &ready) != 0) ready = 0;
      EV_SET(&out, reg.ident, EVFILT_READ, reg.flags, 0, ready, reg.udata);
      break;
    }
    case EVFILT_TIMER: {
      uint64_t expirations = 0;
      if (::read(reg.ownedFd, &expirations, sizeof expirations) != sizeof expirations) return false;
      EV_SET(&out, reg.ident, EVFILT_TIMER, reg.flags, 0, static_cast<intptr_t>(expirations), reg.udata);
      break;
    }
    case EVFILT_PROC:
      out = ExitEvent(reg);
      done = true;  // a process ends once
      break;
  }
  if (done) Unregister(kq, q, it);
  return true;
}

// One polling pass over the processes watched without pidfd.
void PollProcesses(Queue& q) REQUIRES(g_Lock) {
  auto now = Clock::now();
  if (now < q.nextPollPass) return;
  q.nextPollPass = now + kProcPollPass;
  for (auto& [id, reg] : q.regs) {
    if (!reg.polled || !ProcessEnded(static_cast<pid_t>(reg.ident))) continue;
    bool queued = false;
    for (const auto& ev : q.pending) queued |= ev.filter == EVFILT_PROC && ev.ident == reg.ident;
    if (!queued) q.pending.push_back(ExitEvent(reg));
  }
}

bool HasPolled(const Queue& q) {
  for (const auto& [id, reg] : q.regs)
    if (reg.polled) return true;
  return false;
}

// Hands out the polled exits found so far; they end their registrations.
int TakePending(Queue& q, struct kevent* out, int room) REQUIRES(g_Lock) {
  int n = 0;
  while (n < room && !q.pending.empty()) {
    struct kevent ev = q.pending.front();
    q.pending.erase(q.pending.begin());
    auto it = q.regs.find({ev.filter, ev.ident});
    if (it == q.regs.end() || !it->second.polled) continue;  // deleted meanwhile
    q.byKey.erase(it->second.key);
    q.regs.erase(it);
    out[n++] = ev;
  }
  return n;
}

Queue* Find(int kq) REQUIRES(g_Lock) {
  auto it = g_Queues.find(kq);
  return it == g_Queues.end() ? nullptr : it->second.get();
}

}  // namespace

void KQueueForcePolledProcessWatch(bool polled) { g_ForcePolled = polled; }

int kqueue() {
  int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return -1;
  base::CLockGuard lock(g_Lock);
  // A queue closed with plain close() left its record behind; its number is ours now.
  auto& slot = g_Queues[fd];
  if (slot)
    for (auto& [id, reg] : slot->regs) CloseOwned(reg);
  slot = std::make_unique<Queue>();
  return fd;
}

int kevent(int kq, const struct kevent* changelist, int nchanges, struct kevent* eventlist, int nevents,
           const struct timespec* timeout) {
  if (nchanges < 0 || nevents < 0 || (nchanges > 0 && !changelist) || (nevents > 0 && !eventlist)) {
    errno = EINVAL;
    return -1;
  }
  int count = 0;
  {
    base::CLockGuard lock(g_Lock);
    Queue* q = Find(kq);
    if (!q) {
      errno = EBADF;
      return -1;
    }
    for (int i = 0; i < nchanges; ++i) {
      int err = ApplyChange(kq, *q, changelist[i]);
      if (!err) continue;
      if (count >= nevents) {
        errno = err;
        return -1;
      }
      eventlist[count] = changelist[i];
      eventlist[count].flags = EV_ERROR;
      eventlist[count].data = err;
      ++count;
    }
  }
  if (count > 0 || nevents == 0) return count;

  bool forever = timeout == nullptr;
  Clock::time_point deadline = Clock::now();
  if (!forever) {
    if (timeout->tv_sec < 0 || timeout->tv_nsec < 0 || timeout->tv_nsec >= 1000000000L) {
      errno = EINVAL;
      return -1;
    }
    deadline += std::chrono::seconds(timeout->tv_sec) + std::chrono::nanoseconds(timeout->tv_nsec);
  }
  std::vector<epoll_event> ready(static_cast<size_t>(nevents));
  for (;;) {
    int waitMs = -1;
    {
      base::CLockGuard lock(g_Lock);
      Queue* q = Find(kq);
      if (!q) {
        errno = EBADF;
        return -1;
      }
      PollProcesses(*q);
      int n = TakePending(*q, eventlist, nevents);
      if (n > 0) return n;
      auto now = Clock::now();
      if (!forever) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        waitMs = left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
      }
      if (HasPolled(*q)) {
        auto pass = std::chrono::ceil<std::chrono::milliseconds>(q->nextPollPass - now).count();
        pass = std::max<long long>(pass, 0);
        if (waitMs < 0 || pass < waitMs) waitMs = static_cast<int>(pass);
      }
    }
    int got = ::epoll_wait(kq, ready.data(), nevents, waitMs);
    if (got < 0) return -1;  // errno from epoll_wait: EINTR, EBADF
    {
      base::CLockGuard lock(g_Lock);
      Queue* q = Find(kq);
      if (!q) {
        errno = EBADF;
        return -1;
      }
      for (int i = 0; i < got; ++i)
        if (Translate(kq, *q, ready[i].data.u64, eventlist[count])) ++count;
      PollProcesses(*q);
      count += TakePending(*q, eventlist + count, nevents - count);
    }
    if (count > 0) return count;
    if (!forever && Clock::now() >= deadline) return 0;
  }
}
