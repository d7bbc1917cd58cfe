// The application object as the program makes it: its settings, the start
// after the first update check, entries from discovery and USB, the debug
// window's settings, the menu's hooks, the extension's results, leaving and
// the single running instance. A private home, platform folder and update
// server address (nothing listens there: the check ends at once).
#include "app/VirtualCamera.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/AppIdentity.h"
#include "app/LaunchAtLogin.h"
#include "app/NSItem.h"
#include "app/ZunoItemView.h"
#include "tests/app/AppHome.h"
#include "tests/app/MenuDescription.h"
#include "tests/app/SourceRecords.h"
#include "tests/common/TaskLimit.h"
#include "tests/common/TestApp.h"
#include "tests/ui/UiHarness.h"

namespace {

using namespace std::chrono_literals;
using app_test::LogFile;
using app_test::MakeRecord;
using app_test::ReadLog;
using app_test::SRecordSpec;
using test_common::Drain;
using test_common::Events;
using test_common::WaitFor;

QString ConfigHome() { return qEnvironmentVariable("XDG_CONFIG_HOME"); }
QString AutostartFolder() { return ConfigHome() + QStringLiteral("/autostart"); }

// Runs the application's event loop: `action` first, then until the program
// is told to exit (its code) or the loop has run a while without (-1).
int RunLoop(const std::function<void()>& action) {
  QTimer enough;
  enough.setSingleShot(true);
  QObject::connect(&enough, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
  enough.start(1500);
  QTimer::singleShot(0, action);
  return QCoreApplication::exec();
}

class VirtualCameraTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    app_test::UsePrivateHome();
    ui_test::OffscreenApp();
  }

  void SetUp() override {
    AppSettings().clear();
    AppSettings().setValue(QStringLiteral("MixpanelAllowed"), false);
    AppSettings().setValue(QStringLiteral("ExplanationShowed"), true);
    QDir(AutostartFolder()).removeRecursively();
    QFile::remove(AutostartFolder());
    QFile::remove(LogFile());
  }

  void TearDown() override {
    m_App.reset();
    Drain(50ms);
  }

  void Make() { m_App = std::make_unique<QVirtualCamera>(); }
  void MakeStarted() {
    Make();
    ASSERT_TRUE(WaitFor([this] { return m_App->Started(); }, Events(), 60s)) << ReadLog().toStdString();
  }

  QStringList Menu() { return menu_test::Describe(m_App->Menu()); }
  NSZunoItem* Entry(const QString& id) { return m_App->Menu().CameraItem(id); }
  QString Status(const QString& id) { return Entry(id) ? Entry(id)->ZunoView()->Status() : QStringLiteral("<none>"); }
  void Announce(const SRecordSpec& spec) { m_App->Browser(spec.kind).OnServiceAdded(spec.id, MakeRecord(spec)); }

  std::unique_ptr<QVirtualCamera> m_App;
};

// The settings as the object reads them.
TEST_F(VirtualCameraTest, SettingsReadTheirTypesAndDefaults) {
  struct SCase {
    const char* key;
    QVariant stored;  // invalid: absent
    std::function<QVariant()> read;
    QVariant expected;
  };
  const auto latency = [] { return QVariant(QVirtualCamera::GetLatency()); };
  const auto forced = [] { return QVariant(QVirtualCamera::GetForcedFullHD()); };
  const auto ostrel = [] { return QVariant(QVirtualCamera::GetOstrelSupport()); };
  const auto last = [] { return QVariant(QVirtualCamera::GetLastUsedCamera()); };
  const SCase cases[] = {
      {"Latency", {}, latency, 200},
      {"Latency", QStringLiteral("soon"), latency, 0},
      {"Latency", 350, latency, 350},
      {"ForcedFullHD", {}, forced, false},
      {"ForcedFullHD", true, forced, true},
      {"OstrelSupport", {}, ostrel, false},
      {"OstrelSupport", true, ostrel, true},
      {"LastUsedCamera", {}, last, QString()},
      {"LastUsedCamera", QStringLiteral("zuno-7"), last, QStringLiteral("zuno-7")},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.stored.toString().toStdString());
    AppSettings().remove(QString::fromLatin1(c.key));
    if (c.stored.isValid()) AppSettings().setValue(QString::fromLatin1(c.key), c.stored);
    EXPECT_EQ(c.read(), c.expected);
  }
}

TEST_F(VirtualCameraTest, StoredConsentIsNotAskedAgain) {
  EXPECT_FALSE(QVirtualCamera::IsAnalyticsAllowed());
  AppSettings().setValue(QStringLiteral("MixpanelAllowed"), true);
  EXPECT_TRUE(QVirtualCamera::IsAnalyticsAllowed());
}

// Off screen nobody can answer the consent question: it is cancelled, nothing
// is stored (a person is asked at the first start with a screen) and the
// application sends no analytics meanwhile.
TEST_F(VirtualCameraTest, AnUnansweredConsentIsNotStoredAndAnalyticsStayOff) {
  AppSettings().remove(QStringLiteral("MixpanelAllowed"));
  Make();
  EXPECT_FALSE(AppSettings().contains(QStringLiteral("MixpanelAllowed")));
  const QString log = ReadLog();
  EXPECT_EQ(log.count(QStringLiteral("Send diagnostics to Zuno?: ")), 1) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("manner. (no screen, answered \"Cancel\")"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("Send event open"))) << log.toStdString();
}

// The stored choice follows the real launch-at-login state, read back.
TEST_F(VirtualCameraTest, AutoLaunchFollowsTheLoginItem) {
  struct SCase {
    const char* name;
    QVariant stored;   // invalid: absent
    bool registered;   // before the call
    bool folderBlocked;
    bool result;  // also what is stored
  };
  const SCase cases[] = {
      {"FirstStartRegisters", {}, false, false, true},
      {"FirstStartAlreadyRegistered", {}, true, false, true},
      {"LoginItemRemovedElsewhere", true, false, false, false},
      {"LoginItemAddedElsewhere", false, true, false, true},
      {"UnwritableFolderShowsUnticked", {}, false, true, false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(AutostartFolder()).removeRecursively();
    QFile::remove(AutostartFolder());
    if (c.folderBlocked) {
      QFile blocker(AutostartFolder());
      ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    if (c.registered) SetLaunchAtLogin(true);
    AppSettings().remove(QStringLiteral("AutoLaunch"));
    if (c.stored.isValid()) AppSettings().setValue(QStringLiteral("AutoLaunch"), c.stored);
    EXPECT_EQ(QVirtualCamera::SyncAutoLaunch(), c.result);
    EXPECT_EQ(AppSettings().value(QStringLiteral("AutoLaunch")).toBool(), c.result);
    EXPECT_EQ(IsLaunchAtLoginEnabled(), c.result);
  }
}

TEST_F(VirtualCameraTest, StartsAfterTheFirstCheckWithTheTrayIcon) {
  Make();
  // Nothing starts inside the constructor.
  EXPECT_FALSE(m_App->Started());
  EXPECT_EQ(m_App->TrayIcon(), nullptr);
  ASSERT_TRUE(WaitFor([this] { return m_App->Started(); }, Events(), 60s));
  ASSERT_NE(m_App->TrayIcon(), nullptr);
  EXPECT_EQ(m_App->TrayIcon()->toolTip(), QStringLiteral("Zuno Wireless Webcam"));
  EXPECT_EQ(m_App->TrayIcon()->contextMenu(), &m_App->Menu());
  // No tray here: the icon waits for one.
  EXPECT_FALSE(m_App->TrayIcon()->isVisible());
  EXPECT_TRUE(ReadLog().contains(QStringLiteral("[ERROR] No system tray: the icon shows once a tray host runs")));
  // The first start registered the login item and ticks its entry.
  EXPECT_TRUE(Menu().contains(QStringLiteral("autorun*")));
  EXPECT_TRUE(AppSettings().value(QStringLiteral("AutoLaunch")).toBool());
  const QString log = ReadLog();
  EXPECT_TRUE(log.contains(QStringLiteral("[QVirtualCamera::Start]: Start App...")));
  EXPECT_TRUE(log.contains(QStringLiteral("[QVirtualCamera::Start]: hevc_available: ")));
  // Another finished check only logs the entry line.
  m_App->Start();
  EXPECT_EQ(ReadLog().count(QStringLiteral("Start App...")), 1);
}

// Every check started adds nothing to what one finish runs; meanwhile the
// update entry is disabled and the timer starts no other check.
TEST_F(VirtualCameraTest, EachCheckFinishesOnce) {
  MakeStarted();
  const auto finishes = [] { return ReadLog().count(QStringLiteral("[OnUpdateFinished] +")); };
  EXPECT_EQ(finishes(), 1);
  for (int check = 2; check <= 3; ++check) {
    SCOPED_TRACE(check);
    ui_test::CloseWhenModal();  // the asked-for check tells that the server is out of reach
    m_App->CheckForUpdate();
    EXPECT_TRUE(Menu().contains(QStringLiteral("update!")));
    m_App->On_CheckUpdateTimerEvent();
    ASSERT_TRUE(WaitFor([&] { return finishes() >= check; }, Events(), 30s));
    Drain(200ms);
    EXPECT_EQ(finishes(), check);
    EXPECT_EQ(ReadLog().count(QStringLiteral("Another update in progress")), check - 1);
    EXPECT_TRUE(Menu().contains(QStringLiteral("update")));
  }
}

TEST_F(VirtualCameraTest, ExitBeforeStartDoesNothingAfterwardsItEndsTheLoop) {
  Make();
  EXPECT_EQ(RunLoop([this] {
              if (!m_App->Started()) emit m_App->Menu().exitActionTriggered();
            }),
            -1);
  ASSERT_TRUE(WaitFor([this] { return m_App->Started(); }, Events(), 60s));
  EXPECT_EQ(RunLoop([this] { emit m_App->Menu().exitActionTriggered(); }), 0);
}

TEST_F(VirtualCameraTest, FirstRunWindowIsStoredOnceClosed) {
  AppSettings().remove(QStringLiteral("ExplanationShowed"));
  bool storedWhileOpen = true;
  ui_test::CloseWhenModal(
      [&](QWidget*) { storedWhileOpen = AppSettings().contains(QStringLiteral("ExplanationShowed")); });
  MakeStarted();
  EXPECT_FALSE(storedWhileOpen);
  EXPECT_TRUE(AppSettings().value(QStringLiteral("ExplanationShowed")).toBool());
}

TEST_F(VirtualCameraTest, EntriesFollowDiscoveryAndUsb) {
  MakeStarted();
  Announce({bonjour::kZunoCamera, QStringLiteral("zuno-1"), 0, true, 44});
  Announce({bonjour::kPolyloom, QStringLiteral("loom-1"), bonjour::kStreaming});
  m_App->USBDeviceAdded(QStringLiteral("zuno-9"));
  EXPECT_EQ(Entry(QStringLiteral("zuno-1"))->ZunoView()->Title(), QStringLiteral("Name of zuno-1"));
  EXPECT_EQ(Status(QStringLiteral("zuno-1")), QStringLiteral("Ready"));
  EXPECT_EQ(Status(QStringLiteral("loom-1")), QStringLiteral("Streaming"));
  EXPECT_EQ(Entry(QStringLiteral("zuno-9"))->ZunoView()->Title(), QStringLiteral("Zuno-9"));
  EXPECT_EQ(Status(QStringLiteral("zuno-9")), QStringLiteral("Wired"));
  const QStringList menu = Menu();
  EXPECT_TRUE(menu.contains(QStringLiteral("loom-1!")));
  EXPECT_TRUE(menu.contains(QStringLiteral("zuno-9*")));
  // Unplugged and not announced: gone; an announced camera plugged and unplugged stays.
  m_App->USBDeviceRemoved(QStringLiteral("zuno-9"));
  m_App->USBDeviceAdded(QStringLiteral("zuno-1"));
  EXPECT_EQ(Status(QStringLiteral("zuno-1")), QStringLiteral("Wired"));
  m_App->USBDeviceRemoved(QStringLiteral("zuno-1"));
  EXPECT_EQ(Status(QStringLiteral("zuno-1")), QStringLiteral("Ready"));
  EXPECT_EQ(Entry(QStringLiteral("zuno-9")), nullptr);
  // Reported gone by its browser while nothing is connected.
  m_App->OnCameraRemoved(QStringLiteral("loom-1"));
  EXPECT_EQ(Entry(QStringLiteral("loom-1")), nullptr);
}

TEST_F(VirtualCameraTest, BroadcasterSupportOffRemovesTheirEntries) {
  MakeStarted();
  m_App->OnOstrelSupportChanged(true);
  EXPECT_TRUE(AppSettings().value(QStringLiteral("OstrelSupport")).toBool());
  Announce({bonjour::kOstrel, QStringLiteral("ostrel-1")});
  ASSERT_NE(Entry(QStringLiteral("ostrel-1")), nullptr);
  m_App->OnOstrelSupportChanged(false);
  EXPECT_FALSE(AppSettings().value(QStringLiteral("OstrelSupport")).toBool());
  EXPECT_EQ(Entry(QStringLiteral("ostrel-1")), nullptr);
  // The line keeps its trailing blank.
  EXPECT_TRUE(ReadLog().contains(QRegularExpression(QStringLiteral("OnOstrelRemoved\\]: Remove Ostrel \\[ostrel-1\\] \r?\n"))));
}

TEST_F(VirtualCameraTest, DebugWindowSettingsAreAppliedAndStored) {
  MakeStarted();
  m_App->OnChangeUpdateInterval(60000);
  m_App->OnForce1080Changed(true);
  m_App->OnLatencyChanged(350);
  m_App->OnChangeStreamStopDelay(500);
  EXPECT_TRUE(ReadLog().contains(QStringLiteral("[OnChangeUpdateInterval]: Setting update interval to 60000")));
  EXPECT_TRUE(AppSettings().value(QStringLiteral("ForcedFullHD")).toBool());
  EXPECT_EQ(AppSettings().value(QStringLiteral("Latency")).toInt(), 350);
  // The interval and the stop delay stay with the running process.
  EXPECT_FALSE(AppSettings().contains(QStringLiteral("UpdateInterval")));
  m_App.reset();
  Make();
  EXPECT_EQ(QVirtualCamera::GetLatency(), 350);
}

TEST_F(VirtualCameraTest, StatusLineShowsRateErrorsAndReconnection) {
  MakeStarted();
  Announce({bonjour::kZunoCamera, QStringLiteral("zuno-1")});
  m_App->UpdateStatistics(QStringLiteral("zuno-1"), 2500, QStringLiteral("1080p"), QStringLiteral("30 fps"));
  EXPECT_EQ(Status(QStringLiteral("zuno-1")), QStringLiteral("1080p 2.5 Mbit/s (30 fps)"));
  m_App->UpdateStatistics(QStringLiteral("zuno-1"), 99, QStringLiteral("a"), QStringLiteral("b"));
  EXPECT_EQ(Status(QStringLiteral("zuno-1")), QStringLiteral("a 0 Mbit/s (b)"));
  // An error or a reconnection of a source that is not connected changes nothing.
  m_App->OnCameraError(QStringLiteral("zuno-1"), QString());
  m_App->OnCameraReconnecting(QStringLiteral("zuno-1"));
  EXPECT_EQ(Status(QStringLiteral("zuno-1")), QStringLiteral("a 0 Mbit/s (b)"));
}

TEST_F(VirtualCameraTest, AboutOpensOnceWithTheDialogEntriesDisabled) {
  MakeStarted();
  QStringList whileOpen;
  ui_test::CloseWhenModal([&](QWidget*) {
    m_App->About();  // a second click while it is open
    whileOpen = Menu();
  });
  m_App->About();
  for (const char* id : {"about!", "autorun!*", "license!", "exit!", "update!"})
    EXPECT_TRUE(whileOpen.contains(QString::fromLatin1(id))) << id << " in " << whileOpen.join(' ').toStdString();
  const QStringList after = Menu();
  for (const char* id : {"about", "license", "exit", "update"}) EXPECT_TRUE(after.contains(QString::fromLatin1(id))) << id;
}

TEST_F(VirtualCameraTest, HelpOpensTheTutorial) {
  MakeStarted();
  ui_test::CUrlCapture urls;
  m_App->Help();
  ASSERT_EQ(urls.Urls().size(), 1);
  EXPECT_EQ(urls.Urls()[0].path(), QStringLiteral("/hc/en-us/articles/4404028025236-Wireless-Webcam-Tutorial-"));
  EXPECT_EQ(urls.Urls()[0].scheme(), QStringLiteral("https"));
}

TEST_F(VirtualCameraTest, ExtensionResults) {
  struct SCase {
    const char* name;
    std::function<void(QVirtualCamera&)> report;
    int loop;  // 0: the program ends
  };
  const SCase cases[] = {
      {"Updated", [](QVirtualCamera& a) { a.OnExtensionInstalled(true); }, 0},
      {"Installed", [](QVirtualCamera& a) { a.OnExtensionInstalled(false); }, -1},
      {"Failed", [](QVirtualCamera& a) { a.OnExtensionInstallationFailed(QStringLiteral("no")); }, 0},
      {"NeedsApproval", [](QVirtualCamera& a) { a.OnExtensionNeedsUserApproval(); }, -1},
  };
  MakeStarted();
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunLoop([&] { c.report(*m_App); }), c.loop);
  }
  const QString log = ReadLog();
  EXPECT_TRUE(log.contains(QStringLiteral("Extension Updated: Please reboot your Mac to update Virtual Camera.")));
  EXPECT_TRUE(log.contains(QStringLiteral("Extension installation failed!: no")));
  EXPECT_TRUE(log.contains(QStringLiteral("Extension installation: Please allow an extension in System Preferences.")));
}

// A source ticked before the camera extension is installed gets its devices
// once it is; unticked meanwhile, it never does.
TEST_F(VirtualCameraTest, LastUsedSourceWaitsForTheExtension) {
  AppSettings().setValue(QStringLiteral("LastUsedCamera"), QStringLiteral("zuno-1"));
  MakeStarted();
  Announce({bonjour::kZunoCamera, QStringLiteral("zuno-1")});
  EXPECT_TRUE(Menu().contains(QStringLiteral("zuno-1*")));
  EXPECT_EQ(m_App->Sessions().GetActiveDeviceId(), QString());
  m_App->OnExtensionInstalled(false);
  EXPECT_EQ(m_App->Sessions().GetActiveDeviceId(), QStringLiteral("zuno-1"));
  // Unticked: disconnected and forgotten.
  emit m_App->Menu().zunoActionToggled(QStringLiteral("zuno-1"), false);
  EXPECT_EQ(m_App->Sessions().GetActiveDeviceId(), QString());
  EXPECT_EQ(QVirtualCamera::GetLastUsedCamera(), QString());
}

// The connected camera: its discovery removal leaves it while the system is
// awake, not while it sleeps; plugging it in by USB disconnects it.
TEST_F(VirtualCameraTest, ConnectedCameraGoesOnlyAsleepOrPluggedIn) {
  const QString id = QStringLiteral("zuno-1");
  const auto connectLastUsed = [&] {
    AppSettings().setValue(QStringLiteral("LastUsedCamera"), id);
    MakeStarted();
    m_App->OnExtensionInstalled(false);
    Announce({bonjour::kZunoCamera, id});
    ASSERT_EQ(m_App->Sessions().GetActiveDeviceId(), id);
  };
  connectLastUsed();
  m_App->OnCameraRemoved(id);
  EXPECT_EQ(m_App->Sessions().GetActiveDeviceId(), id);
  m_App->systemWillSleep();
  m_App->Browser(bonjour::kZunoCamera).Stop();
  EXPECT_EQ(m_App->Sessions().GetActiveDeviceId(), QString());
  EXPECT_EQ(Entry(id), nullptr);
  m_App.reset();

  connectLastUsed();
  m_App->USBDeviceAdded(id);
  ASSERT_TRUE(WaitFor([&] { return m_App->Sessions().GetActiveDeviceId().isEmpty(); }, Events(), 10s));
  EXPECT_TRUE(ReadLog().contains(QStringLiteral(
      "Zuno Disconnected: If this is an error,  please reconnect manually or select a different video source.")));
  EXPECT_EQ(QVirtualCamera::GetLastUsedCamera(), QString());
  EXPECT_EQ(Status(id), QStringLiteral("Wired"));
  EXPECT_TRUE(Menu().contains(id + QLatin1Char('*')));
}

// A source waiting for the camera extension is in use as a connected one is:
// its discovery removal while awake leaves it waiting; plugged in by USB it
// waits no more.
TEST_F(VirtualCameraTest, HeldSourceGoesOnlyPluggedIn) {
  const QString id = QStringLiteral("zuno-1");
  const struct {
    const char* name;
    std::function<void(QVirtualCamera&)> event;
    bool connects;  // once the extension is installed
  } cases[] = {
      {"RemovedWhileAwake", [](QVirtualCamera& a) { a.Browser(bonjour::kZunoCamera).Stop(); }, true},
      {"PluggedIn", [&](QVirtualCamera& a) { a.USBDeviceAdded(id); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings().setValue(QStringLiteral("LastUsedCamera"), id);
    MakeStarted();
    Announce({bonjour::kZunoCamera, id});
    c.event(*m_App);
    Drain(50ms);  // a disconnection is asked for queued
    EXPECT_NE(Entry(id), nullptr);
    m_App->OnExtensionInstalled(false);
    EXPECT_EQ(m_App->Sessions().GetActiveDeviceId(), c.connects ? id : QString());
    m_App.reset();
  }
}

TEST_F(VirtualCameraTest, UntickedBeforeTheExtensionIsNeverAdded) {
  AppSettings().setValue(QStringLiteral("LastUsedCamera"), QStringLiteral("zuno-1"));
  MakeStarted();
  Announce({bonjour::kZunoCamera, QStringLiteral("zuno-1")});
  emit m_App->Menu().zunoActionToggled(QStringLiteral("zuno-1"), false);
  m_App->OnExtensionInstalled(false);
  EXPECT_EQ(m_App->Sessions().GetActiveDeviceId(), QString());
}

// Without a screen the prompt is cancelled: the last used source is not asked for again.
TEST_F(VirtualCameraTest, CancelledPromptOfAnyKindForgetsTheLastUsedSource) {
  for (const int kind : {bonjour::kZunoCamera, bonjour::kPolyloom, bonjour::kOstrel}) {
    SCOPED_TRACE(kind);
    QFile::remove(LogFile());
    AppSettings().setValue(QStringLiteral("OstrelSupport"), true);
    AppSettings().setValue(QStringLiteral("LastUsedCamera"), QStringLiteral("src"));
    MakeStarted();
    Announce({kind, QStringLiteral("src"), 0, true});
    EXPECT_EQ(QVirtualCamera::GetLastUsedCamera(), QString());
    EXPECT_TRUE(Menu().contains(QStringLiteral("src")));
    EXPECT_EQ(ReadLog().count(QStringLiteral("Enter password")), 1);
    m_App.reset();
  }
}

// An exception out of a slot is shown as the entry shows it and ends the program with 0.
TEST_F(VirtualCameraTest, ExceptionOutOfASlotEndsTheProgram) {
  MakeStarted();
  SRecordSpec spec;
  spec.firmwareUpdate = true;
  spec.cameraType = 9;
  Announce(spec);
  EXPECT_EQ(RunLoop([this] { emit m_App->Menu().zunoActionToggled(QStringLiteral("zuno-1"), true); }), 0);
  EXPECT_TRUE(ReadLog().contains(QStringLiteral("Zuno Wireless Webcam: camera type is not found")));
}

TEST_F(VirtualCameraTest, AutoRunStoresAndShowsTheStateReadBack) {
  MakeStarted();
  m_App->AutoRun(false);
  EXPECT_FALSE(AppSettings().value(QStringLiteral("AutoLaunch")).toBool());
  EXPECT_TRUE(Menu().contains(QStringLiteral("autorun")));
  QDir(AutostartFolder()).removeRecursively();
  QFile blocker(AutostartFolder());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  m_App->AutoRun(true);
  EXPECT_FALSE(AppSettings().value(QStringLiteral("AutoLaunch")).toBool());
  EXPECT_TRUE(Menu().contains(QStringLiteral("autorun")));
}

// A second instance is refused before it opens the log.
TEST_F(VirtualCameraTest, SecondInstanceIsRefusedAndLeavesTheLogAlone) {
  const QString lock = qEnvironmentVariable("ZUNO_PLATFORM_DIR") + QLatin1Char('/') +
                       QString::fromStdString(vdevice::MainBundleId()) + QStringLiteral(".lock");
  {
    // Held by another process (another open file, as far as the lock goes).
    const int other = open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_THROW(
        {
          try {
            Make();
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Another instance is already running");
            throw;
          }
        },
        std::runtime_error);
    close(other);
    EXPECT_FALSE(QFile::exists(LogFile()));
  }
  MakeStarted();
  const QString log = ReadLog();
  EXPECT_THROW(QVirtualCamera(), std::runtime_error);
  EXPECT_EQ(ReadLog(), log);
}

// A start that fails (here: the USB watch's thread cannot be made, the machine
// being at its task limit) shows "Cannot start" titled as the application,
// with no tray icon left (none shows, nor would once a tray host runs); the
// program then ends with 0, never started.
TEST_F(VirtualCameraTest, AFailingStartShowsCannotStartAndEndsWithZero) {
  Make();
  test_common::CTaskLimit limit;
  std::string why;
  if (!limit.Impose(&why)) GTEST_SKIP() << why;
  QString shown, title;
  int iconsWhileShown = -1;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* message = window->findChild<QLabel*>(QStringLiteral("label_message"));
      if (!window->isVisible() || !message) continue;
      shown = message->text();
      title = window->windowTitle();
      iconsWhileShown = m_App->findChildren<QSystemTrayIcon*>().size();
      window->findChild<QPushButton*>()->click();
    }
  });
  look.start(20);
  QTimer enough;
  enough.setSingleShot(true);
  QObject::connect(&enough, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
  enough.start(30000);
  EXPECT_EQ(QCoreApplication::exec(), 0);
  EXPECT_EQ(shown, QStringLiteral("Cannot start"));
  EXPECT_EQ(title, QStringLiteral("Zuno Wireless Webcam"));
  EXPECT_EQ(iconsWhileShown, 0);
  EXPECT_FALSE(m_App->Started());
}

}  // namespace
