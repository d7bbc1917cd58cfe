// The application as a person uses it, end to end: on an X server of the
// test's with a private session bus, a keyring and a tray host on it, beside
// the hosts and a protected source announced by mDNS. The person reads the
// source's entry in the tray menu, ticks it, answers the password prompt by
// keys (a wrong password first), and a camera user gets the source's pictures
// and tone until the entry is unticked. The entry follows the source's record
// and goes with it (the connected one only while logind says the machine
// sleeps, or once its connection is lost); a restart reconnects the camera
// used last without asking, and a connected source restarted on another port
// or address is connected there again; a stored password the source refuses
// goes and is asked for; the password stays in the keyring and the source.
// Pictures of the menu through an XEmbed tray (trayer).
#include <gtest/gtest.h>

#include <QProcess>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/FileText.h"
#include "tests/common/LogindMock.h"
#include "tests/common/SecretService.h"
#include "tests/common/TestApp.h"
#include "tests/common/UsbTestbed.h"
#include "tests/peer/MdnsFixture.h"
#include "tests/probe/ProbeLines.h"
#include "tests/system/ReceivedMedia.h"
#include "tests/system/SystemRun.h"
#include "tests/tray/DialogKeys.h"
#include "tests/tray/TrayHost.h"
#include "tests/tray/XembedTray.h"
#include "tests/ui/UiHarness.h"

using namespace std::chrono_literals;
using test_common::Events;
using test_common::ReadFile;
using test_common::WaitFor;

namespace {

const QString kPassword = QStringLiteral("desk42cam");
const QString kSource = QString::fromUtf8(e2e::CSystemRun::kSourceName);
const QString kService = QStringLiteral("com.quillrex.zuvudeduzazazirura");
// The application's log line of a ping the source answered.
const char kPingAnswer[] = "Input_data: \"{\"command\":\"ping_result\"";

constexpr int kUsbMaker = ZUNO_USB_MAKER_VENDOR_ID;
constexpr int kUsbProduct = ZUNO_USB_FIRST_PRODUCT_ID;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// These processes and all they started, by the parent each names in its stat.
std::vector<pid_t> WithDescendants(std::vector<pid_t> pids) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // process, parent
  if (DIR* proc = opendir("/proc")) {
    while (const dirent* entry = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      // "pid (name) state ppid ...": the name may hold blanks, never a ')' last.
      const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
      const size_t end = stat.rfind(')');
      if (end == std::string::npos) continue;
      std::istringstream rest(stat.substr(end + 2));
      std::string state;
      pid_t parent = 0;
      rest >> state >> parent;
      parents.emplace_back(pid, parent);
    }
    closedir(proc);
  }
  for (size_t i = 0; i < pids.size(); ++i)
    for (const auto& [pid, parent] : parents)
      if (parent == pids[i]) pids.push_back(pid);
  return pids;
}

class TrayTest : public CMdnsTest {
 protected:
  // One X server and one session bus (at a path, reached from every network
  // namespace) for the test program: Qt keeps its session bus connection for
  // the process's life, and takes one as soon as it runs events.
  static void SetUpTestSuite() {
    ui_test::ScreenApp();
    s_Bus = new test_common::CSecretService;
    QString error;
    if (!s_Bus->Start(test_common::CSecretService::EKind::Keyring, &error)) s_BusError = error;
  }
  static void TearDownTestSuite() {
    delete s_Bus;
    s_Bus = nullptr;
  }

  // The source and the application; the application's icon goes to the tray
  // host when `host`, else (no watcher on the bus) to an XEmbed tray. With
  // `storedPassword` the keyring holds it and the settings name the source as
  // the camera last used.
  void StartSystem(bool host, const QString& storedPassword = QString()) {
    ASSERT_TRUE(s_BusError.isEmpty()) << s_BusError.toStdString();
    e2e::UseCameraSide("extension");
    // The keyring lives as long as the bus: no password from an earlier test.
    int code = -1;
    test_common::RunTool(QStringLiteral("secret-tool"), {QStringLiteral("clear"), QStringLiteral("service"), kService,
                                                         QStringLiteral("account"), kSource},
                         &code);
    if (!storedPassword.isEmpty()) {
      ASSERT_TRUE(Store(storedPassword));
    }
    QString error;
    if (host) {
      ASSERT_TRUE(m_Host.Start(&error)) << error.toStdString();
    }
    m_System = std::make_unique<e2e::CSystemRun>(*m_Network, SourceOptions());
    m_System->ShowOnScreen(!storedPassword.isEmpty());
    if (m_Usb)
      m_System->AddApplicationEnvironment({"LD_PRELOAD=libumockdev-preload.so.0", "UMOCKDEV_DIR=" + m_Usb->Root()});
    std::string failure;
    ASSERT_TRUE(m_System->Start(&failure)) << failure;
    if (host) {
      ASSERT_TRUE(m_Host.Wait(60s)) << Log("application.log");
    }
  }
  void TearDown() override {
    m_System.reset();
    m_Usb.reset();
    CMdnsTest::TearDown();
  }

  // USB devices the application sees, made from now on.
  void SimulateUsb() { m_Usb = std::make_unique<test_common::CUsbTestbed>(); }
  // One of the product's cameras plugged in at `port` with this product name;
  // `announce`: with its "add" event (none for one present at the start).
  std::string Plug(const char* port, const char* name, bool announce) {
    return m_Usb->Plug(port, kUsbMaker, kUsbProduct, name, announce);
  }

  std::string Log(const std::string& name) const {
    return name + ":\n" + ReadFile(m_System->Path(name)) +
           "\nwebcam.log:\n" + m_System->ApplicationLog();
  }
  // A source beside the first, as the first but that it reads no commands.
  static std::vector<std::string> OtherSourceOptions() {
    return {"--password", kPassword.toStdString(), "--charge", "80"};
  }
  // The source's: as another's, and it reads commands.
  std::vector<std::string> SourceOptions() const {
    std::vector<std::string> options = OtherSourceOptions();
    options.insert(options.end(), {"--control", Control()});
    return options;
  }
  // The source's command FIFO.
  std::string Control() const { return m_Network->Dir() + "/source.control"; }
  // One line to the source's command FIFO.
  void TellSource(const char* command) const { std::ofstream(Control()) << command << std::endl; }
  // The source's announcement goes; the source keeps serving.
  void WithdrawAnnouncement() const { TellSource("withdraw"); }
  std::string Labels() const {
    std::string labels;
    for (const tray_test::STrayEntry& entry : m_Host.Items()) labels += entry.label.toStdString() + "\n";
    return labels;
  }
  // A source's entry as the host shows it; a default one while there is none.
  tray_test::STrayEntry Entry(const QString& source = kSource) const {
    for (const tray_test::STrayEntry& entry : m_Host.Items())
      if (entry.label.contains(source) && entry.checkable) return entry;
    return {};
  }
  // Whether the application has logged the source's withdrawal.
  bool Withdrawn(const QString& source) const {
    return Occurrences(m_System->ApplicationLog(), "Remove " + source.toStdString()) > 0;
  }
  // Whether the menu, opened afresh, has the source's entry.
  bool Shows(const QString& source) {
    QString error;
    return m_Host.Open(&error) && !Entry(source).label.isEmpty();
  }
  // The source's password in the keyring, as the application would store it.
  static bool Store(const QString& password) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("store"), QStringLiteral("--label=") + kSource, QStringLiteral("xdg:schema"),
                QStringLiteral("com.zuno.keychain.GenericPassword"), QStringLiteral("service"), kService,
                QStringLiteral("account"), kSource});
    tool.write(password.toUtf8());
    tool.closeWriteChannel();
    return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
  }
  // The source's password in the keyring; empty when none.
  static QString Stored() {
    int code = -1;
    return QString::fromUtf8(test_common::RunTool(QStringLiteral("secret-tool"),
                                                  {QStringLiteral("lookup"), QStringLiteral("service"), kService,
                                                   QStringLiteral("account"), kSource},
                                                  &code))
        .trimmed();
  }
  // A dialog of the application other than `after` once the log shows `line`
  // `count` times; XCB_NONE (a failure) when none came.
  xcb_window_t AwaitDialog(const std::string& line, size_t count, xcb_window_t after) {
    xcb_window_t dialog = XCB_NONE;
    const bool shown = WaitFor(
        [&] {
          dialog = m_Keys.Dialog(m_System->ApplicationPid());
          return Occurrences(m_System->ApplicationLog(), line) >= count && dialog != XCB_NONE && dialog != after;
        },
        Events(), 60s);
    if (shown) return dialog;
    ADD_FAILURE() << "no dialog after \"" << line << "\" " << count << "\n" << Log("application.log");
    return XCB_NONE;
  }
  // Types `text` and Return into that dialog; the dialog.
  xcb_window_t Answer(const std::string& line, size_t count, const QString& text, xcb_window_t after) {
    const xcb_window_t dialog = AwaitDialog(line, count, after);
    if (dialog == XCB_NONE) return dialog;
    QString error;
    EXPECT_TRUE(m_Keys.Type(dialog, text, &error)) << error.toStdString();
    return dialog;
  }

  // Waits for the ready entry, ticks it and answers the prompt with the password.
  void TickAndAnswer() {
    ASSERT_TRUE(WaitFor([&] { return Entry().enabled && Entry().label.contains(QStringLiteral("Ready")); }, Events(),
                        60s))
        << Labels();
    QString error;
    ASSERT_TRUE(m_Host.Click(Entry().label, &error)) << error.toStdString();
    ASSERT_NE(Answer("Enter password", 1, kPassword, XCB_NONE), XCB_NONE);
  }
  // The arguments and environment of the application and hosts and all they started.
  std::string ArgumentsAndEnvironments(pid_t application) const {
    std::vector<pid_t> pids = m_System->HostPids();
    pids.push_back(application);
    std::string text;
    for (const pid_t pid : WithDescendants(pids))
      for (const char* file : {"/cmdline", "/environ"}) text += ReadFile("/proc/" + std::to_string(pid) + file);
    return text;
  }

  static test_common::CSecretService* s_Bus;
  static QString s_BusError;
  tray_test::CTrayHost m_Host;
  tray_test::CDialogKeys m_Keys;
  std::unique_ptr<e2e::CSystemRun> m_System;
  std::unique_ptr<test_common::CUsbTestbed> m_Usb;
};

struct SPictureCase {
  const char* name;
  QString stored;  // the password in the keyring, the source then the camera last used
  bool opened;     // by a camera user
  bool withdrawn;  // the source, once the application has watched its record
  const char* other;  // another source announced beside it, if any
  const char* usb;    // the product name of a camera plugged in by USB at the start, if any
  std::vector<std::string> lines;  // the log shows each once the menu has settled
  const char* reference;
};

void PrintTo(const SPictureCase& state, std::ostream* os) { *os << state.name; }

// A suite of its own, with a bus of its own: only the programs it starts use it.
class TrayPicture : public TrayTest, public ::testing::WithParamInterface<SPictureCase> {};

// How a connected source comes back under its name.
struct SRestartCase {
  const char* name;
  int portStep;       // its control port, counted from its first
  bool otherAddress;  // at the peer's second address
};

void PrintTo(const SRestartCase& restart, std::ostream* os) { *os << restart.name; }

class TrayRestart : public TrayTest, public ::testing::WithParamInterface<SRestartCase> {};

test_common::CSecretService* TrayTest::s_Bus = nullptr;
QString TrayTest::s_BusError;

TEST_F(TrayTest, ATickedProtectedCameraAsksItsPasswordAndStreamsUntilUnticked) {
  ASSERT_NO_FATAL_FAILURE(StartSystem(true));
  ASSERT_TRUE(WaitFor([&] { return Entry().enabled && !Entry().label.isEmpty(); }, Events(), 60s)) << Labels();
  const tray_test::STrayEntry ready = Entry();
  EXPECT_EQ(ready.label, kSource + QStringLiteral(" \u2014 Ready \u2014 80%"));
  EXPECT_FALSE(ready.checked);

  QString error;
  ASSERT_TRUE(m_Host.Click(ready.label, &error)) << error.toStdString();
  xcb_window_t dialog = Answer("Enter password", 1, QStringLiteral("wrong1"), XCB_NONE);
  dialog = Answer("Authorization failed", 1, QString(), dialog);
  dialog = Answer("Enter password", 2, kPassword, dialog);
  ASSERT_NE(dialog, XCB_NONE);

  const std::string out = m_System->Path("user.bin");
  auto camera = m_System->OpenCamera(out, {"--seconds", "300"});
  ASSERT_TRUE(camera) << Log("application.log");
  e2e::CSeen seen(out);
  EXPECT_TRUE(WaitFor([&] { return !e2e::FromTheSourcesFirst(seen.Update()).empty(); }, Events(), 60s))
      << Log("application.log");
  const e2e::SRecording microphone =
      e2e::RecordTone(*m_System, m_System->Path("microphone.wav"), 48000, e2e::CSystemRun::kSourceName);
  EXPECT_TRUE(e2e::CarriesTone(microphone, seen.Update(), 4800));
  EXPECT_TRUE(WaitFor([&] { return Entry().checked && Entry().label.contains(QStringLiteral(" Mbit/s (")); },
                      Events(), 60s))
      << Labels();

  EXPECT_EQ(Stored(), kPassword);

  ASSERT_TRUE(m_Host.Click(Entry().label, &error)) << error.toStdString();
  EXPECT_EQ(camera->Await("camera gone"), "camera gone") << Log("application.log");
  // The microphone goes after the camera, once the audio host has heard of it.
  EXPECT_TRUE(WaitFor(
      [&] {
        return m_System->CameraUser({"--microphone", e2e::CSystemRun::MicrophoneUID(), "--out",
                                     m_System->Path("after.wav"), "--frames", "1"})->ExitStatus() != 0;
      },
      Events(), 60s))
      << Log("camera-user.log");
  EXPECT_TRUE(WaitFor([&] { return !Entry().checked && Entry().label.contains(QStringLiteral("Ready")); }, Events(),
                      60s))
      << Labels();
}

TEST_F(TrayTest, TheEntryFollowsTheSourcesRecord) {
  ASSERT_NO_FATAL_FAILURE(StartSystem(true));
  // Its record is watched once the application has heard of the source.
  ASSERT_TRUE(WaitFor([&] { return Entry().enabled && Occurrences(m_System->ApplicationLog(), "Desk Cam Updated port"); },
                      Events(), 60s))
      << Labels();
  const struct {
    const char* command;
    QString status;
    bool enabled;
  } changes[] = {
      {"charge 30", QStringLiteral("Ready \u2014 30%"), true},
      {"state 0x02", QStringLiteral("Streaming \u2014 30%"), false},
      {"state 0x01", QStringLiteral("Recording \u2014 30%"), false},
      {"charge 55", QStringLiteral("Recording \u2014 55%"), false},
      {"state 0", QStringLiteral("Ready \u2014 55%"), true},
  };
  for (const auto& change : changes) {
    TellSource(change.command);
    const QString label = kSource + QStringLiteral(" \u2014 ") + change.status;
    QString error;
    EXPECT_TRUE(WaitFor(
        [&] { return m_Host.Open(&error) && Entry().label == label && Entry().enabled == change.enabled; }, Events(),
        60s))
        << change.command << "\n" << Labels() << Log(e2e::CSystemRun::kSourceName + std::string(".log"));
  }
}

TEST_F(TrayTest, ARestartReconnectsTheLastUsedCameraWithoutAPromptAndThePasswordStaysInTheKeyring) {
  ASSERT_NO_FATAL_FAILURE(StartSystem(true));
  TickAndAnswer();
  ASSERT_FALSE(HasFatalFailure());
  auto first = m_System->OpenCamera(m_System->Path("first.bin"), {"--frames", "1"});
  ASSERT_TRUE(first) << Log("application.log");
  EXPECT_EQ(first->ExitStatus(), 0);
  const std::string password = kPassword.toStdString();
  EXPECT_EQ(ArgumentsAndEnvironments(m_System->ApplicationPid()).find(password), std::string::npos);

  QString error;
  ASSERT_TRUE(m_Host.Click(QStringLiteral("Exit"), &error)) << error.toStdString();
  int status = -1;
  const std::string firstOutput = m_System->AwaitApplicationExit(&status);
  EXPECT_EQ(status, 0) << Log("application.log");
  ASSERT_TRUE(WaitFor([&] { return !m_Host.HasItem(); }, Events(), 60s));
  // Its camera and microphone went from the hosts with it.
  EXPECT_NE(m_System->CameraUser({"--camera", e2e::CSystemRun::CameraName(), "--out", m_System->Path("gone.bin"),
                                  "--frames", "1"})->ExitStatus(),
            0);
  EXPECT_NE(m_System->CameraUser({"--microphone", e2e::CSystemRun::MicrophoneUID(), "--out",
                                  m_System->Path("gone.wav"), "--frames", "1"})->ExitStatus(),
            0);

  auto second = m_System->StartApplication(m_System->Path("second.log"));
  ASSERT_TRUE(m_Host.Wait(60s)) << Log("second.log");
  auto user = m_System->OpenCamera(m_System->Path("second.bin"), {"--frames", "1"});
  ASSERT_TRUE(user) << Log("second.log");
  EXPECT_EQ(user->ExitStatus(), 0);
  EXPECT_TRUE(WaitFor([&] { return Entry().checked; }, Events(), 60s)) << Labels();
  EXPECT_EQ(Occurrences(m_System->ApplicationLog(), "Enter password"), 1u) << m_System->ApplicationLog();
  EXPECT_EQ(ArgumentsAndEnvironments(second->Pid()).find(password), std::string::npos);

  second->End();
  second->Await(std::string(1, '\0'));
  const struct {
    const char* name;
    std::string text;
  } texts[] = {
      {"webcam.log", m_System->ApplicationLog()},
      {"settings", ReadFile(m_System->Path("config") + "/zuno-inc/Zuno Wireless Webcam.conf")},
      {"first output", firstOutput},
      {"first errors", ReadFile(m_System->Path("application.log"))},
      {"second output", second->Output()},
      {"second errors", ReadFile(m_System->Path("second.log"))},
  };
  for (const auto& text : texts) {
    EXPECT_FALSE(text.text.empty()) << text.name;
    EXPECT_EQ(text.text.find(password), std::string::npos) << text.name;
  }
}

TEST_F(TrayTest, AStoredPasswordTheSourceRefusesIsDeletedAndAskedFor) {
  ASSERT_NO_FATAL_FAILURE(StartSystem(true, QStringLiteral("stale1")));
  const xcb_window_t prompt = AwaitDialog("Enter password", 1, XCB_NONE);
  ASSERT_NE(prompt, XCB_NONE);
  EXPECT_EQ(Stored(), QString()) << m_System->ApplicationLog();
  EXPECT_EQ(Occurrences(m_System->ApplicationLog(), "Authorization failed"), 0u);
  QString error;
  ASSERT_TRUE(m_Keys.Type(prompt, kPassword, &error)) << error.toStdString();
  auto user = m_System->OpenCamera(m_System->Path("user.bin"), {"--frames", "1"});
  ASSERT_TRUE(user) << Log("application.log");
  EXPECT_EQ(user->ExitStatus(), 0);
  EXPECT_TRUE(WaitFor([&] { return Stored() == kPassword; }, Events(), 60s)) << Stored().toStdString();
}

// A Polyloom (the multi-camera application) announced beside the camera has
// an entry of its own; ticked, it streams to a camera user without a password.
TEST_F(TrayTest, APolyloomHasItsOwnEntryAndStreamsWhenTicked) {
  ASSERT_NO_FATAL_FAILURE(StartSystem(true));
  const QString polyloom = QStringLiteral("Studio Mix");
  ASSERT_TRUE(m_System->AddSource(polyloom.toStdString(), {"--kind", "polyloom"}))
      << m_System->SourceSaid(polyloom.toStdString());
  ASSERT_TRUE(WaitFor([&] { return Shows(polyloom) && Entry(polyloom).enabled; }, Events(), 60s)) << Labels();
  EXPECT_TRUE(Entry(polyloom).label.startsWith(polyloom + QStringLiteral(" \u2014 Ready \u2014 "))) << Labels();
  QString error;
  ASSERT_TRUE(m_Host.Click(Entry(polyloom).label, &error)) << error.toStdString();
  const std::string out = m_System->Path("user.bin");
  auto camera = m_System->OpenCamera(out, {"--seconds", "300"}, polyloom.toStdString());
  ASSERT_TRUE(camera) << Log("application.log");
  e2e::CSeen seen(out);
  EXPECT_TRUE(WaitFor([&] { return !e2e::FromTheSourcesFirst(seen.Update()).empty(); }, Events(), 60s))
      << Log("application.log");
  EXPECT_TRUE(WaitFor([&] { return Entry(polyloom).checked; }, Events(), 60s)) << Labels();
  EXPECT_EQ(Occurrences(m_System->ApplicationLog(), "Enter password"), 0u);
}

// The discovery daemon going away takes an idle source's entry, with an error
// line in the log; once the daemon is back, so is the entry.
TEST_F(TrayTest, AnEntryGoesWithTheDiscoveryDaemonAndComesBackWithIt) {
  ASSERT_NO_FATAL_FAILURE(StartSystem(true));
  ASSERT_TRUE(WaitFor([&] { return Shows(kSource); }, Events(), 60s)) << Labels();
  m_Network->StopClientDaemon();
  EXPECT_TRUE(WaitFor(
      [&] {
        return Occurrences(m_System->ApplicationLog(), "QBonjourBrowser::SocketReadyRead error: -65563") > 0 &&
               !Shows(kSource);
      },
      Events(), 60s))
      << Labels() << m_System->ApplicationLog();
  std::string error;
  ASSERT_TRUE(m_Network->StartClientDaemon(&error)) << error;
  EXPECT_TRUE(WaitFor([&] { return Shows(kSource) && Entry().label.contains(QStringLiteral("Ready")); }, Events(),
                      60s))
      << Labels();
}

// "About..." chosen in the menu opens the application's About window.
TEST_F(TrayTest, AboutOpensItsWindow) {
  ASSERT_NO_FATAL_FAILURE(StartSystem(true));
  QString error;
  ASSERT_TRUE(WaitFor([&] { return m_Host.Click(QStringLiteral("About..."), &error); }, Events(), 60s))
      << error.toStdString();
  const qint64 pid = m_System->ApplicationPid();
  ASSERT_TRUE(WaitFor([&] { return m_Keys.Dialog(pid) != XCB_NONE; }, Events(), 60s)) << Log("application.log");
  EXPECT_TRUE(tray_test::ShowsReference([&] { return m_Keys.Area(m_Keys.Dialog(pid)); }, "tray-application-about"));
}

// The product's cameras plugged in by USB: one present at the start has its
// entry, "Wired", ticked, full battery; plugging in the connected source
// disconnects it; unplugged, an announced camera's entry is refreshed, the
// other goes.
TEST_F(TrayTest, UsbCamerasHaveWiredEntriesAndTakeTheirSourceOffTheWireless) {
  SimulateUsb();
  const std::string present = Plug("1-1", "Zuno 9", false);
  ASSERT_NO_FATAL_FAILURE(StartSystem(true));
  const QString wired = QStringLiteral("Zuno-9");
  ASSERT_TRUE(WaitFor([&] { return Shows(wired); }, Events(), 60s)) << Labels();
  EXPECT_EQ(Entry(wired).label, wired + QStringLiteral(" \u2014 Wired \u2014 100%")) << Labels();
  EXPECT_TRUE(Entry(wired).checked);

  const QString source = QStringLiteral("zuno-1");
  ASSERT_TRUE(m_System->AddSource(source.toStdString(), {})) << m_System->SourceSaid(source.toStdString());
  ASSERT_TRUE(WaitFor([&] { return Shows(source) && Entry(source).enabled; }, Events(), 60s)) << Labels();
  QString error;
  ASSERT_TRUE(m_Host.Click(Entry(source).label, &error)) << error.toStdString();
  ASSERT_TRUE(WaitFor([&] { return Entry(source).checked && Entry(source).label.contains(QStringLiteral("Mbit/s")); },
                      Events(), 60s))
      << Labels() << Log("application.log");
  const std::string plugged = Plug("1-2", "Zuno 1", true);
  EXPECT_TRUE(WaitFor([&] { return Shows(source) && Entry(source).label.contains(QStringLiteral("Wired")); },
                      Events(), 60s))
      << Labels();
  EXPECT_GT(Occurrences(m_System->ApplicationLog(), "Zuno Disconnected"), 0u) << m_System->ApplicationLog();

  m_Usb->Unplug(plugged);
  EXPECT_TRUE(WaitFor([&] { return Shows(source) && Entry(source).label.contains(QStringLiteral("Ready")); },
                      Events(), 60s))
      << Labels();
  m_Usb->Unplug(present);
  EXPECT_TRUE(WaitFor([&] { return !Shows(wired); }, Events(), 60s)) << Labels();
}

// A source switched off loses its entry. The connected one keeps it while the
// machine is awake and the source still answers, its announcement withdrawn
// (it may come back), and loses it once the source is switched off.
TEST_F(TrayTest, AWithdrawnSourcesEntryGoesTheConnectedOneStaysUntilItsConnectionIsLost) {
  ASSERT_NO_FATAL_FAILURE(StartSystem(true, kPassword));
  ASSERT_TRUE(WaitFor([&] { return Entry().checked; }, Events(), 60s)) << Labels();
  const QString other = QStringLiteral("Hall Cam");
  ASSERT_TRUE(m_System->AddSource(other.toStdString(), OtherSourceOptions()))
      << m_System->SourceSaid(other.toStdString());
  ASSERT_TRUE(WaitFor([&] { return Shows(other); }, Events(), 60s)) << Labels();

  WithdrawAnnouncement();
  ASSERT_TRUE(WaitFor([&] { return Withdrawn(kSource); }, Events(), 60s))
      << m_System->SourceSaid(e2e::CSystemRun::kSourceName) << m_System->ApplicationLog();
  const size_t pings = Occurrences(m_System->ApplicationLog(), kPingAnswer);
  // The other's entry going shows the menu past the first withdrawal too.
  m_System->SwitchOffSource(other.toStdString());
  EXPECT_TRUE(WaitFor([&] { return Withdrawn(other) && !Shows(other); }, Events(), 60s)) << Labels();
  // The connection outlives a ping, and the entry with it.
  ASSERT_TRUE(WaitFor([&] { return Occurrences(m_System->ApplicationLog(), kPingAnswer) > pings; }, Events(), 60s))
      << m_System->ApplicationLog();
  EXPECT_TRUE(Shows(kSource) && Entry().checked) << Labels() << Log("application.log");

  m_System->SwitchOffSource(e2e::CSystemRun::kSourceName);
  EXPECT_TRUE(WaitFor([&] { return !Shows(kSource); }, Events(), 60s)) << Labels() << Log("application.log");
}

// A connected source restarted on another control port, or on another address
// (a new lease), is connected there again without a person: its camera user
// gets its pictures once more and its entry shows its bit rate. Streaming, the
// application notices the lost connection at once, while the source's record is
// still there: the source keeps its entry and its device across the restart.
TEST_P(TrayRestart, AConnectedSourceRestartedElsewhereIsConnectedThereAgain) {
  const SRestartCase& restart = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartSystem(true, kPassword));
  const std::string out = m_System->Path("user.bin");
  auto camera = m_System->OpenCamera(out, {"--seconds", "300"});
  ASSERT_TRUE(camera) << Log("application.log");
  e2e::CSeen seen(out);
  const auto pictures = [&] {
    const std::vector<e2e::SSeen>& all = seen.Update();
    return std::count_if(all.begin(), all.end(), [](const e2e::SSeen& s) { return s.psnr >= e2e::kLeastPsnr; });
  };
  ASSERT_TRUE(WaitFor([&] { return pictures() > 0; }, Events(), 60s)) << Log("application.log");

  const std::string said = m_System->SourceSaid(e2e::CSystemRun::kSourceName);
  const int port = std::atoi(Field(said, "port").c_str());  // its "control port=N"
  ASSERT_GT(port, 0) << said;
  m_System->SwitchOffSource(e2e::CSystemRun::kSourceName);
  std::vector<std::string> options = SourceOptions();
  options.insert(options.end(), {"--port", std::to_string(port + restart.portStep)});
  if (restart.otherAddress) {
    const char* address = peer::CMdnsNetwork::kSecondPeerAddress;
    std::string error;
    ASSERT_TRUE(m_Network->AddPeerAddress(address, &error)) << error;
    // On a host name of its own, which no cache knows at the first address; this
    // address option comes after the run's own.
    options.insert(options.end(), {"--address", address, "--host", "desk-cam.local"});
  }
  ASSERT_TRUE(m_System->AddSource(e2e::CSystemRun::kSourceName, options))
      << m_System->SourceSaid(e2e::CSystemRun::kSourceName);

  const auto before = pictures();
  EXPECT_TRUE(WaitFor([&] { return pictures() > before; }, Events(), 60s)) << Log("application.log");
  EXPECT_TRUE(WaitFor([&] { return Entry().checked && Entry().label.contains(QStringLiteral(" Mbit/s (")); },
                      Events(), 60s))
      << Labels();
}

// Asleep (as logind says), the connected source's withdrawal takes its entry too.
TEST_F(TrayTest, TheConnectedSourcesEntryGoesWhenItIsWithdrawnWhileAsleep) {
  test_common::CLogindMock logind;
  ASSERT_TRUE(logind.Start()) << "no mock logind";
  ASSERT_NO_FATAL_FAILURE(StartSystem(true, kPassword));
  ASSERT_TRUE(WaitFor([&] { return Entry().checked; }, Events(), 60s)) << Labels();
  QString error;
  ASSERT_TRUE(logind.PrepareForSleep(true, &error)) << error.toStdString();
  ASSERT_TRUE(WaitFor([&] { return Occurrences(m_System->ApplicationLog(), "[QVirtualCamera::systemWillSleep]") > 0; },
                      Events(), 60s))
      << m_System->ApplicationLog();
  WithdrawAnnouncement();
  EXPECT_TRUE(WaitFor([&] { return Withdrawn(kSource) && !Shows(kSource); }, Events(), 60s)) << Labels();
}

// The menu where a person sees it: the icon docked in trayer, the menu opened
// with the right button, once the log shows each of its lines.
TEST_P(TrayPicture, TheMenuThroughTheTray) {
  const SPictureCase& state = GetParam();
  tray_test::CXembedTray tray;
  QString error;
  ASSERT_TRUE(tray.Start(&error)) << error.toStdString();
  if (state.usb) {
    SimulateUsb();
    Plug("1-1", state.usb, false);
  }
  ASSERT_NO_FATAL_FAILURE(StartSystem(false, state.stored));
  if (state.opened) {
    // In the size the source streams from its connection: its statistics line
    // names that size however many of the application's statistics rounds
    // (4 s apart) have passed before the picture.
    auto user = m_System->OpenCamera(m_System->Path("user.bin"), {"--frames", "1", "--size", "848x480"});
    ASSERT_TRUE(user) << Log("application.log");
    EXPECT_EQ(user->ExitStatus(), 0);
  }
  if (state.other) {
    ASSERT_TRUE(m_System->AddSource(state.other, OtherSourceOptions())) << m_System->SourceSaid(state.other);
  }
  if (state.withdrawn) {
    ASSERT_TRUE(WaitFor([&] { return Occurrences(m_System->ApplicationLog(), "Desk Cam Updated port") > 0; },
                        Events(), 60s))
        << Log("application.log");
    m_System->SwitchOffSource(e2e::CSystemRun::kSourceName);
  }
  const auto settled = [&] {
    const std::string log = m_System->ApplicationLog();
    for (const std::string& line : state.lines)
      if (log.find(line) == std::string::npos) return false;
    return true;
  };
  ASSERT_TRUE(WaitFor(settled, Events(), 120s)) << Log("application.log");
  const qint64 pid = m_System->ApplicationPid();
  const QRect icon = tray_test::Steady<QRect>([&] { return tray.DockedIcon(pid); });
  ASSERT_FALSE(icon.isEmpty()) << Log("application.log");
  ASSERT_TRUE(tray.ClickIcon(pid, XCB_BUTTON_INDEX_3, &error)) << error.toStdString();
  const QRect menu = tray_test::Steady<QRect>([&] { return tray.PopupMenu(pid); });
  ASSERT_FALSE(menu.isEmpty()) << Log("application.log");
  // A source's statistics line is refreshed every 4 s: after the log's lines it
  // may still show the last ones before them until the next refresh.
  EXPECT_TRUE(tray_test::ShowsReference([&] { return tray.DockedIcon(pid) | tray.PopupMenu(pid); }, state.reference));
}

// Unticked, protected, with its battery; connected after a camera user has
// come and gone (no statistics then); connected, no user yet, beside another
// source, which is disabled meanwhile; a camera plugged in by USB beside the
// announced one; no source any more.
INSTANTIATE_TEST_SUITE_P(
    States, TrayPicture,
    ::testing::Values(SPictureCase{"Ready", QString(), false, false, nullptr, nullptr, {"Desk Cam Updated port"},
                                   "tray-application-ready-locked"},
                      SPictureCase{"Connected", kPassword, true, false, nullptr, nullptr, {"WebcamSessionStopped"},
                                   "tray-application-connected"},
                      SPictureCase{"ConnectedBesideAnother", kPassword, false, false, "Hall Cam", nullptr,
                                   {"[QVirtualCamera::OnCameraAuthorized]: camera=Desk Cam, code=0",
                                    "Hall Cam Updated port"},
                                   "tray-application-connected-other-disabled"},
                      SPictureCase{"Wired", QString(), false, false, nullptr, "Zuno 9", {"Desk Cam Updated port"},
                                   "tray-application-wired"},
                      SPictureCase{"NoSource", QString(), false, true, nullptr, nullptr, {"Remove Desk Cam"},
                                   "tray-application-no-source"}),
    [](const ::testing::TestParamInfo<SPictureCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Elsewhere, TrayRestart,
                         ::testing::Values(SRestartCase{"OnAnotherPort", 1, false},
                                           SRestartCase{"OnAnotherAddress", 0, true}),
                         [](const ::testing::TestParamInfo<SRestartCase>& info) { return std::string(info.param.name); });

}  // namespace
