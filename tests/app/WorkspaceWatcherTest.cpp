// Sleep and wake from logind (python3-dbusmock's logind on a private system
// bus) reach the observer on the main thread, in order, with the delay
// inhibitor held while awake; without logind nothing fires and one line says so.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <string>
#include <vector>

#include "app/NotificationObserver.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestApp.h"

namespace {

using test_common::Drain;
using test_common::Events;
using test_common::WaitFor;

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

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
    m_Test = QDBusConnection::connectToBus(QDBusConnection::SystemBus, "workspace-test");
    ASSERT_TRUE(m_Test.isConnected());
  }
  void TearDown() override {
    QDBusConnection::disconnectFromBus("workspace-test");
    for (QProcess* p : {&m_Logind, &m_Bus}) {
      p->terminate();
      p->waitForFinished(10000);
    }
  }

  void StartLogind() {
    m_Logind.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Debian's own python, where python3-dbusmock is installed.
    m_Logind.start("/usr/bin/python3", {"-m", "dbusmock", "--system", "--template", "logind"});
    ASSERT_TRUE(WaitFor([&] { return m_Test.interface()->isServiceRegistered(kService).value(); }, Events()))
        << "no mock logind";
  }

  void PrepareForSleep(bool start) {
    QDBusMessage signal = QDBusMessage::createMethodCall(kService, kPath, "org.freedesktop.DBus.Mock", "EmitSignal");
    signal << kManager << QStringLiteral("PrepareForSleep") << QStringLiteral("b")
         << QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(start))});
    const QDBusMessage reply = m_Test.call(signal);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
  }

  // The inhibitors logind holds, as "what/mode".
  std::vector<std::string> Inhibitors() {
    const QDBusMessage reply =
        m_Test.call(QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("ListInhibitors")));
    std::vector<std::string> held;
    if (reply.type() != QDBusMessage::ReplyMessage) return held;
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
      QString what, who, why, mode;
      uint uid = 0, pid = 0;
      list.beginStructure();
      list >> what >> who >> why >> mode >> uid >> pid;
      list.endStructure();
      held.push_back((what + "/" + mode).toStdString());
    }
    list.endArray();
    return held;
  }

  QProcess m_Bus;
  QProcess m_Logind;
  QDBusConnection m_Test{QString()};
};

TEST_F(WorkspaceWatcherTest, SleepAndWakeReachTheObserverInOrderWithTheDelayInhibitorBetween) {
  ASSERT_NO_FATAL_FAILURE(StartLogind());
  CObserver observer;
  observer.StartWatching();
  const std::vector<std::string> delay{"sleep/delay"};
  EXPECT_EQ(Inhibitors(), delay);
  PrepareForSleep(true);
  ASSERT_TRUE(WaitFor([&] { return observer.events.size() == 1; }, Events()));
  // Handled: the machine may sleep.
  EXPECT_TRUE(WaitFor([&] { return Inhibitors().empty(); }, Events()));
  PrepareForSleep(false);
  ASSERT_TRUE(WaitFor([&] { return observer.events.size() == 2; }, Events()));
  EXPECT_EQ(observer.events, (std::vector<std::string>{"willSleep", "didWake"}));
  EXPECT_FALSE(observer.offMainThread);
  EXPECT_EQ(Inhibitors(), delay);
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
