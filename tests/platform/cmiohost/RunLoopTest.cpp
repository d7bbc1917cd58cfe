// The main run loop's timers: they repeat, a timer may invalidate itself from
// its own callback, its context goes once with it, and a Qt event loop runs them.
// A thread's own loop runs its descriptor sources there, apart from the main one.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <thread>
#include <QTimer>

#include "platform/cmiohost/QtRunLoop.h"
#include "platform/cmiohost/RunLoop.h"

namespace {

// Shared by Tick and the context's release callback. stopAt of 0 never matches, because fired is
// already 1 at its first check.
struct SCount {
  int fired = 0;
  int released = 0;
  int stopAt = 0;
};

// Counts a firing and invalidates the timer from inside its own callback once fired reaches
// stopAt.
void Tick(CFRunLoopTimerRef timer, void* info) {
  auto* count = static_cast<SCount*>(info);
  if (++count->fired == count->stopAt) CFRunLoopTimerInvalidate(timer);
}

CFRunLoopTimerRef Start(SCount& count, double interval) {
  // The release callback counts how often the context goes, so the tests can check that it goes
  // exactly once, and only when the timer is freed.
  CFRunLoopTimerContext context{0, &count, nullptr, [](const void* info) { ++static_cast<SCount*>(const_cast<void*>(info))->released; }, nullptr};
  // A fire date of 0 is already due, so the first firing comes at the first run. The interval then
  // repeats it.
  CFRunLoopTimerRef timer = CFRunLoopTimerCreate(nullptr, 0, interval, 0, 0, &Tick, &context);
  CFRunLoopAddTimer(CFRunLoopGetMain(), timer, kCFRunLoopCommonModes);
  return timer;
}

TEST(RunLoop, ATimerInvalidatedFromItsOwnCallbackStopsAndGoesOnce) {
  SCount count;
  count.stopAt = 3;
  CFRunLoopTimerRef timer = Start(count, 0.005);
  // Runs the loop in 10 ms slices until the timer invalidates itself, stopping after at most 200
  // slices.
  for (int i = 0; i < 200 && CFRunLoopTimerIsValid(timer); ++i) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
  EXPECT_EQ(count.fired, 3);
  // Another 30 ms shows that an invalidated timer fires no more.
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.03, false);
  EXPECT_EQ(count.fired, 3);
  // Invalidation keeps the context. Only the final CFRelease frees it.
  EXPECT_EQ(count.released, 0);
  CFRelease(timer);
  EXPECT_EQ(count.released, 1);
}

TEST(RunLoop, AQtEventLoopRunsTheTimers) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  // Lets app.exec() drive the main run loop's timers.
  cmiohost::AttachMainRunLoop(&app);
  SCount count;
  count.stopAt = 5;
  CFRunLoopTimerRef timer = Start(count, 0.005);
  QTimer poll;
  // Checks every 5 ms and quits once the timer has invalidated itself after its fifth firing. The
  // 20 s single shot ends a hung run, so the expectation reports instead.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!CFRunLoopTimerIsValid(timer)) app.quit();
  });
  poll.start(5);
  QTimer::singleShot(20000, &app, &QCoreApplication::quit);
  app.exec();
  EXPECT_EQ(count.fired, 5);
  CFRelease(timer);
}

struct SSourceUse {
  int fd = -1;
  std::atomic<int> performed{0};
  std::thread::id thread;
};

// Takes one event off the descriptor and stops the loop it runs on.
void TakeAndStop(void* info) {
  auto* use = static_cast<SSourceUse*>(info);
  uint64_t value = 0;
  (void)!read(use->fd, &value, sizeof value);
  use->thread = std::this_thread::get_id();
  ++use->performed;
  // Stops the loop that is current on the calling thread, here the thread's own loop, so
  // CFRunLoopRun returns and join can finish.
  CFRunLoopStop(CFRunLoopGetCurrent());
}

TEST(RunLoop, AThreadsOwnLoopRunsItsSourceThereAndStops) {
  SSourceUse use;
  use.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  CFRunLoopRef loop = cmiohost::CreateRunLoop();
  ASSERT_NE(loop, nullptr);
  CFRunLoopSourceRef source = cmiohost::CreateDescriptorSource(use.fd, &TakeAndStop, &use);
  CFRunLoopAddSource(loop, source, kCFRunLoopDefaultMode);
  std::thread::id runner;
  std::thread thread([&] {
    runner = std::this_thread::get_id();
    // Makes `loop` this thread's current loop, so CFRunLoopRun runs it and not the main one.
    cmiohost::MakeRunLoopCurrent(loop);
    EXPECT_EQ(CFRunLoopGetCurrent(), loop);
    CFRunLoopRun();
  });
  const uint64_t one = 1;
  // Writing 1 makes the eventfd readable, which fires the source on the other thread.
  ASSERT_EQ(write(use.fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  thread.join();
  EXPECT_EQ(use.performed, 1);
  EXPECT_EQ(use.thread, runner);
  // The test thread's own current loop is still the main one.
  EXPECT_EQ(CFRunLoopGetCurrent(), CFRunLoopGetMain());
  // Gone from the loop, the source is never run again.
  CFRunLoopRemoveSource(loop, source, kCFRunLoopDefaultMode);
  ASSERT_EQ(write(use.fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  cmiohost::MakeRunLoopCurrent(loop);
  // An event is pending, yet a 20 ms run on this thread times out without performing the removed
  // source.
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.02, true), kCFRunLoopRunTimedOut);
  EXPECT_EQ(use.performed, 1);
  // Resets this thread's current loop before the loop is released.
  cmiohost::MakeRunLoopCurrent(nullptr);
  CFRelease(source);
  CFRelease(loop);
  close(use.fd);
}

TEST(RunLoop, AStopBeforeTheRunEndsItAtOnce) {
  CFRunLoopRef loop = cmiohost::CreateRunLoop();
  ASSERT_NE(loop, nullptr);
  // The stop is kept until the run, so CFRunLoopRun returns at once and join does not hang.
  CFRunLoopStop(loop);
  std::thread thread([loop] {
    cmiohost::MakeRunLoopCurrent(loop);
    CFRunLoopRun();
  });
  thread.join();
  CFRelease(loop);
}

}  // namespace
