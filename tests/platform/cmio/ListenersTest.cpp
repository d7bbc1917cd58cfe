// Property listeners of the CoreMediaIO client calls: heard on a thread of
// their own, active once added, and a removal returns once no call of the
// listener runs, unless made from one.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/cmio/Listeners.h"
#include "tests/common/WaitFor.h"

using namespace std::chrono_literals;
using test_common::Sleep;
using test_common::WaitFor;

namespace {

// FourCC packs the four characters into a selector value.
constexpr CMIOObjectPropertySelector kFormat = FourCC("mcaf");
const CMIOObjectPropertyAddress kAddress{kFormat, kCMIOObjectPropertyScopeGlobal, kCMIOObjectPropertyElementMain};

// What a listener saw; its body runs `work` first when set.
struct SHeard {
  // calls counts finished listener calls. onAnnouncingThread becomes true if a call ran on the
  // thread stored in announcer.
  std::atomic<int> calls{0};
  std::atomic<bool> onAnnouncingThread{false};
  std::thread::id announcer;
  std::function<void()> work;
};

// The listener behind every test, with data pointing at its SHeard. It checks the thread first and
// counts the call only after work returns, so calls never counts a call still in progress.
OSStatus Hear(CMIOObjectID, UInt32, const CMIOObjectPropertyAddress[], void* data) {
  auto* heard = static_cast<SHeard*>(data);
  if (std::this_thread::get_id() == heard->announcer) heard->onAnnouncingThread = true;
  if (heard->work) heard->work();
  ++heard->calls;
  return 0;
}

}  // namespace

TEST(ClientListeners, AreHeardOnTheirOwnThreadOnceAdded) {
  // Each test makes its own CListeners, so registrations never carry over between tests.
  static cmio::CListeners* held = new cmio::CListeners();  // its thread runs until the process ends
  cmio::CListeners& listeners = *held;
  SHeard heard;
  heard.announcer = std::this_thread::get_id();
  // Object 7 gets a change before any listener exists, and object 8 gets one with no listener at
  // all. Neither may add to the count beyond what the comment on the Remove check allows.
  listeners.Changed(7, 1, &kAddress);  // nobody listens yet
  listeners.Add(7, kFormat, Hear, &heard);
  listeners.Changed(7, 1, &kAddress);
  listeners.Changed(8, 1, &kAddress);  // another object
  // WaitFor polls with 2 ms sleeps until at least one call has been heard.
  ASSERT_TRUE(WaitFor([&] { return heard.calls >= 1; }, Sleep(2ms)));
  EXPECT_TRUE(listeners.Remove(7, kFormat, Hear, &heard));
  EXPECT_FALSE(heard.onAnnouncingThread);
  EXPECT_LE(heard.calls, 2);  // the change before the add may still be heard
  // The registration is already gone, so a second Remove of the same object, selector, function
  // and data reports false.
  EXPECT_FALSE(listeners.Remove(7, kFormat, Hear, &heard));
}

TEST(ClientListeners, AWildcardListenerHearsEverySelector) {
  static cmio::CListeners* held = new cmio::CListeners();
  cmio::CListeners& listeners = *held;
  SHeard heard;
  // The wildcard selector matches any changed property of object 7.
  listeners.Add(7, kCMIOObjectPropertySelectorWildcard, Hear, &heard);
  const CMIOObjectPropertyAddress drops{FourCC("drps"), kCMIOObjectPropertyScopeGlobal, kCMIOObjectPropertyElementMain};
  listeners.Changed(7, 1, &kAddress);
  listeners.Changed(7, 1, &drops);
  // Two different selectors changed, so exactly two calls are expected.
  EXPECT_TRUE(WaitFor([&] { return heard.calls == 2; }, Sleep(2ms)));
  EXPECT_TRUE(listeners.Remove(7, kCMIOObjectPropertySelectorWildcard, Hear, &heard));
}

TEST(ClientListeners, ARemovalWaitsForTheCallInProgress) {
  static cmio::CListeners* held = new cmio::CListeners();
  cmio::CListeners& listeners = *held;
  SHeard heard;
  std::atomic<bool> entered{false}, release{false}, finished{false};
  // work blocks until release is set, which keeps a call in progress while Remove is made.
  heard.work = [&] {
    entered = true;
    WaitFor([&] { return release.load(); }, Sleep(2ms));
    finished = true;
  };
  listeners.Add(7, kFormat, Hear, &heard);
  listeners.Changed(7, 1, &kAddress);
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }, Sleep(2ms)));
  // After 50 ms, the releaser frees the blocked call from another thread. Remove on this thread
  // must not return before then, so finished is already true when it does.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
  });
  EXPECT_TRUE(listeners.Remove(7, kFormat, Hear, &heard));
  EXPECT_TRUE(finished);
  releaser.join();
}

TEST(ClientListeners, AListenerMayRemoveItself) {
  static cmio::CListeners* held = new cmio::CListeners();
  cmio::CListeners& listeners = *held;
  SHeard heard;
  std::atomic<bool> removed{false};
  // Remove made from inside the listener's own call must return without waiting for that call, and
  // it still reports true.
  heard.work = [&] { removed = listeners.Remove(7, kFormat, Hear, &heard); };
  listeners.Add(7, kFormat, Hear, &heard);
  listeners.Changed(7, 1, &kAddress);
  EXPECT_TRUE(WaitFor([&] { return heard.calls == 1; }, Sleep(2ms)));
  EXPECT_TRUE(removed);
}
