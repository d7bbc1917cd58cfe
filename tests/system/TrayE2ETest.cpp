// The application as a person uses it, end to end: on an X server of the
// test's with a private session bus, a keyring and a tray host on it, beside
// the hosts and a protected source announced by mDNS. The person reads the
// source's entry in the tray menu, ticks it, answers the password prompt by
// keys (a wrong password first), and a camera user gets the source's pictures
// and tone until the entry is unticked.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "tests/common/SecretService.h"
#include "tests/common/TestApp.h"
#include "tests/peer/MdnsFixture.h"
#include "tests/system/ReceivedMedia.h"
#include "tests/system/SystemRun.h"
#include "tests/tray/DialogKeys.h"
#include "tests/tray/TrayHost.h"
#include "tests/ui/UiHarness.h"

using namespace std::chrono_literals;
using test_common::Events;
using test_common::WaitFor;

namespace {

const QString kPassword = QStringLiteral("desk42cam");
const QString kSource = QString::fromUtf8(e2e::CSystemRun::kSourceName);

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

  void SetUp() override {
    ASSERT_TRUE(s_BusError.isEmpty()) << s_BusError.toStdString();
    CMdnsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    e2e::UseCameraSide("extension");
    QString error;
    ASSERT_TRUE(m_Host.Start(&error)) << error.toStdString();
    m_System = std::make_unique<e2e::CSystemRun>(
        *m_Network, std::vector<std::string>{"--password", kPassword.toStdString(), "--charge", "80"});
    m_System->ShowOnScreen();
    std::string failure;
    ASSERT_TRUE(m_System->Start(&failure)) << failure;
    ASSERT_TRUE(m_Host.Wait(60s)) << Log("application.log");
  }
  void TearDown() override {
    m_System.reset();
    CMdnsTest::TearDown();
  }

  std::string Log(const std::string& name) const {
    std::ifstream in(m_System->Path(name));
    return name + ":\n" + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) +
           "\nwebcam.log:\n" + m_System->ApplicationLog();
  }
  std::string Labels() const {
    std::string labels;
    for (const tray_test::STrayEntry& entry : m_Host.Items()) labels += entry.label.toStdString() + "\n";
    return labels;
  }
  // The source's entry as the host shows it; a default one while there is none.
  tray_test::STrayEntry Entry() const {
    for (const tray_test::STrayEntry& entry : m_Host.Items())
      if (entry.label.contains(kSource) && entry.checkable) return entry;
    return {};
  }
  // Waits for a dialog of the application other than `after` once the log
  // shows `line` `count` times, and types `text` and Return into it; the dialog.
  xcb_window_t Answer(const std::string& line, size_t count, const QString& text, xcb_window_t after) {
    xcb_window_t dialog = XCB_NONE;
    const bool shown = WaitFor(
        [&] {
          const std::string log = m_System->ApplicationLog();
          size_t seen = 0;
          for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++seen;
          dialog = m_Keys.Dialog(m_System->ApplicationPid());
          return seen >= count && dialog != XCB_NONE && dialog != after;
        },
        Events(), 60s);
    if (!shown) {
      ADD_FAILURE() << "no dialog after \"" << line << "\" " << count << "\n" << Log("application.log");
      return XCB_NONE;
    }
    QString error;
    EXPECT_TRUE(m_Keys.Type(dialog, text, &error)) << error.toStdString();
    return dialog;
  }

  static test_common::CSecretService* s_Bus;
  static QString s_BusError;
  tray_test::CTrayHost m_Host;
  tray_test::CDialogKeys m_Keys;
  std::unique_ptr<e2e::CSystemRun> m_System;
};

test_common::CSecretService* TrayTest::s_Bus = nullptr;
QString TrayTest::s_BusError;

TEST_F(TrayTest, ATickedProtectedCameraAsksItsPasswordAndStreamsUntilUnticked) {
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
  EXPECT_NEAR(
      e2e::RecordTone(*m_System, m_System->Path("microphone.wav"), 48000, e2e::CSystemRun::kSourceName).frequency,
      1000.0, 15.0);
  EXPECT_TRUE(WaitFor([&] { return Entry().checked && Entry().label.contains(QStringLiteral(" Mbit/s (")); },
                      Events(), 60s))
      << Labels();

  int code = -1;
  const QByteArray stored = test_common::RunTool(
      QStringLiteral("secret-tool"),
      {QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("com.quillrex.zuvudeduzazazirura"),
       QStringLiteral("account"), kSource},
      &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(QString::fromUtf8(stored).trimmed(), kPassword);

  ASSERT_TRUE(m_Host.Click(Entry().label, &error)) << error.toStdString();
  EXPECT_EQ(camera->Await("camera gone"), "camera gone") << Log("application.log");
  EXPECT_NE(m_System->CameraUser({"--microphone", e2e::CSystemRun::MicrophoneUID(), "--out",
                                  m_System->Path("after.wav"), "--frames", "1"})->ExitStatus(),
            0);
  EXPECT_TRUE(WaitFor([&] { return !Entry().checked && Entry().label.contains(QStringLiteral("Ready")); }, Events(),
                      60s))
      << Labels();
}

}  // namespace
