// The installer's download from an accepted proposal or forced update: the
// waiting window's states, the path the opener gets, and every finished() when
// the download fails or the person cancels or closes the window.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "platform/bundle/Foundation.h"
#include "services/WaitingDialog.h"
#include "tests/common/ProcessUse.h"
#include "tests/common/TestApp.h"
#include "tests/services/UpdaterFixture.h"
#include "tests/ui/UiHarness.h"

namespace updater_test {
namespace {

using test_servers::SAnswer;

// InstallOpensExactlyTheSavedFile expects the installer saved under this path's file name in the
// download folder; see Saved().
const QString kInstaller = QStringLiteral("/files/Zuno Installer 1.0.20.pkg");
// At 250000 bytes this is the size the bar's maximum must show, and
// AnInstallerLongerThanAnnouncedFails announces the same figure as Content-Length.
const QByteArray kBody(250000, 'z');

// Waiting returns the first visible QWaitingDialog among the top-level widgets, or null. Tests use
// null to check that the window was hidden or deleted.
QWaitingDialog* Waiting() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QWaitingDialog*>(w); dialog && dialog->isVisible()) return dialog;
  return nullptr;
}

QString Message(QWaitingDialog* d) { return d->findChild<QLabel*>(QStringLiteral("lbl_message"))->text(); }
QPushButton* Button(QWaitingDialog* d) { return d->findChild<QPushButton*>(QStringLiteral("btn_close")); }
QProgressBar* Bar(QWaitingDialog* d) { return d->findChild<QProgressBar*>(QStringLiteral("progressBar")); }

class UpdateDownloadTest : public UpdaterFixture {
 protected:
  void SetUp() override {
    UpdaterFixture::SetUp();
    // The opener records each target in m_Opened and reports success. TearDown sets it back to
    // nullptr before the fixture goes away, so no later call reaches this test's m_Opened.
    NSWorkspace::SetOpener([this](const std::string& target) {
      m_Opened.push_back(target);
      return true;
    });
  }
  void TearDown() override {
    NSWorkspace::SetOpener(nullptr);
    UpdaterFixture::TearDown();
  }

  // A check that finds 1.0.20 (required when `forced`) at `installerUrl`
  // and accepts it.
  void StartAccepted(bool forced, const QString& installerUrl, const SAnswer& installer) {
    // With forced set, the minimum required version is 1.0.19, above the installed 1.0.18, so the
    // update is required; otherwise the minimum is 1.0.0. The click is arranged before CheckUpdate
    // starts the check, and a forced proposal is answered with OK rather than Install Update.
    m_Servers.Script(QStringLiteral("/webcam/webcam.json"),
                     {SAnswer::Body(Manifest("1.0.20", forced ? "1.0.19" : "1.0.0", installerUrl))});
    m_Servers.Script(kInstaller, {installer});
    ui_test::ClickWhenModal(forced ? QStringLiteral("OK") : QStringLiteral("Install Update"));
    MakeUpdater(false, ManifestUrl())->CheckUpdate(false);
  }

  // This polls for up to 30 s until a visible waiting window shows exactly this message. On a
  // timeout it records a failure and returns null, so the caller's ASSERT_TRUE ends the test.
  QWaitingDialog* WaitForMessage(const QString& message) {
    test_common::WaitFor([&] { return Waiting() && Message(Waiting()) == message; }, test_common::Events(),
                         std::chrono::seconds(30));
    QWaitingDialog* dialog = Waiting();
    EXPECT_TRUE(dialog && Message(dialog) == message) << message.toStdString();
    return dialog && Message(dialog) == message ? dialog : nullptr;
  }

  QString Saved() const { return DownloadFolder() + QStringLiteral("/Zuno Installer 1.0.20.pkg"); }
  // Every file in the download folder, temporaries included.
  static QFileInfoList Files() { return QDir(DownloadFolder()).entryInfoList(QDir::Files | QDir::Hidden); }
  // Sent reports how many bytes the servers say they sent for the latest request, or 0 when there
  // were no requests.
  qint64 Sent() {
    const QList<test_servers::SRequest> requests = m_Servers.Requests();
    return requests.isEmpty() ? 0 : requests.last().sent;
  }

  std::vector<std::string> m_Opened;
};

TEST_F(UpdateDownloadTest, InstallOpensExactlyTheSavedFile) {
  StartAccepted(false, m_Servers.Url(kInstaller).toString(), SAnswer::Body(kBody));
  QWaitingDialog* dialog = WaitForMessage(QStringLiteral("Ready to Install"));
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Updating Zuno Wireless Webcam"));
  EXPECT_EQ(Button(dialog)->text(), QStringLiteral("Install"));
  // Progress is counted in bytes, so a finished download shows both the maximum and the value at
  // the body's 250000.
  EXPECT_EQ(Bar(dialog)->maximum(), kBody.size());
  EXPECT_EQ(Bar(dialog)->value(), kBody.size());
  // No finished() has been emitted while the window waits in its ready state; the updater finishes
  // only after Install is pressed.
  EXPECT_TRUE(m_Finished.isEmpty());
  Button(dialog)->click();
  ASSERT_TRUE(WaitForFinished());
  EXPECT_EQ(m_Finished, QList<bool>{true});
  // The opener must have been called once, with the saved file's full path.
  EXPECT_EQ(m_Opened, std::vector<std::string>{Saved().toStdString()});
  EXPECT_FALSE(Waiting());
  QFile saved(Saved());
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), kBody);
}

struct SStop {
  const char* name;
  bool forced;
  bool closeWindow;  // else its button
  // finished holds the finished() arguments expected, in order.
  QList<bool> finished;
};

class StopDownloadTest : public UpdateDownloadTest, public ::testing::WithParamInterface<SStop> {};

// Stopped while the server sends the body slowly.
TEST_P(StopDownloadTest, WhileDownloading) {
  const SStop& c = GetParam();
  // At 1000 bytes every 0.3 s, the 250000-byte body would take about 75 s, so the stop below lands
  // mid-download. Waiting for 2000 bytes, about 0.6 s, shows progress reached the bar first.
  SAnswer slow = SAnswer::Of(SAnswer::Trickle, kBody);
  slow.chunk = 1000;
  slow.interval = 0.3;
  StartAccepted(c.forced, m_Servers.Url(kInstaller).toString(), slow);
  QWaitingDialog* dialog = WaitForMessage(QStringLiteral("Downloading update..."));
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(test_common::WaitFor([&] { return Bar(dialog)->value() >= 2000; }, test_common::Events()))
      << Bar(dialog)->value() << " of " << Bar(dialog)->maximum();
  EXPECT_EQ(Bar(dialog)->maximum(), kBody.size());
  EXPECT_EQ(Button(dialog)->text(), QStringLiteral("CANCEL"));
  QList<ui_test::SDialogSeen> seen;
  // A forced update that is stopped brings up one more dialog. Here it is answered with OK and its
  // texts are recorded in seen; the plain cases must leave seen empty.
  if (c.forced) ui_test::ClickWhenModal(QStringLiteral("OK"), ui_test::RecordInto(&seen));
  if (c.closeWindow) {
    dialog->close();
  } else {
    Button(dialog)->click();
  }
  ASSERT_TRUE(WaitForFinished());
  EXPECT_EQ(m_Finished, c.finished);
  EXPECT_FALSE(Waiting());
  // Whichever way the download is stopped, no installer file remains and nothing is opened.
  EXPECT_FALSE(QFile::exists(Saved()));
  EXPECT_TRUE(m_Opened.empty());
  ASSERT_EQ(seen.size(), c.forced ? 1 : 0);
  if (c.forced) {
    EXPECT_EQ(seen[0].texts, QStringList({QStringLiteral("Error!"), QStringLiteral("Please update upp before using")}));
  }
}

// The last argument names each instance after its name field, such as
// Stops/StopDownloadTest.WhileDownloading/PlainCancel.
INSTANTIATE_TEST_SUITE_P(Stops, StopDownloadTest,
                         ::testing::Values(SStop{"PlainCancel", false, false, {false, false}},
                                           SStop{"PlainClosed", false, true, {false, false}},
                                           SStop{"ForcedCancel", true, false, {true}},
                                           SStop{"ForcedClosed", true, true, {true}}),
                         [](const ::testing::TestParamInfo<SStop>& info) { return std::string(info.param.name); });

TEST_F(UpdateDownloadTest, TheUpdaterTakesItsWaitingWindowAlong) {
  SAnswer slow = SAnswer::Of(SAnswer::Trickle, kBody);
  slow.chunk = 1000;
  slow.interval = 0.3;
  StartAccepted(false, m_Servers.Url(kInstaller).toString(), slow);
  ASSERT_TRUE(WaitForMessage(QStringLiteral("Downloading update...")));
  // Destroying the updater mid-download must also remove its waiting window, without emitting
  // finished().
  m_Updater.reset();
  EXPECT_FALSE(Waiting());
  EXPECT_TRUE(m_Finished.isEmpty());
}

TEST_F(UpdateDownloadTest, ClosingReadyToInstallKeepsTheFile) {
  StartAccepted(false, m_Servers.Url(kInstaller).toString(), SAnswer::Body(kBody));
  QWaitingDialog* dialog = WaitForMessage(QStringLiteral("Ready to Install"));
  ASSERT_TRUE(dialog);
  // Closing the window in its ready state emits finished(false) and opens nothing, yet leaves the
  // downloaded installer in place.
  dialog->close();
  ASSERT_TRUE(WaitForFinished());
  EXPECT_EQ(m_Finished, QList<bool>{false});
  EXPECT_TRUE(m_Opened.empty());
  EXPECT_TRUE(QFile::exists(Saved()));
}

TEST_F(UpdateDownloadTest, AFailedDownloadGoesOn) {
  // A 404 for a forced update emits one finished(false) and saves no file. It also logs the
  // downloader's status line and the updater's error line once each.
  StartAccepted(true, m_Servers.Url(kInstaller).toString(), SAnswer::Status(404));
  ASSERT_TRUE(WaitForFinished());
  EXPECT_EQ(m_Finished, QList<bool>{false});
  EXPECT_FALSE(Waiting());
  EXPECT_FALSE(QFile::exists(Saved()));
  EXPECT_EQ(m_Log.Count("[QFileDownloader::replyFinished]: -  status code isn't equal 200"), 1);
  EXPECT_EQ(m_Log.Count("[QUpdater::onUpdateDownloadError]: Error: Invalid http response (Not Found)"), 1);
}

TEST_F(UpdateDownloadTest, AnInstallerLongerThanAnnouncedFails) {
  SAnswer endless = Endless();
  // The server floods far past the 250000 bytes announced. The client must fail with the "larger
  // than" error, leave no file, temporaries included, and stay under kLeftEarly, which is 32 MiB
  // of the 64 MiB cap.
  endless.headers = {{"Content-Length", "250000"}};
  StartAccepted(false, m_Servers.Url(kInstaller).toString(), endless);
  ASSERT_TRUE(WaitForFinished());
  EXPECT_EQ(m_Finished, QList<bool>{false});
  EXPECT_FALSE(Waiting());
  EXPECT_TRUE(Files().isEmpty());
  EXPECT_EQ(m_Log.Count("[QUpdater::onUpdateDownloadError]: Error: Response larger than 250000 bytes"), 1);
  EXPECT_LT(Sent(), kLeftEarly);
}

// Without a length announced: what the server sends is in the installer's
// (still unnamed) file while the download runs, not held in memory; the
// connection's end before the body's is a failure that leaves no file.
TEST_F(UpdateDownloadTest, TheInstallerGoesToItsFileAsItArrives) {
  StartAccepted(false, m_Servers.Url(kInstaller).toString(), Endless());
  ASSERT_TRUE(WaitForMessage(QStringLiteral("Downloading update...")));
  // onDisk is what OpenFileBytes reports for the download folder. The wait needs at least 67108864
  // - 65536 = 67043328 bytes.
  const auto onDisk = [] { return static_cast<qint64>(test_common::OpenFileBytes(DownloadFolder().toStdString())); };
  // Less only by what the file's own write buffer holds.
  ASSERT_TRUE(test_common::WaitFor([&] { return onDisk() >= kEndlessBytes - 65536; }, test_common::Events(),
                                   std::chrono::seconds(30)))
      << onDisk() << " bytes on disk of " << Sent() << " sent";
  // After sending all kEndlessBytes the server falls silent for 5 s, so no finished() has come
  // yet. Its close then ends the download with finished(false), no files, and nothing left open.
  EXPECT_EQ(Sent(), kEndlessBytes);
  EXPECT_TRUE(m_Finished.isEmpty());
  ASSERT_TRUE(WaitForFinished());
  EXPECT_EQ(m_Finished, QList<bool>{false});
  EXPECT_FALSE(Waiting());
  EXPECT_TRUE(Files().isEmpty());
  EXPECT_EQ(onDisk(), 0);
}

TEST_F(UpdateDownloadTest, AnInstallerOverPlainHttpElsewhereIsRefused) {
  // The installer URL uses plain http on another host. Only the manifest request reaches the test
  // servers, and "not https" is logged exactly once.
  StartAccepted(false, QStringLiteral("http://installer.zuno-webcam.invalid/files/x.pkg"), SAnswer::Body(kBody));
  ASSERT_TRUE(WaitForFinished());
  EXPECT_EQ(m_Finished, QList<bool>{false});
  EXPECT_FALSE(Waiting());
  EXPECT_EQ(m_Servers.Requests().size(), 1);
  EXPECT_EQ(m_Log.Count("not https"), 1);
}

}  // namespace
}  // namespace updater_test
