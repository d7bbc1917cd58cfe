// The main run loop's timers: they repeat, a timer may invalidate itself from
// its own callback, its context goes once with it, and a Qt event loop runs them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include "platform/cmiohost/QtRunLoop.h"
#include "platform/cmiohost/RunLoop.h"

namespace {

struct SCount {
  int fired = 0;
  int released = 0;
  int stopAt = 0;
};

void Tick(CFRunLoopTimerRef timer, void* info) {
  auto* count = static_cast<SCount*>(info);
  if (++count->fired == count->stopAt) CFRunLoopTimerInvalidate(timer);
}

CFRunLoopTimerRef Start(SCount& count, double interval) {
  CFRunLoopTimerContext context{0, &count, nullptr, [](const void* info) { ++static_cast<SCount*>(const_cast<void*>(info))->released; }, nullptr};
  CFRunLoopTimerRef timer = CFRunLoopTimerCreate(nullptr, 0, interval, 0, 0, &Tick, &context);
  CFRunLoopAddTimer(CFRunLoopGetMain(), timer, kCFRunLoopCommonModes);
  return timer;
}

TEST(RunLoop, ATimerInvalidatedFromItsOwnCallbackStopsAndGoesOnce) {
  SCount count;
  count.stopAt = 3;
  CFRunLoopTimerRef timer = Start(count, 0.005);
  for (int i = 0; i < 200 && CFRunLoopTimerIsValid(timer); ++i) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false);
  EXPECT_EQ(count.fired, 3);
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.03, false);
  EXPECT_EQ(count.fired, 3);
  EXPECT_EQ(count.released, 0);
  CFRelease(timer);
  EXPECT_EQ(count.released, 1);
}

TEST(RunLoop, AQtEventLoopRunsTheTimers) {
  int argc = 0;
  QCoreApplication app(argc, nullptr);
  cmiohost::AttachMainRunLoop(&app);
  SCount count;
  count.stopAt = 5;
  CFRunLoopTimerRef timer = Start(count, 0.005);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!CFRunLoopTimerIsValid(timer)) app.quit();
  });
  poll.start(5);
  QTimer::singleShot(20000, &app, &QCoreApplication::quit);
  app.exec();
  EXPECT_EQ(count.fired, 5);
  CFRelease(timer);
}

}  // namespace
