// Leaving: the application object's members go in the order the program
// promises (update timer, browsers, menu, USB notifier, keychain store, sessions
// manager, analytics client, log observer registration, problem-report sender,
// file logger, debug window), the workspace watcher last. Traced through Qt's
// object hooks: every object's end is seen as it comes, and at each one whether
// a log line still reaches the file (the registration) and whether the file is
// still open (the logger). A private system bus with a logind gives the
// workspace watcher something to watch.
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/AppIdentity.h"
#include "app/VirtualCamera.h"
#include "base/WLogManager.h"
#include "tests/app/AppHome.h"
#include "tests/common/LogindMock.h"
#include "tests/common/PrivateSystemBus.h"
#include "tests/common/TestApp.h"
#include "tests/ui/UiHarness.h"

// Qt's hooks for tools that follow objects (qhooks_p.h): version, size, Qt
// version, then the callbacks run as each object is made and as it goes.
extern quintptr qtHookData[];

namespace {

using namespace std::chrono_literals;
using test_common::Events;
using test_common::WaitFor;

constexpr size_t kAddObjectHook = 3, kRemoveObjectHook = 4;

// One member's end, and what still worked then.
struct SEnd {
  std::string member;
  bool logged;    // a line written then reached the log file
  bool fileOpen;  // the log file was open in this process
  bool operator==(const SEnd& o) const { return member == o.member && logged == o.logged && fileOpen == o.fileOpen; }
};

void PrintTo(const SEnd& e, std::ostream* os) { *os << e.member << (e.logged ? " logged" : "") << (e.fileOpen ? " open" : ""); }

bool LogFileOpen() {
  const std::string log = QFileInfo(app_test::LogFile()).canonicalFilePath().toStdString();
  for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System)) {
    char target[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + fd.toStdString()).c_str(), target, sizeof target);
    if (n > 0 && std::string(target, size_t(n)) == log) return true;
  }
  return false;
}

class CTrace {
 public:
  static CTrace& Get() {
    static CTrace* trace = new CTrace();  // the hooks may run until the process ends
    return *trace;
  }
  void Install() {
    qtHookData[kAddObjectHook] = reinterpret_cast<quintptr>(&Added);
    qtHookData[kRemoveObjectHook] = reinterpret_cast<quintptr>(&Removed);
  }
  // Watches the objects made on this thread and living in it whose class is
  // one of the members'. Under the lock no object can finish going (its end
  // waits in Removed); only objects still living in this thread are asked their
  // class, as another thread may be destroying one it was given.
  void WatchMadeHere(const std::map<std::string, std::string>& members) {
    QThread* const here = QThread::currentThread();
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const auto& [object, thread] : m_Live) {
      if (thread != here || object->thread() != here) continue;
      const auto it = members.find(object->metaObject()->className());
      if (it != members.end()) m_Watched[object] = it->second;
    }
  }
  void Watch(QObject* object, const std::string& member) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Watched[object] = member;
  }
  std::vector<SEnd> Ends() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Ends;
  }

 private:
  static void Added(QObject* object) {
    CTrace& t = Get();
    // Asked before the lock: a thread's first question makes its thread object,
    // which comes back here.
    QThread* const thread = QThread::currentThread();
    std::lock_guard<std::mutex> lock(t.m_Mutex);
    t.m_Live[object] = thread;
  }
  static void Removed(QObject* object) {
    CTrace& t = Get();
    std::string member;
    {
      std::lock_guard<std::mutex> lock(t.m_Mutex);
      t.m_Live.erase(object);
      const auto it = t.m_Watched.find(object);
      if (it == t.m_Watched.end()) return;
      member = it->second;
      t.m_Watched.erase(it);
    }
    const std::string probe = "[trace] " + member + " goes";
    utils::CWLogManager::Write(2, probe.data(), probe.size());
    const bool open = LogFileOpen();
    std::lock_guard<std::mutex> lock(t.m_Mutex);
    t.m_Ends.push_back({member, false, open});
  }

  std::mutex m_Mutex;
  std::map<QObject*, QThread*> m_Live;
  std::map<QObject*, std::string> m_Watched;
  std::vector<SEnd> m_Ends;
};

TEST(ShutdownOrder, MembersGoInTheirOrderTheWorkspaceWatcherLast) {
  CTrace::Get().Install();
  app_test::UsePrivateHome();
  ui_test::OffscreenApp();
  test_common::CPrivateSystemBus bus;
  ASSERT_TRUE(bus.Start()) << "no dbus-daemon";
  test_common::CLogindMock logind;
  ASSERT_TRUE(logind.Start()) << "no mock logind";
  AppSettings().setValue(QStringLiteral("MixpanelAllowed"), true);
  AppSettings().setValue(QStringLiteral("ExplanationShowed"), true);

  auto app = std::make_unique<QVirtualCamera>();
  ASSERT_TRUE(WaitFor([&] { return app->Started(); }, Events(), 60s)) << app_test::ReadLog().toStdString();
  EXPECT_EQ(logind.Inhibitors(), std::vector<std::string>{"sleep/delay"});
  const std::map<std::string, std::string> members{{"QUsbDeviceNotifier", "USB notifier"},
                                                   {"QPasswordStorage", "keychain store"},
                                                   {"QMixpanel", "analytics client"},
                                                   {"QLogSender", "problem-report sender"},
                                                   {"workspace::CLogindSleep", "workspace watcher"}};
  CTrace::Get().WatchMadeHere(members);
  const QList<QTimer*> timers = app->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_EQ(timers.size(), 1);
  CTrace::Get().Watch(timers[0], "update timer");
  for (int kind : {0, 1, 2}) CTrace::Get().Watch(&app->Browser(kind), "browser");
  CTrace::Get().Watch(&app->Menu(), "menu");
  CTrace::Get().Watch(&app->Sessions(), "sessions manager");
  CTrace::Get().Watch(&app->DebugWindow(), "debug window");

  app.reset();
  std::vector<SEnd> ends = CTrace::Get().Ends();
  const QString log = app_test::ReadLog();
  for (SEnd& end : ends) end.logged = log.contains(QString::fromStdString("[trace] " + end.member + " goes"));
  const std::vector<SEnd> expected{{"update timer", true, true},
                                   {"browser", true, true},
                                   {"browser", true, true},
                                   {"browser", true, true},
                                   {"menu", true, true},
                                   {"USB notifier", true, true},
                                   {"keychain store", true, true},
                                   {"sessions manager", true, true},
                                   {"analytics client", true, true},
                                   // the log observer registration goes here
                                   {"problem-report sender", false, true},
                                   // the file logger here
                                   {"debug window", false, false},
                                   {"workspace watcher", false, false}};
  EXPECT_EQ(ends, expected);
  EXPECT_TRUE(WaitFor([&] { return logind.Inhibitors().empty(); }, Events(), 10s));
}

}  // namespace
