// A problem report from the form to the desk, without a screen: sheets are
// answered as soon as their "Ok" is enabled and written to the log, so the log
// shows what the person would have read.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/AppIdentity.h"
#include "services/report/LogSender.h"
#include "services/report/ReportProblemDialog.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestApp.h"
#include "tests/servers/TestServers.h"
#include "tests/services/ProgramEnvironment.h"
#include "tests/ui/UiHarness.h"

namespace {

using test_servers::CTestServers;
using test_servers::SAnswer;

// Upload path the servers are scripted on. Its file name, logs.zip, is the archive the sender
// writes into the log folder, and the upload test reads that archive back to compare bytes.
const QString kUploadTarget = QStringLiteral("/api/v2/uploads.json?filename=logs.zip");
const QString kTicketTarget = QStringLiteral("/api/v2/requests.json");
// The sheet text expected when the desk answers 502 or 503 with an empty body. The desk's own
// wording is not shown in that case.
const QString kNetworkText = QStringLiteral("Network Connection Issue.  Please connect to the internet and try again.");

// Builds the log line a sheet leaves when it is answered without a screen. For example, ("Email
// verification", "Email cannot be empty.") gives Email verification: Email cannot be empty. (no
// screen, answered "Ok"). Every check matches this exact text, so changing the wording on either
// side breaks them all.
std::string Answered(const QString& title, const QString& text) {
  return QStringLiteral("%1: %2 (no screen, answered \"Ok\")").arg(title, text).toStdString();
}

// The forms that exist, once those scheduled for deletion are gone.
QList<ReportProblemDialog*> Forms() {
  // Runs pending deleteLater calls first. Without this, a form that has already closed itself
  // would still be listed among the top-level widgets, and every emptiness check would fail.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QList<ReportProblemDialog*> forms;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* form = qobject_cast<ReportProblemDialog*>(widget)) forms << form;
  return forms;
}

// Each test gets a fresh temporary log folder holding a one-line webcam.log, empty application
// settings and the program's test servers. TearDown deletes any form left open, so the next test's
// Form() can demand exactly one.
class LogSenderTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, because environment changes must come before the program's
  // first thread. The static temporary directory keeps XDG_CONFIG_HOME valid for the whole run, so
  // settings the program writes go there.
  static void SetUpTestSuite() {
    static QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    // Before the program's first thread, as every change of the environment.
    services_test::ProgramServers("ZUNO_SUPPORT_URL");
    services_test::PlatformBin();
    ui_test::OffscreenApp();
    // These names decide where default-constructed QSettings read and write. They are set only
    // after the application object exists.
    QCoreApplication::setOrganizationName("zuno");
    QCoreApplication::setApplicationName("vodavivodadure");
  }

  void SetUp() override {
    // Saved settings carry the last report's fields into the next form. They are wiped before each
    // test so every test starts from a first report.
    AppSettings().clear();
    m_Servers.TrustCa();
    // If either directory is missing, the fatal failure ends SetUp and gtest skips the test body.
    ASSERT_TRUE(m_Logs.isValid() && m_Bin.exists());
    // The trailing slash matters: the sender takes the folder and the file name separately, and
    // the tests build paths as m_Folder + name.
    m_Folder = m_Logs.path() + "/";
    QFile log(m_Folder + "webcam.log");
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    // One line of content, so the application log exists when logs are zipped. A case that removes
    // this file checks the zip error.
    log.write("12:00:00 (1) [INFO] started\n");
  }
  void TearDown() override {
    // Prevents a failed test from leaving a form behind that would break the next test's count of
    // one.
    for (ReportProblemDialog* form : Forms()) delete form;
  }

  // Returns the only open form. If there are none or several, it records a failure and returns the
  // first form, or null when there is none; value(0) keeps an empty list from being indexed.
  ReportProblemDialog* Form() {
    const QList<ReportProblemDialog*> forms = Forms();
    EXPECT_EQ(forms.size(), 1);
    return forms.value(0);
  }

  // Finds the widgets by object name, so Name, Email, Description and checkBox must match the
  // form's widget names. The form then reads the values as if they had been typed.
  static void Fill(ReportProblemDialog* form, const QString& name, const QString& email, const QString& description,
                   bool attach) {
    form->findChild<QLineEdit*>("Name")->setText(name);
    form->findChild<QLineEdit*>("Email")->setText(email);
    form->findChild<QPlainTextEdit*>("Description")->setPlainText(description);
    form->findChild<QCheckBox*>("checkBox")->setChecked(attach);
  }

  // Sends the form and waits for the sheet's result.
  void Send(const test_common::CLogCapture& log, const std::string& result) {
    // As the validation test shows, accept() runs the form's checks before anything is sent, just
    // as pressing OK would.
    Form()->accept();
    // Waits up to 30 seconds for the sheet's line. On a timeout, the whole captured log is printed
    // to show how far the report got.
    EXPECT_TRUE(test_common::WaitFor([&] { return log.Has(result); }, test_common::Events(), std::chrono::seconds(30)))
        << log.Text();
    // A short drain lets events queued after the sheet run before the caller checks the forms,
    // such as the form closing itself.
    test_common::Drain(std::chrono::milliseconds(100));
  }

  // Bound with the same variable name that SetUpTestSuite used before any thread started.
  CTestServers& m_Servers = services_test::ProgramServers("ZUNO_SUPPORT_URL");
  QTemporaryDir m_Logs;
  // The directory the system-log test writes its "log" script into.
  const QDir m_Bin{services_test::PlatformBin()};
  QString m_Folder;
};

// With settings cleared, the form opens with empty fields and with attaching logs switched on.
TEST_F(LogSenderTest, AFirstReportHasEmptyFieldsAndAttachesLogs) {
  QLogSender sender(m_Folder, "webcam.log");
  sender.ShowReportDialog();
  ReportProblemDialog* form = Form();
  ASSERT_TRUE(form);
  EXPECT_EQ(form->windowTitle(), "Zuno Wireless Webcam Problem Report");
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->GetName(), "");
  EXPECT_EQ(form->GetEmail(), "");
  EXPECT_EQ(form->GetDescription(), "");
  EXPECT_TRUE(form->GetAttachLogs());
}

TEST_F(LogSenderTest, TheFirstFailingCheckIsShownAndTheFormStays) {
  // Each row expects the first check that fails, in the order email empty, email format,
  // description, name. Row five has an empty name and description, yet shows only the description
  // message. The plus-tagged address with subdomains passes the email checks, so that row stops at
  // the name.
  const struct {
    QString name, email, description, title, text;
  } cases[] = {
      {"", "", "", "Email verification", "Email cannot be empty."},
      {"Ann", "ann@example", "It stops.", "Email verification", "Email format is incorrect."},
      {"Ann", "ann@example.abcde", "It stops.", "Email verification", "Email format is incorrect."},
      {"Ann", "ann@@example.org", "It stops.", "Email verification", "Email format is incorrect."},
      {"", "ann@example.org", "", "Description verification", "Description cannot be empty."},
      {"", "Ann.Example+cam@mail.example.co.uk", "It stops.", "Name verification", "Name cannot be empty."},
  };
  QLogSender sender(m_Folder, "webcam.log");
  sender.ShowReportDialog();
  // One form serves every row: a failed check leaves it open, so each row refills the same form.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.email.toStdString());
    test_common::CLogCapture log;
    Fill(Form(), c.name, c.email, c.description, false);
    Form()->accept();
    test_common::Drain(std::chrono::milliseconds(100));
    // Exactly one sheet per attempt: checks that fail later must not add sheets of their own.
    EXPECT_EQ(log.Count("(no screen, answered"), 1) << log.Text();
    EXPECT_TRUE(log.Has(Answered(c.title, c.text))) << log.Text();
    EXPECT_TRUE(Form()->isVisible());
  }
  // No row reaches the servers and no field is saved, since the fields are stored only after a
  // report is sent.
  EXPECT_TRUE(m_Servers.Requests().isEmpty());
  EXPECT_FALSE(AppSettings().contains("ReportName"));
}

TEST_F(LogSenderTest, AReportWithLogsUploadsTheArchiveThenCreatesTheTicketAndCloses) {
  // One answer is scripted per target. The token in the upload answer must come back in the ticket
  // body.
  m_Servers.Script(kUploadTarget, {SAnswer::Body(R"({"upload":{"token":"t0k3n"}})", 201)});
  m_Servers.Script(kTicketTarget, {SAnswer::Body(R"({"request":{"status":"open"}})", 201)});
  {
    QLogSender sender(m_Folder, "webcam.log");
    sender.ShowReportDialog();
    Fill(Form(), "Ann", "ann@example.org", "It stops.", true);
    test_common::CLogCapture log;
    Send(log, Answered("Report problem", "Sent successfully"));
    // These lines show the order zip, upload, ticket.
    EXPECT_TRUE(log.Has("onZipCreated: logs.zip")) << log.Text();
    EXPECT_TRUE(log.Has("onFileUploaded: t0k3n"));
    EXPECT_TRUE(log.Has("onTicketCreationSuccess"));
    // After success the form removes itself. Forms() runs deferred deletes on each poll.
    EXPECT_TRUE(test_common::WaitFor([] { return Forms().isEmpty(); }, test_common::Events()));

    const auto requests = m_Servers.Requests();
    ASSERT_EQ(requests.size(), 2);
    QFile archive(m_Folder + "logs.zip");
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    // The upload body is the zip file byte for byte, not a multipart form.
    EXPECT_EQ(requests[0].body, archive.readAll());
    // The ticket is the second request and carries the token taken from the upload's answer.
    EXPECT_TRUE(requests[1].body.contains("\"uploads\": \"t0k3n\"")) << requests[1].body.constData();
  }
  // Kept in the application's one settings store, beside the shell's keys.
  EXPECT_EQ(AppSettings().value("ReportName").toString(), "Ann");
  // What was sent fills the next form, of a sender made afresh.
  QLogSender later(m_Folder, "webcam.log");
  later.ShowReportDialog();
  EXPECT_EQ(Form()->GetName(), "Ann");
  EXPECT_EQ(Form()->GetEmail(), "ann@example.org");
  EXPECT_EQ(Form()->GetDescription(), "It stops.");
  EXPECT_TRUE(Form()->GetAttachLogs());
}

TEST_F(LogSenderTest, EachResultIsShownAndOnlySuccessClosesTheForm) {
  const struct {
    bool attach;
    bool appLog;
    SAnswer upload;
    SAnswer ticket;
    QString text;
    int requests;
  } cases[] = {
      {false, true, {}, SAnswer::Body(R"({"request":{"status":"pending"}})", 201),
       "Ticket creation failed with error: error", 1},
      {false, true, {}, SAnswer::Body(R"({"description":"Requester invalid"})", 422),
       "Ticket creation failed with error: Requester invalid", 1},
      {false, true, {}, SAnswer::Body("", 502), kNetworkText, 1},
      {true, true, SAnswer::Body(R"({"description":"Attachment too big"})", 413), {},
       "File upload failed with error: Attachment too big", 1},
      {true, true, SAnswer::Body("", 503), {}, kNetworkText, 1},
      {true, false, {}, {}, "ZIP compressing Error!", 0},
      {false, true, {}, SAnswer::Body(R"({"request":{"status":"new"}})", 201), "Sent successfully", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    // Clears what earlier rows scripted and recorded, so the request count covers one row.
    m_Servers.Clear();
    m_Servers.Script(kUploadTarget, {c.upload});
    m_Servers.Script(kTicketTarget, {c.ticket});
    // The file stays removed for the rows after this one; the only later row does not attach logs.
    if (!c.appLog) QFile::remove(m_Folder + "webcam.log");
    QLogSender sender(m_Folder, "webcam.log");
    sender.ShowReportDialog();
    Fill(Form(), "Ann", "ann@example.org", "It stops.", c.attach);
    test_common::CLogCapture log;
    Send(log, Answered("Report problem", c.text));
    EXPECT_EQ(m_Servers.Requests().size(), c.requests);
    const bool closed = c.text == "Sent successfully";
    EXPECT_EQ(Forms().isEmpty(), closed);
    if (!closed) {
      EXPECT_EQ(Form()->GetDescription(), "It stops.");
      // Showing the form again while one is open must not open a second form.
      sender.ShowReportDialog();
      EXPECT_EQ(Forms().size(), 1);
    }
  }
}

TEST_F(LogSenderTest, ARetryAfterAFailureSucceedsAndAFailureAfterASuccessKeepsItsForm) {
  // The answers are used in order: 503 for the first send, open for the retry from the same form,
  // and hold for the report from the reopened form, which counts as a failure.
  m_Servers.Script(kTicketTarget, {SAnswer::Body("", 503), SAnswer::Body(R"({"request":{"status":"open"}})", 201),
                                   SAnswer::Body(R"({"request":{"status":"hold"}})", 201)});
  QLogSender sender(m_Folder, "webcam.log");
  sender.ShowReportDialog();
  Fill(Form(), "Ann", "ann@example.org", "It stops.", false);
  test_common::CLogCapture log;
  Send(log, Answered("Report problem", kNetworkText));
  Send(log, Answered("Report problem", "Sent successfully"));
  EXPECT_TRUE(test_common::WaitFor([] { return Forms().isEmpty(); }, test_common::Events()));
  // After a success, showing again opens a fresh form, filled from the saved fields.
  sender.ShowReportDialog();
  Send(log, Answered("Report problem", "Ticket creation failed with error: error"));
  EXPECT_EQ(Forms().size(), 1);
}

TEST_F(LogSenderTest, CancelClosesTheFormAndChangesNothing) {
  QLogSender sender(m_Folder, "webcam.log");
  sender.ShowReportDialog();
  Fill(Form(), "Ann", "ann@example.org", "It stops.", false);
  // Cancel must not store what was typed, so the next form opens empty.
  Form()->reject();
  EXPECT_TRUE(test_common::WaitFor([] { return Forms().isEmpty(); }, test_common::Events()));
  EXPECT_FALSE(AppSettings().contains("ReportName"));
  sender.ShowReportDialog();
  EXPECT_EQ(Form()->GetName(), "");
}

TEST_F(LogSenderTest, QuittingWhileTheSystemLogIsReadStopsItAndWaits) {
  // Writes an executable named log into the bin directory. It creates "started" so the test knows
  // it is running, then sleeps far longer than any wait here.
  const QString script = m_Bin.filePath("log");
  QFile log(script);
  ASSERT_TRUE(log.open(QIODevice::WriteOnly));
  // exec replaces the shell with the sleep, so stopping that process stops the sleep itself.
  log.write(QStringLiteral("#!/bin/sh\ntouch '%1/started'\nexec /bin/sleep 120\n").arg(m_Bin.path()).toUtf8());
  log.close();
  // Owner execute permission is needed for it to run as a program.
  log.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  {
    QLogSender sender(m_Folder, "webcam.log");
    sender.ShowReportDialog();
    Fill(Form(), "Ann", "ann@example.org", "It stops.", true);
    Form()->accept();
    // Once "started" exists, the script is running. Leaving the block destroys the sender during
    // the read, and the checks after it need the destructor to return with nothing sent and no
    // form left.
    ASSERT_TRUE(test_common::WaitFor([&] { return QFile::exists(m_Bin.filePath("started")); }));
  }
  EXPECT_TRUE(m_Servers.Requests().isEmpty());
  EXPECT_TRUE(Forms().isEmpty());
}

}  // namespace
