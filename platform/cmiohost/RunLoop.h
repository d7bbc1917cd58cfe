#pragma once
// The main run loop and its timers. Timers fire on an absolute grid (timerfd)
// on whichever thread runs the main run loop: CFRunLoopRun in a plain program,
// a socket notifier on MainRunLoopDescriptor under Qt. Invalidating a timer
// never waits, also from the timer's own callback.
#include "platform/cf/CoreFoundation.h"
#include "platform/cmiohost/Export.h"

using CFAbsoluteTime = double;  // seconds since 2001-01-01
using CFTimeInterval = double;
using CFOptionFlags = unsigned long;
struct __CFRunLoop;
using CFRunLoopRef = __CFRunLoop*;
struct __CFRunLoopTimer;
using CFRunLoopTimerRef = __CFRunLoopTimer*;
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
// Runs the main run loop until CFRunLoopStop.
CMIOHOST_EXPORT void CFRunLoopRun();
CMIOHOST_EXPORT CFRunLoopRunResult CFRunLoopRunInMode(CFStringRef mode, CFTimeInterval seconds,
                                                      Boolean returnAfterSourceHandled);
CMIOHOST_EXPORT void CFRunLoopStop(CFRunLoopRef rl);
}

namespace cmiohost {
// Readable when a timer of the main run loop is due: a Qt program runs
// CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false) when it is.
CMIOHOST_EXPORT int MainRunLoopDescriptor();
}  // namespace cmiohost
