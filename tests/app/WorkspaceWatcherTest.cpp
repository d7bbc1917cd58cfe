// Sleep and wake from logind (python3-dbusmock's logind on a private system
// bus) reach the observer on the main thread, in order, with the delay
// inhibitor held while awake; without logind nothing fires and one line says so.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <QThread>
#include <string>
#include <vector>

#include "app/NotificationObserver.h"
#include "tests/common/LogCapture.h"
#include "tests/common/LogindMock.h"
#include "tests/common/TestApp.h"

namespace {

using test_common::Drain;
using test_common::Events;
using test_common::WaitFor;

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

// The system bus of the whole test program: a private one. Its address is read
// once per process, so every test uses the same socket, with a daemon of its own.
const QString& BusSocket() {
  static QTemporaryDir* dir = new QTemporaryDir();
  static const QString socket = dir->filePath("system_bus_socket");
  static const bool set = qputenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).toUtf8());
  (void)set;
  return socket;
}

class WorkspaceWatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    test_common::TestApp();
    m_Bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1", "--address=unix:path=" + BusSocket()});
    ASSERT_TRUE(m_Bus.waitForReadyRead(10000)) << "no dbus-daemon";
    m_Logind = std::make_unique<test_common::CLogindMock>();
  }
  void TearDown() override {
    m_Logind.reset();
    m_Bus.terminate();
    m_Bus.waitForFinished(10000);
  }

  void PrepareForSleep(bool start) {
    QString error;
    ASSERT_TRUE(m_Logind->PrepareForSleep(start, &error)) << error.toStdString();
  }

  QProcess m_Bus;
  std::unique_ptr<test_common::CLogindMock> m_Logind;
};

TEST_F(WorkspaceWatcherTest, SleepAndWakeReachTheObserverInOrderWithTheDelayInhibitorBetween) {
  ASSERT_TRUE(m_Logind->Start()) << "no mock logind";
  CObserver observer;
  observer.StartWatching();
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
  Drain(std::chrono::milliseconds(200));
  EXPECT_TRUE(observer.events.empty());
  EXPECT_EQ(log.Count("[MDWorkspaceWatcher]: sleep and wake are not watched: "), 1) << log.Text();
}

}  // namespace
