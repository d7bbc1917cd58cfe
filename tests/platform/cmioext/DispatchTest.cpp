// The dispatch subset: a timer that cancels itself from its own handler and drops
// the last reference to itself and its queue never waits on itself.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/cmioext/Dispatch.h"
#include "tests/common/WaitFor.h"

using namespace std::chrono_literals;
using test_common::Sleep;
using test_common::WaitFor;

TEST(ExtensionDispatch, ATimerCancelsItselfAndDropsTheLastReference) {
  std::atomic<int> ticks{0};
  std::atomic<bool> done{false};
  auto holder = std::make_shared<dispatch_source_t>();
  {
    dispatch_queue_t queue = dispatch_queue_create("timerQueue");
    *holder = dispatch_source_create_timer(queue);
  }
  dispatch_source_set_timer(*holder, DISPATCH_TIME_NOW, 1000000, 0);
  std::weak_ptr<dispatch_source_t> weak = holder;
  dispatch_source_set_event_handler(*holder, [weak, &ticks, &done]() {
    if (++ticks != 3) return;
    if (auto h = weak.lock()) {
      dispatch_source_cancel(*h);
      h->reset();  // the timer, and with it the queue, go here, on the queue's own thread
    }
    done = true;
  });
  std::weak_ptr<dispatch_source_s> timer = *holder;  // before the handler may reset it
  dispatch_resume(*holder);
  // The holder stays until the handler has used it: the handler's reset drops the
  // last reference. A holder dropped here instead would end the timer on this
  // thread, and the timer may tick on while it goes.
  ASSERT_TRUE(WaitFor([&]() { return done.load(); }, Sleep(2ms)));
  EXPECT_TRUE(timer.expired());
  holder.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks.load(), 3);
}

TEST(ExtensionDispatch, TicksFollowAbsoluteDeadlinesAndStopOnCancel) {
  dispatch_queue_t queue = dispatch_queue_create("timerQueue");
  dispatch_source_t timer = dispatch_source_create_timer(queue);
  std::atomic<int> ticks{0};
  std::atomic<bool> cancelled{false};
  dispatch_source_set_timer(timer, dispatch_time(DISPATCH_TIME_NOW, 0), 2000000, 0);
  dispatch_source_set_event_handler(timer, [&]() { ++ticks; });
  dispatch_source_set_cancel_handler(timer, [&]() { cancelled = true; });
  dispatch_resume(timer);
  ASSERT_TRUE(WaitFor([&]() { return ticks >= 5; }, Sleep(2ms)));
  dispatch_source_cancel(timer);
  ASSERT_TRUE(WaitFor([&]() { return cancelled.load(); }, Sleep(2ms)));
  dispatch_sync(queue, []() {});
  const int after = ticks;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ticks.load(), after);
}

TEST(ExtensionDispatch, SemaphoreAndGroup) {
  dispatch_semaphore_t s = dispatch_semaphore_create(0);
  EXPECT_NE(dispatch_semaphore_wait(s, DISPATCH_TIME_NOW), 0);
  dispatch_semaphore_signal(s);
  EXPECT_EQ(dispatch_semaphore_wait(s, DISPATCH_TIME_NOW), 0);
  dispatch_group_t g = dispatch_group_create();
  EXPECT_EQ(dispatch_group_wait(g, DISPATCH_TIME_NOW), 0);
  dispatch_group_enter(g);
  EXPECT_NE(dispatch_group_wait(g, dispatch_time(DISPATCH_TIME_NOW, 1000000)), 0);
  std::thread([g]() { dispatch_group_leave(g); }).join();
  EXPECT_EQ(dispatch_group_wait(g, DISPATCH_TIME_FOREVER), 0);
}
