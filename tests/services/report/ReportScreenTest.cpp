// What the problem report looks like on a screen: the form as a first report
// opens it, a validation sheet on it, and the progress sheet while the report
// is on its way.
#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "app/AppIdentity.h"
#include "services/report/LogSender.h"
#include "services/report/ReportProblemDialog.h"
#include "tests/common/WaitFor.h"
#include "tests/servers/TestServers.h"
#include "tests/services/ProgramEnvironment.h"
#include "tests/ui/UiHarness.h"

// Outside any namespace, as the resource macro needs.
static void InitAppResources() { Q_INIT_RESOURCE(app_resources); }

namespace {

using test_servers::CTestServers;
using test_servers::SAnswer;

// Runs with a screen and compares grabs with stored reference images. The ticket target never
// answers, so a sent report stays on its progress sheet.
class ReportScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    // Before the screen's first thread, as every change of the environment.
    services_test::ProgramServers("ZUNO_SUPPORT_URL");
    // Registering the resources comes before the ':/' icon path is opened, or the icon would not
    // load.
    ui_test::ScreenApp();
    // The application's icon, which the sheets show as the platform's alerts do.
    InitAppResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/icon-macos.png")));
    QCoreApplication::setOrganizationName("zuno");
    QCoreApplication::setApplicationName("vodavivodadure");
  }
  void SetUp() override {
    // Cleared so every form opens as a first report, with empty fields.
    AppSettings().clear();
    m_Servers.TrustCa();
    // The desk never answers: the progress sheet stays as it is.
    m_Servers.Script("/api/v2/requests.json", {SAnswer::Of(SAnswer::Silence)});
  }

  // Takes the last ReportProblemDialog among the top-level widgets. Moving it to a fixed spot
  // keeps screen grabs comparable with the reference images.
  ReportProblemDialog* OpenForm() {
    m_Sender.ShowReportDialog();
    ReportProblemDialog* form = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<ReportProblemDialog*>(widget)) form = f;
    EXPECT_TRUE(form);
    if (!form) return nullptr;
    form->move(100, 100);
    ui_test::ShowAndSettle(form);
    return form;
  }

  // Polls every 10 ms for a visible child dialog of the form, keeping the last one found. The 200
  // ms wait lets the sheet settle before it is described or grabbed.
  static QDialog* OpenSheet(QWidget* form) {
    QDialog* sheet = nullptr;
    test_common::WaitFor(
        [&] {
          for (QDialog* d : form->findChildren<QDialog*>())
            if (d->isVisible()) sheet = d;
          return sheet != nullptr;
        },
        [] { QTest::qWait(10); });
    EXPECT_TRUE(sheet);
    if (sheet) QTest::qWait(200);
    return sheet;
  }

  CTestServers& m_Servers = services_test::ProgramServers("ZUNO_SUPPORT_URL");
  QTemporaryDir m_Logs;
  // Declared after m_Logs because members are initialised in declaration order and the sender
  // takes that folder's path.
  QLogSender m_Sender{m_Logs.path() + "/", "webcam.log"};
};

TEST_F(ReportScreenTest, TheFormOfAFirstReport) {
  ReportProblemDialog* form = OpenForm();
  ASSERT_TRUE(form);
  const ui_test::SDialogSeen seen = ui_test::DescribeDialog(form);
  EXPECT_EQ(seen.windowTitle, "Zuno Wireless Webcam Problem Report");
  EXPECT_EQ(seen.texts, (QStringList{"Name (required)", "E-mail address (required)", "Description of problem (required)"}));
  QStringList buttons;
  for (const auto& button : seen.buttons) buttons << button.text;
  // The checkbox is listed as a button, ahead of OK and Cancel.
  EXPECT_EQ(buttons, (QStringList{"Attach logs", "OK", "Cancel"}));
  EXPECT_TRUE(ui_test::MatchesReference(ui_test::GrabFromScreen(form), "report-form"));
}

TEST_F(ReportScreenTest, AValidationSheetOnTheForm) {
  ReportProblemDialog* form = OpenForm();
  ASSERT_TRUE(form);
  // All fields are empty, so the first check, the empty email, gives the sheet.
  form->accept();
  QDialog* sheet = OpenSheet(form);
  ASSERT_TRUE(sheet);
  const ui_test::SDialogSeen seen = ui_test::DescribeDialog(sheet);
  EXPECT_TRUE(seen.texts.contains("Email verification") && seen.texts.contains("Email cannot be empty."))
      << seen.texts.join('|').toStdString();
  EXPECT_TRUE(ui_test::MatchesReference(ui_test::GrabFromScreen(form), "report-sheet-validation"));
}

TEST_F(ReportScreenTest, TheProgressSheetWaitsWithADisabledOk) {
  ReportProblemDialog* form = OpenForm();
  ASSERT_TRUE(form);
  form->findChild<QLineEdit*>("Name")->setText("Ann");
  form->findChild<QLineEdit*>("Email")->setText("ann@example.org");
  form->findChild<QPlainTextEdit*>("Description")->setPlainText("The picture freezes after a minute.");
  // Set through the checked property of a plain QWidget. With logs off, the only request is the
  // ticket, which the servers never answer.
  form->findChild<QWidget*>("checkBox")->setProperty("checked", false);
  form->accept();
  QDialog* sheet = OpenSheet(form);
  ASSERT_TRUE(sheet);
  const ui_test::SDialogSeen seen = ui_test::DescribeDialog(sheet);
  EXPECT_TRUE(seen.texts.contains("Report problem") && seen.texts.contains("Sending report..."))
      << seen.texts.join('|').toStdString();
  ASSERT_EQ(seen.buttons.size(), 1);
  EXPECT_EQ(seen.buttons[0].text, "Ok");
  EXPECT_TRUE(ui_test::MatchesReference(ui_test::GrabFromScreen(sheet), "report-sheet-progress"));
  // A window manager's close waits for the result.
  form->close();
  EXPECT_TRUE(form->isVisible());
}

}  // namespace
