// What the alerts look like, with their texts, buttons and icons; the
// application's icon is set as the program sets it.
#include <QLabel>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include "app/Alerts.h"
#include "app/AppIcon.h"
#include "tests/common/WaitFor.h"
#include "tests/ui/UiHarness.h"

namespace {

class AlertsScreenshotTest : public ::testing::Test {
 protected:
  // Every test starts from the screen application with the program's icon set, so the icons drawn
  // in the alerts match the reference images.
  void SetUp() override {
    ui_test::ScreenApp();
    SetApplicationIcon();
  }

  // Answers the next alert with `button` after comparing it with the reference.
  static void MatchThenClick(const QString& name, const QString& button) {
    // The check and the click must be registered before the alert is shown, because each Show call
    // blocks until the alert is answered; the screenshot of the modal window is taken just before
    // the button is pressed.
    ui_test::ClickWhenModal(button, [name](QWidget* window) {
      EXPECT_TRUE(ui_test::MatchesReference(ui_test::GrabFromScreen(window), name));
    });
  }
};

TEST_F(AlertsScreenshotTest, Question) {
  MatchThenClick(QStringLiteral("alert-question"), QStringLiteral("Cancel"));
  ShowQuestion(QStringLiteral("Send diagnostics to Zuno?"),
               QStringLiteral("Help Zuno improve its products by sending diagnostics and usage data.                     "
                              "Diagnostics data allows us to catch issues early so we may release fixes in a timely "
                              "manner."));
}

TEST_F(AlertsScreenshotTest, Alert) {
  MatchThenClick(QStringLiteral("alert-warning"), QStringLiteral("Ok"));
  ShowAlert(QStringLiteral("Warning!"),
            QStringLiteral("To switch to wireless mode,  please connect the Zuno to same Wi-Fi network as this device."));
}

TEST_F(AlertsScreenshotTest, CriticalAlert) {
  MatchThenClick(QStringLiteral("alert-critical"), QStringLiteral("Ok"));
  ShowCriticalAlert(QStringLiteral("Error!"), QStringLiteral("Unable to connect:  camera is busy."));
}

TEST_F(AlertsScreenshotTest, PasswordPrompt) {
  MatchThenClick(QStringLiteral("alert-password"), QStringLiteral("Cancel"));
  QString password;
  AskPassword(password);
}

// The sheet belongs to a small 460 by 300 form at 100,100, and the reference image is grabbed from
// the form rather than from the box, so the picture holds the sheet over its parent.
TEST_F(AlertsScreenshotTest, SheetOnASmallWindow) {
  QWidget form;
  form.setWindowTitle(QStringLiteral("Zuno Wireless Webcam Problem Report"));
  auto* layout = new QVBoxLayout(&form);
  layout->addWidget(new QLabel(QStringLiteral("E-mail address (required)")));
  layout->addStretch();
  form.resize(460, 300);
  form.move(100, 100);
  // The form is on screen and settled before the sheet opens, so the grab does not catch a
  // half-drawn parent.
  ui_test::ShowAndSettle(&form);
  bool answered = false;
  ui_test::ClickWhenModal(QStringLiteral("Ok"), [&form](QWidget*) {
    EXPECT_TRUE(ui_test::MatchesReference(ui_test::GrabFromScreen(&form), QStringLiteral("alert-sheet")));
  });
  ShowSheetAlert("Email verification", "Email cannot be empty.", &form, [&](long) { answered = true; });
  // ShowSheetAlert returns before it is answered, so the test polls every 10 ms until the
  // completion has run; without this the form could be destroyed while its sheet is still open.
  EXPECT_TRUE(test_common::WaitFor([&] { return answered; }, [] { QTest::qWait(10); }));
}

}  // namespace
