#pragma once
// Run loops with their timers and sources. Timers fire on an absolute grid
// (timerfd), sources when their descriptor is readable. The main run loop runs
// on whichever thread runs it: CFRunLoopRun in a plain program, a socket
// notifier on MainRunLoopDescriptor under Qt. A thread that was given a loop of
// its own (MakeRunLoopCurrent) runs that one instead. Invalidating a timer or
// removing a source never waits, also from its own callback.
#include "platform/cf/CoreFoundation.h"
#include "platform/cmiohost/Export.h"

using CFAbsoluteTime = double;  // seconds since 2001-01-01
using CFTimeInterval = double;
using CFOptionFlags = unsigned long;
struct __CFRunLoop;
using CFRunLoopRef = __CFRunLoop*;
struct __CFRunLoopTimer;
using CFRunLoopTimerRef = __CFRunLoopTimer*;
struct __CFRunLoopSource;
using CFRunLoopSourceRef = __CFRunLoopSource*;
using CFRunLoopTimerCallBack = void (*)(CFRunLoopTimerRef timer, void* info);
struct CFRunLoopTimerContext {
  CFIndex version;
  void* info;
  const void* (*retain)(const void* info);
  void (*release)(const void* info);
  CFStringRef (*copyDescription)(const void* info);
};
using CFRunLoopRunResult = SInt32;
constexpr CFRunLoopRunResult kCFRunLoopRunFinished = 1;
constexpr CFRunLoopRunResult kCFRunLoopRunStopped = 2;
constexpr CFRunLoopRunResult kCFRunLoopRunTimedOut = 3;
constexpr CFRunLoopRunResult kCFRunLoopRunHandledSource = 4;

extern "C" {
CMIOHOST_EXPORT extern const CFStringRef kCFRunLoopCommonModes;
CMIOHOST_EXPORT extern const CFStringRef kCFRunLoopDefaultMode;

CMIOHOST_EXPORT CFAbsoluteTime CFAbsoluteTimeGetCurrent();
CMIOHOST_EXPORT CFRunLoopRef CFRunLoopGetMain();
// The calling thread's own loop; the main one for a thread that was given none.
CMIOHOST_EXPORT CFRunLoopRef CFRunLoopGetCurrent();
// A repeating timer (interval > 0) whose first fire is at fireDate (at once when
// that has passed). The context's retain runs now, its release when the timer goes.
CMIOHOST_EXPORT CFRunLoopTimerRef CFRunLoopTimerCreate(CFAllocatorRef allocator, CFAbsoluteTime fireDate,
                                                       CFTimeInterval interval, CFOptionFlags flags, CFIndex order,
                                                       CFRunLoopTimerCallBack callout,
                                                       CFRunLoopTimerContext* context);
CMIOHOST_EXPORT void CFRunLoopAddTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode);
CMIOHOST_EXPORT void CFRunLoopRemoveTimer(CFRunLoopRef rl, CFRunLoopTimerRef timer, CFStringRef mode);
CMIOHOST_EXPORT void CFRunLoopTimerInvalidate(CFRunLoopTimerRef timer);
CMIOHOST_EXPORT Boolean CFRunLoopTimerIsValid(CFRunLoopTimerRef timer);
CMIOHOST_EXPORT void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
CMIOHOST_EXPORT void CFRunLoopRemoveSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
// Runs the current run loop until CFRunLoopStop; a stop that came first ends it at once.
CMIOHOST_EXPORT void CFRunLoopRun();
CMIOHOST_EXPORT CFRunLoopRunResult CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds,
                                                      Boolean returnAfterSourceHandled);
CMIOHOST_EXPORT void CFRunLoopStop(CFRunLoopRef rl);
}

namespace cmiohost {
// Readable when a timer of the main run loop is due: a Qt program runs
// CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false) when it is.
CMIOHOST_EXPORT int MainRunLoopDescriptor();

// A run loop of its own for a thread, one reference to the caller (CFRelease);
// null when the system has no descriptors left.
CMIOHOST_EXPORT CFRunLoopRef CreateRunLoop();
// From now on the calling thread's current run loop is `rl` (null: the main one again),
// held until the thread ends or gets another.
CMIOHOST_EXPORT void MakeRunLoopCurrent(CFRunLoopRef rl);
// A source that calls `perform(info)` on the loop's thread while `fd` is readable;
// the descriptor stays the caller's. One reference to the caller (CFRelease).
CMIOHOST_EXPORT CFRunLoopSourceRef CreateDescriptorSource(int fd, void (*perform)(void* info), void* info);
}  // namespace cmiohost
