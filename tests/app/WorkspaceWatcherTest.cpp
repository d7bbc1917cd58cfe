// Sleep and wake from logind (python3-dbusmock's logind on a private system
// bus) reach the observer on the main thread, in order, with the delay
// inhibitor held while awake; without logind nothing fires and one line says so.
#include <gtest/gtest.h>

#include <memory>
#include <QThread>
#include <string>
#include <vector>

#include "app/NotificationObserver.h"
#include "tests/common/LogCapture.h"
#include "tests/common/LogindMock.h"
#include "tests/common/PrivateSystemBus.h"
#include "tests/common/TestApp.h"

namespace {

using test_common::Drain;
using test_common::Events;
using test_common::WaitFor;

// Records each callback by name in arrival order. The thread flag is OR-ed, so a single call off
// the test application's thread stays visible even if later calls are on it.
class CObserver : public INSNotificationObserver {
 public:
  void systemWillSleep() override { Note("willSleep"); }
  void systemDidWake() override { Note("didWake"); }
  void spaceChanged() override { Note("spaceChanged"); }
  void notifyMenuBarVisible(bool) override { Note("menuBar"); }

  std::vector<std::string> events;
  bool offMainThread = false;

 private:
  void Note(const char* event) {
    offMainThread |= QThread::currentThread() != test_common::TestApp()->thread();
    events.emplace_back(event);
  }
};

class WorkspaceWatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    // Touches the shared test application first, so it exists before any bus, mock or observer is
    // created.
    test_common::TestApp();
    ASSERT_TRUE(m_Bus.Start()) << "no dbus-daemon";
    // The mock is only constructed here; each test decides whether to Start it, which is how the
    // second test runs without logind.
    m_Logind = std::make_unique<test_common::CLogindMock>();
  }
  // Drops the mock explicitly while the private bus is still running.
  void TearDown() override { m_Logind.reset(); }

  // Makes the mock emit PrepareForSleep: true means going to sleep, false means waking. A failure
  // is recorded as fatal together with the mock's error text.
  void PrepareForSleep(bool start) {
    QString error;
    ASSERT_TRUE(m_Logind->PrepareForSleep(start, &error)) << error.toStdString();
  }

  test_common::CPrivateSystemBus m_Bus;
  std::unique_ptr<test_common::CLogindMock> m_Logind;
};

TEST_F(WorkspaceWatcherTest, SleepAndWakeReachTheObserverInOrderWithTheDelayInhibitorBetween) {
  ASSERT_TRUE(m_Logind->Start()) << "no mock logind";
  CObserver observer;
  observer.StartWatching();
  // After StartWatching exactly one delay inhibitor for sleep is held. It is released once
  // willSleep has been handled, and taken again after waking.
  const std::vector<std::string> delay{"sleep/delay"};
  EXPECT_EQ(m_Logind->Inhibitors(), delay);
  PrepareForSleep(true);
  ASSERT_TRUE(WaitFor([&] { return observer.events.size() == 1; }, Events()));
  // Handled: the machine may sleep.
  EXPECT_TRUE(WaitFor([&] { return m_Logind->Inhibitors().empty(); }, Events()));
  PrepareForSleep(false);
  ASSERT_TRUE(WaitFor([&] { return observer.events.size() == 2; }, Events()));
  EXPECT_EQ(observer.events, (std::vector<std::string>{"willSleep", "didWake"}));
  EXPECT_FALSE(observer.offMainThread);
  EXPECT_EQ(m_Logind->Inhibitors(), delay);
}

TEST_F(WorkspaceWatcherTest, WithoutLogindNothingFiresAndOneLineSaysSo) {
  test_common::CLogCapture log;
  CObserver observer;
  observer.StartWatching();
  // Pumps events for 200 ms, so any late callback or log line would have arrived before the
  // checks.
  Drain(std::chrono::milliseconds(200));
  EXPECT_TRUE(observer.events.empty());
  // Only the prefix is counted, so the reason text after it can vary; it must appear exactly once.
  EXPECT_EQ(log.Count("[MDWorkspaceWatcher]: sleep and wake are not watched: "), 1) << log.Text();
}

}  // namespace
