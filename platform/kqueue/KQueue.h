#pragma once
// Kernel event queue, as the transport poller and the process watchdogs call it:
// readable descriptors, timers and process exit. Backed by epoll, timerfd and
// pidfd. The queue descriptor is an epoll descriptor, so a plain close() ends it.
#include <cstdint>
#include <ctime>

struct kevent {
  uintptr_t ident;  // descriptor, timer id or pid
  int16_t filter;
  uint16_t flags;
  uint32_t fflags;
  intptr_t data;  // timer period in ms on input; on output bytes ready, expirations or errno
  void* udata;
};

// Filters.
constexpr int16_t EVFILT_READ = -1;
constexpr int16_t EVFILT_PROC = -5;
constexpr int16_t EVFILT_TIMER = -7;

// Flags of a change, and what comes back.
constexpr uint16_t EV_ADD = 0x0001;
constexpr uint16_t EV_DELETE = 0x0002;
constexpr uint16_t EV_ENABLE = 0x0004;
constexpr uint16_t EV_ONESHOT = 0x0010;
constexpr uint16_t EV_ERROR = 0x4000;  // the change failed: data holds the errno

// Filter flags of EVFILT_PROC.
constexpr uint32_t NOTE_EXIT = 0x80000000u;

inline void EV_SET(struct kevent* kev, uintptr_t ident, int16_t filter, uint16_t flags, uint32_t fflags,
                   intptr_t data, void* udata) {
  *kev = {ident, filter, flags, fflags, data, udata};
}

// A new queue descriptor, or -1 with errno.
int kqueue();

// Applies the changes in order, then waits for up to nevents events (timeout null:
// no limit). A change that fails is reported as an EV_ERROR event while there is
// room in the event list, else the call fails with its errno. Returns the number of
// events, 0 on time-out, -1 with errno (EINTR when a signal interrupted the wait).
int kevent(int kq, const struct kevent* changelist, int nchanges, struct kevent* eventlist, int nevents,
           const struct timespec* timeout);
