// The update check against the HTTPS test server: per case the dialogs a
// person sees, the skipped version left in the settings, every finished() in
// order and the log lines that tell what happened.
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include "tests/common/TestApp.h"
#include "tests/services/UpdaterFixture.h"
#include "tests/ui/UiHarness.h"

namespace updater_test {
namespace {

using test_servers::SAnswer;

// The window title of every dialog; the heading and text vary per case.
const QString kName = QStringLiteral("Zuno Wireless Webcam");
const QString kUpToDateText = QStringLiteral("Zuno Wireless Webcam 1.0.18 is currently the latest version available.");
const QString kNewVersion = QStringLiteral("A new version of Zuno Wireless Webcam available!");
const QString kProposalText =
    QStringLiteral("Zuno Wireless Webcam 1.0.20 is now available - you have 1.0.18. Would you like to download it now?");
const QString kForcedText =
    QStringLiteral("A new update of Zuno Wireless Webcam is available. Please press OK to download and install it.");

// What a dialog must show: its heading, its text, and its buttons in order.
struct SDialog {
  QString title;
  QString text;
  QStringList buttons;
};
const SDialog kUpToDate{QStringLiteral("You’re up-to-date!"), kUpToDateText, {"OK"}};
const SDialog kProposal{kNewVersion, kProposalText, {"Skip This Version", "Remind Me Later", "Install Update"}};
const SDialog kForced{kNewVersion, kForcedText, {"OK"}};
const SDialog kRefused{QStringLiteral("Error!"), QStringLiteral("Please update upp before using"), {"OK"}};
const SDialog kNetwork{QStringLiteral("Network Error"), QStringLiteral("Check your internet connection and try again."),
                       {"OK"}};

// Builds a manifest with one protocol entry per key. QJsonObject writes keys in sorted string
// order, so "10" is written before "9". Both KeysInTextOrder cases expect the version of the key
// written last, 1.0.18, not the version of the numerically largest key.
QByteArray Revisions(std::initializer_list<std::pair<const char*, const char*>> keyAndLatest) {
  QJsonObject protocol;
  for (const auto& [key, latest] : keyAndLatest) {
    const QJsonObject mac{{"version", latest}, {"min_required_version", "1.0.0"}, {"url", "https://x/y.pkg"}};
    protocol.insert(key, QJsonObject{{"platform", QJsonObject{{"mac", mac}}}});
  }
  return QJsonDocument(QJsonObject{{"protocol", protocol}}).toJson();
}

// Down points the manifest URL at ClosedPort, so the connection is refused and no request is
// recorded.
enum EServer { Scripted, Down };

// skippedBefore is stored in the settings before the check, and skippedAfter is expected there
// afterwards. finished lists each finished() argument in the order it was emitted. startup goes to
// MakeUpdater and manual goes to CheckUpdate.
struct SCase {
  const char* name;
  EServer server;
  QList<SAnswer> answers;
  const char* skippedBefore;
  bool startup;
  bool manual;
  QStringList clicks;  // one per dialog, in turn; "" closes the window
  QList<SDialog> dialogs;
  const char* skippedAfter;
  QList<bool> finished;
  QStringList logLines;  // each held by a line of the log
  int answerAfterS = 0;  // for a dialog that comes late: the answers wait only 10 s
};

class UpdateCheckTest : public UpdaterFixture, public ::testing::WithParamInterface<SCase> {};

TEST_P(UpdateCheckTest, DialogsSettingsAndAnswers) {
  const SCase& c = GetParam();
  QUrl url = ManifestUrl();
  // Only the port changes, so scheme, host and path stay the same and the check fails at connect.
  if (c.server == Down) url.setPort(test_servers::CTestServers::ClosedPort());
  m_Servers.Script(QStringLiteral("/webcam/webcam.json"), c.answers);
  SetSkippedVersion(QString::fromLatin1(c.skippedBefore));
  QList<ui_test::SDialogSeen> seen;
  // The handlers are armed from a timer after answerAfterS seconds. Each one handles the next
  // modal dialog in turn and records it into seen.
  QTimer::singleShot(c.answerAfterS * 1000, [&] {
    for (const QString& click : c.clicks) {
      if (click.isEmpty())
        ui_test::CloseWhenModal(ui_test::RecordInto(&seen));
      else
        ui_test::ClickWhenModal(click, ui_test::RecordInto(&seen));
    }
  });
  MakeUpdater(c.startup, url)->CheckUpdate(c.manual);
  ASSERT_TRUE(WaitForFinished());
  // The counts must match before both lists are indexed by i.
  ASSERT_EQ(seen.size(), c.dialogs.size());
  for (int i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].windowTitle, kName);
    EXPECT_EQ(seen[i].texts, QStringList({c.dialogs[i].title, c.dialogs[i].text}));
    QStringList buttons;
    for (const auto& b : seen[i].buttons) buttons.append(b.text);
    EXPECT_EQ(buttons, c.dialogs[i].buttons);
  }
  EXPECT_EQ(SkippedVersion(), QString::fromLatin1(c.skippedAfter));
  EXPECT_EQ(m_Finished, c.finished);
  // Each expected text must appear in at least one log line; on a miss, the full log is printed.
  for (const QString& line : c.logLines) EXPECT_GE(m_Log.Count(line.toStdString()), 1) << line.toStdString() << "\n" << m_Log.Text();
  const QList<test_servers::SRequest> requests = m_Servers.Requests();
  EXPECT_EQ(requests.size(), c.server == Down ? 0 : 1);
  // sent counts the body bytes a Flood answer delivered; for every request it must stay under
  // kLeftEarly.
  for (const test_servers::SRequest& r : requests) EXPECT_LT(r.sent, kLeftEarly);
}

// Sends no response at all, not even headers.
SAnswer Silent() { return SAnswer::Of(SAnswer::Silence); }

// Against the installed 1.0.18: kLatest equals it, kNewer offers an optional 1.0.20, and
// kRequired's minimum of 1.0.19 is above it, so the update is forced.
const QByteArray kLatest = UpdaterFixture::Manifest("1.0.18", "1.0.0", "https://x/y.pkg");
const QByteArray kNewer = UpdaterFixture::Manifest("1.0.20", "1.0.0", "https://x/y.pkg");
const QByteArray kRequired = UpdaterFixture::Manifest("1.0.20", "1.0.19", "https://x/y.pkg");
const QString kEvaluated = QStringLiteral("[QUpdater::onJsonDownloaded]: +");

// A manual check shows the proposal even for the skipped 1.0.20, while an automatic check stays
// silent. Remind Me Later and closing both reset the skipped version to 0.0.0. ForcedClosed is the
// only case whose finished() carries true. SilentServerManual arms its handlers only after 10 s,
// because its error dialog comes only once the silent server is given up on.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateCheckTest,
    ::testing::Values(
        SCase{"UpToDateAutomaticIsSilent", Scripted, {SAnswer::Body(kLatest)}, "", false, false, {}, {}, "", {false},
              {"[QUpdater::CheckUpdate]: +, thr=", "latest version: 1.0.18"}},
        SCase{"UpToDateManual", Scripted, {SAnswer::Body(kLatest)}, "", false, true, {"OK"}, {kUpToDate}, "", {false},
              {}},
        SCase{"ProposalRemindMeLater", Scripted, {SAnswer::Body(kNewer)}, "1.0.20", false, true, {"Remind Me Later"},
              {kProposal}, "0.0.0", {false}, {"[QUpdater::onJsonDownloaded]: dlg=4"}},
        SCase{"ProposalSkipThisVersion", Scripted, {SAnswer::Body(kNewer)}, "", false, false, {"Skip This Version"},
              {kProposal}, "1.0.20", {false}, {"[QUpdater::onJsonDownloaded]: skip this version."}},
        SCase{"ProposalClosed", Scripted, {SAnswer::Body(kNewer)}, "1.0.20", false, true, {""}, {kProposal}, "0.0.0",
              {false}, {}},
        SCase{"SkippedAutomaticIsSilent", Scripted, {SAnswer::Body(kNewer)}, "1.0.20", false, false, {}, {}, "1.0.20",
              {false}, {}},
        SCase{"SkippedManualAsksAgain", Scripted, {SAnswer::Body(kNewer)}, "1.0.20", false, true, {"Skip This Version"},
              {kProposal}, "1.0.20", {false}, {}},
        SCase{"SkippedRequiredAutomaticIsSilent", Scripted, {SAnswer::Body(kRequired)}, "1.0.20", false, false, {},
              {}, "1.0.20", {false}, {}},
        SCase{"ForcedClosed", Scripted, {SAnswer::Body(kRequired)}, "", false, false, {"", "OK"}, {kForced, kRefused},
              "", {true}, {"[ShowMessage_ForceUpdateProposition]: +", "[QUpdater::onJsonDownloaded]: force update closed."}},
        SCase{"KeysInTextOrderTwo", Scripted, {SAnswer::Body(Revisions({{"1", "1.0.20"}, {"2", "1.0.18"}}))}, "", false,
              true, {"OK"}, {kUpToDate}, "", {false}, {}},
        SCase{"KeysInTextOrderNine", Scripted, {SAnswer::Body(Revisions({{"9", "1.0.18"}, {"10", "1.0.20"}}))}, "",
              false, true, {"OK"}, {kUpToDate}, "", {false}, {}},
        SCase{"EmptyProtocolIsUpToDate", Scripted, {SAnswer::Body(R"({"protocol": {}})")}, "", false, true, {"OK"},
              {kUpToDate}, "", {false}, {}},
        SCase{"ObjectWithoutMembersIsUpToDate", Scripted, {SAnswer::Body(R"({"other": 1})")}, "", false, true, {"OK"},
              {kUpToDate}, "", {false}, {}},
        SCase{"MalformedManualIsANetworkError", Scripted, {SAnswer::Body("<html>portal</html>")}, "", false, true,
              {"OK"}, {kNetwork}, "", {false}, {"[QUpdater::onJsonDownloadError]: + Error: \"Invalid manifest: "}},
        SCase{"MalformedAutomaticIsSilent", Scripted, {SAnswer::Body("{\"protocol\": ")}, "", false, false, {}, {}, "",
              {false}, {}},
        SCase{"NotFoundManual", Scripted, {SAnswer::Status(404)}, "", false, true, {"OK"}, {kNetwork}, "", {false},
              {"Error: \"Invalid http response (Not Found)\""}},
        SCase{"DownManual", Down, {}, "", false, true, {"OK"}, {kNetwork}, "", {false},
              {"Error: \"Invalid http response: Connection refused\""}},
        SCase{"DownAtStartupManualIsSilent", Down, {}, "", true, true, {}, {}, "", {false}, {}},
        SCase{"DownAutomaticIsSilent", Down, {}, "", false, false, {}, {}, "", {false}, {}},
        SCase{"SilentServerManual", Scripted, {Silent()}, "", false, true, {"OK"}, {kNetwork}, "", {false},
              {"Error: \"Invalid http response: Operation canceled\""}, 10},
        SCase{"EndlessManual", Scripted, {UpdaterFixture::Endless()}, "", false, true, {"OK"}, {kNetwork}, "",
              {false}, {"Error: \"Response larger than 1048576 bytes\""}}),
    [](const ::testing::TestParamInfo<SCase>& info) { return std::string(info.param.name); });

// A check asked for while another one shows its dialog is ignored; the
// running check's finished() is the one answer.
TEST_F(UpdaterFixture, CheckDuringARunningCheckIsIgnored) {
  m_Servers.Script(QStringLiteral("/webcam/webcam.json"), {SAnswer::Body(kLatest)});
  QUpdater* updater = MakeUpdater(false, ManifestUrl());
  // When the up-to-date dialog shows, the handler asks for a second check while the first is still
  // running.
  ui_test::ClickWhenModal(QStringLiteral("OK"), [updater](QWidget*) { updater->CheckUpdate(false); });
  updater->CheckUpdate(true);
  ASSERT_TRUE(WaitForFinished());
  EXPECT_EQ(m_Finished, QList<bool>{false});
  // Still one request, since the ignored check sent nothing.
  EXPECT_EQ(m_Servers.Requests().size(), 1);
  EXPECT_EQ(m_Log.Count("[QUpdater::CheckUpdate]: - ignored, an update check is running"), 1);
  // Once it has ended the next check runs.
  updater->CheckUpdate(false);
  ASSERT_TRUE(test_common::WaitFor([this] { return m_Finished.size() == 2; }, test_common::Events()));
  EXPECT_EQ(m_Servers.Requests().size(), 2);
}

}  // namespace
}  // namespace updater_test
