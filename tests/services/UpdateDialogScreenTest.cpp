// The updater's dialogs as the X server shows them: the button rows of every
// set, the answers, and reviewed pictures of the up-to-date notice (set 6),
// the proposal (set 9) and both states of the waiting window.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "services/UpdateDialog.h"
#include "services/WaitingDialog.h"
#include "tests/ui/UiHarness.h"

namespace {

using ui_test::SButtonSeen;

// SetUp calls ui_test::ScreenApp() before each test, because these tests read the dialogs from the
// screen with GrabFromScreen and MatchesReference. Laying the widgets out alone is not enough for
// that.
class UpdateDialogScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { ui_test::ScreenApp(); }
};

// The title argument and the window title are different things here. Make passes the title into
// the dialog and then sets a fixed window title afterwards, so every set and every picture shows
// the same title bar whatever title a test passes.
std::unique_ptr<QUpdateDialog> Make(const QString& title, const QString& text, int set) {
  auto dialog = std::make_unique<QUpdateDialog>(nullptr, title, text, set, Qt::RichText, Qt::Dialog, QSize(-1, -1));
  dialog->setWindowTitle(QStringLiteral("Zuno Wireless Webcam"));
  return dialog;
}

// Plain and Blue build an expected SButtonSeen from button text, a flag and a style name. Blue
// sets the flag and the style "blue"; Plain clears the flag and leaves the style name empty.
const SButtonSeen Plain(const char* text) { return {QString::fromLatin1(text), false, {}}; }
const SButtonSeen Blue(const char* text) { return {QString::fromLatin1(text), true, QStringLiteral("blue")}; }

TEST_F(UpdateDialogScreenTest, ButtonSetsLeftToRight) {
  // Each row lists buttons in the left-to-right order DescribeDialog reports. Sets 6 and 7 have
  // one button with the flag set but no style name, and set 10 expects an empty row.
  const std::pair<int, QList<SButtonSeen>> cases[] = {
      {1, {Plain("CANCEL"), Blue("OK")}},
      {2, {Plain("CANCEL"), Blue("RETRY")}},
      {3, {Plain("NO"), Blue("YES")}},
      {4, {Plain("CANCEL"), Plain("NO"), Blue("YES")}},
      {5, {Plain("ALWAYSNEWER"), Plain("NO"), Blue("YES")}},
      {6, {{QStringLiteral("OK"), true, {}}}},
      {7, {{QStringLiteral("CANCEL"), true, {}}}},
      {8, {Plain("CANCEL"), Blue("RECOVER FIRUDARE")}},
      {9, {Plain("Skip This Version"), Plain("Remind Me Later"), Blue("Install Update")}},
      {10, {}},
  };
  for (const auto& [set, buttons] : cases) {
    auto dialog = Make(QStringLiteral("Title"), QStringLiteral("Text"), set);
    // adjustSize gives each dialog its layout's own size before it is shown, the same step the
    // picture tests take, so the row is read at that size.
    dialog->adjustSize();
    ui_test::ShowAndSettle(dialog.get());
    // The set number goes into the failure message, so a mismatch names which of the ten cases
    // broke.
    EXPECT_EQ(ui_test::DescribeDialog(dialog.get()).buttons, buttons) << "set " << set;
  }
}

TEST_F(UpdateDialogScreenTest, AnswersAndStates) {
  struct SCase {
    int set;
    QString click;  // empty: the window is closed
    QUpdateDialogState state;
    int result;
  };
  // All three of set 9's buttons accept the dialog, Skip This Version included, which maps to
  // CANCEL. Only closing the window gives Rejected, and it also yields CANCEL, so the returned
  // state, not result(), tells the answers apart.
  const SCase cases[] = {
      {9, QStringLiteral("Install Update"), QUpdateDialogState::OK, QDialog::Accepted},
      {9, QStringLiteral("Remind Me Later"), QUpdateDialogState::NO, QDialog::Accepted},
      {9, QStringLiteral("Skip This Version"), QUpdateDialogState::CANCEL, QDialog::Accepted},
      {9, {}, QUpdateDialogState::CANCEL, QDialog::Rejected},
      {8, QStringLiteral("RECOVER FIRUDARE"), QUpdateDialogState::RETRY, QDialog::Accepted},
      {5, QStringLiteral("ALWAYSNEWER"), QUpdateDialogState::ALWAYS, QDialog::Accepted},
      {3, QStringLiteral("YES"), QUpdateDialogState::YES, QDialog::Accepted},
  };
  for (const SCase& c : cases) {
    auto dialog = Make(QStringLiteral("Title"), QStringLiteral("Text"), c.set);
    QList<QUpdateDialogState> actions;
    // The lambda collects every onUserAction emission. The last check demands exactly one,
    // carrying the same state Exec returned, so a missing or repeated emission fails.
    QObject::connect(dialog.get(), &QUpdateDialog::onUserAction,
                     [&](QUpdateDialogState state) { actions.append(state); });
    // The click or close is arranged before Exec is called, since this thread runs nothing else
    // until Exec returns.
    if (c.click.isEmpty())
      ui_test::CloseWhenModal();
    else
      ui_test::ClickWhenModal(c.click);
    EXPECT_EQ(dialog->Exec(), c.state) << c.click.toStdString();
    EXPECT_EQ(dialog->result(), c.result);
    EXPECT_EQ(actions, QList<QUpdateDialogState>{c.state});
  }
}

// Titles and buttons whole, the message wrapped inside the 575-pixel window.
void ExpectFitted(const QUpdateDialog& dialog) {
  // The width must be exactly 575. Each visible, non-empty label must end at least 20 pixels
  // inside the right edge and be no narrower than its minimum size hint. Each button must be at
  // least as wide as its text's advance.
  EXPECT_EQ(dialog.width(), 575);
  for (const QLabel* label : dialog.findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    // mapTo gives the label's origin in dialog coordinates, so nested labels are measured too. A
    // label at x=30 inside a child at x=10 with width 500 has right() 40+500-1=539, within
    // 575-20=555.
    const QRect r(label->mapTo(&dialog, QPoint(0, 0)), label->size());
    EXPECT_LE(r.right(), dialog.width() - 20) << label->objectName().toStdString();
    EXPECT_GE(label->width(), label->minimumSizeHint().width()) << label->objectName().toStdString();
  }
  for (const QPushButton* button : dialog.findChildren<QPushButton*>())
    EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text())) << button->text().toStdString();
}

TEST_F(UpdateDialogScreenTest, UpToDatePicture) {
  auto dialog = Make(QStringLiteral("You’re up-to-date!"),
                     QStringLiteral("Zuno Wireless Webcam 1.0.18 is currently the latest version available."), 6);
  dialog->adjustSize();
  ui_test::ShowAndSettle(dialog.get());
  ExpectFitted(*dialog);
  // This checks that logo_2 holds a loaded pixmap. An empty one would otherwise show up only as a
  // difference from the reference picture.
  EXPECT_FALSE(dialog->findChild<QLabel*>(QStringLiteral("logo_2"))->pixmap(Qt::ReturnByValue).isNull());
  EXPECT_TRUE(ui_test::MatchesReference(ui_test::GrabFromScreen(dialog.get()), QStringLiteral("update-uptodate")));
}

TEST_F(UpdateDialogScreenTest, ProposalPicture) {
  auto dialog = Make(QStringLiteral("A new version of Zuno Wireless Webcam available!"),
                     QStringLiteral("Zuno Wireless Webcam 1.0.20 is now available - you have 1.0.18. Would you like "
                                    "to download it now?"),
                     9);
  dialog->adjustSize();
  ui_test::ShowAndSettle(dialog.get());
  ExpectFitted(*dialog);
  const QLabel* message = dialog->findChild<QLabel*>(QStringLiteral("label_message"));
  // A height above one and a half lines means at least two lines. With a 16-pixel line height the
  // label must exceed 24 pixels, while a one-line message is about 16.
  EXPECT_GT(message->height(), message->fontMetrics().height() * 3 / 2) << "the message wraps";
  EXPECT_TRUE(ui_test::MatchesReference(ui_test::GrabFromScreen(dialog.get()), QStringLiteral("update-proposal")));
}

TEST_F(UpdateDialogScreenTest, WaitingPictures) {
  QWaitingDialog dialog(QStringLiteral("Updating Zuno Wireless Webcam"), nullptr, true);
  dialog.SetMessage(QStringLiteral("Downloading update..."));
  dialog.setProgress(400, 1000);
  ui_test::ShowAndSettle(&dialog);
  // The width is fixed at 400, but the height may fall anywhere from 108 to 124 pixels.
  EXPECT_EQ(dialog.width(), 400);
  EXPECT_GE(dialog.height(), 108);
  EXPECT_LE(dialog.height(), 124);
  EXPECT_EQ(dialog.findChild<QProgressBar*>(QStringLiteral("progressBar"))->value(), 400);
  EXPECT_TRUE(ui_test::MatchesReference(ui_test::GrabFromScreen(&dialog), QStringLiteral("update-downloading")));
  // The same window moves to its ready state by changing the message, the button text and the
  // progress to 1000 of 1000. Showing it again settles the new layout before the second grab.
  dialog.SetMessage(QStringLiteral("Ready to Install"));
  dialog.SetButtonText(QStringLiteral("Install"));
  dialog.setProgress(1000, 1000);
  ui_test::ShowAndSettle(&dialog);
  EXPECT_TRUE(ui_test::MatchesReference(ui_test::GrabFromScreen(&dialog), QStringLiteral("update-ready")));
  // The spies are created after both pictures, so they count only what the button click and
  // close() below emit. Between them these two steps must give exactly one clicked() and one
  // closed().
  QSignalSpy clicked(&dialog, &QWaitingDialog::clicked);
  QSignalSpy closed(&dialog, &QWaitingDialog::closed);
  dialog.findChild<QPushButton*>(QStringLiteral("btn_close"))->click();
  dialog.close();
  EXPECT_EQ(clicked.size(), 1);
  EXPECT_EQ(closed.size(), 1);
  EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
