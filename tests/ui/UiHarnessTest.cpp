// The harness itself: what the server shows is what the window paints, modal
// boxes get their answers, and links are caught.
#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "tests/common/WaitFor.h"
#include "tests/ui/UiHarness.h"

namespace ui_test {
namespace {

// SetUp calls ScreenApp for every test, but ScreenApp returns the existing application on later
// calls, so the private X server is started once per program.
class UiHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override { ScreenApp(); }
};

TEST_F(UiHarnessTest, ScreenGrabOfAWindowEqualsItsRendering) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(new QLabel(QStringLiteral("Zuno Crest (Kitchen)")));
  layout->addWidget(new QPushButton(QStringLiteral("OK")));
  // Moving the window away from the screen's corner makes the grab depend on mapping the widget's
  // origin to global coordinates; at (0, 0) a wrong origin would go unnoticed.
  window.move(40, 60);
  ShowAndSettle(&window);
  const QImage grabbed = GrabFromScreen(&window);
  // At scale 2 the grab has twice the widget's logical size; a 100x50 window yields 200x100
  // pixels.
  EXPECT_EQ(grabbed.size(), window.size() * Scale());
  // A tolerance of 0 and the default maxOddPixels of 0 mean every channel of every pixel must
  // match exactly.
  EXPECT_TRUE(SimilarImages(grabbed, Render(&window), 0));
}

TEST_F(UiHarnessTest, ClickWhenModalAnswersExecAndOpenWithTheButtonNamed) {
  // The same answer is run through both modal kinds. exec() blocks in its own loop and returns the
  // result. open() returns at once, so the result arrives through finished and the test polls for
  // it.
  for (const bool windowModal : {false, true}) {
    SCOPED_TRACE(windowModal ? "open()" : "exec()");
    QWidget parent;
    ShowAndSettle(&parent);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Zuno Wireless Webcam"), QStringLiteral("Connect?"),
                    QMessageBox::Yes | QMessageBox::No, &parent);
    QString seen;
    // The callback runs on the box before the click, so seen receives the box's title.
    ClickWhenModal(QStringLiteral("No"), [&](QWidget* window) { seen = window->windowTitle(); });
    int answer = -1;
    if (windowModal) {
      QObject::connect(&box, &QMessageBox::finished, [&](int result) { answer = result; });
      box.open();
      // The second lambda runs events for 20 ms between checks, so the queued answer can reach the
      // box and finished can fire.
      ASSERT_TRUE(test_common::WaitFor([&] { return answer != -1; }, [] { QTest::qWait(20); }));
    } else {
      answer = box.exec();
    }
    EXPECT_EQ(answer, QMessageBox::No);
    EXPECT_EQ(seen, QStringLiteral("Zuno Wireless Webcam"));
  }
}

TEST_F(UiHarnessTest, RecordIntoReadsTextsAndButtonsAsShown) {
  QDialog dialog;
  dialog.setWindowTitle(QStringLiteral("Zuno Wireless Webcam"));
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(QStringLiteral("Title")));
  layout->addWidget(new QLabel(QStringLiteral("Message")));
  auto* row = new QHBoxLayout;
  layout->addLayout(row);
  auto* right = new QPushButton(QStringLiteral("Install"));
  auto* left = new QPushButton(QStringLiteral("Skip"));
  auto* hidden = new QPushButton(QStringLiteral("Hidden"));
  right->setDefault(true);
  right->setProperty("btn_style", QStringLiteral("blue"));
  // The hidden button is added first, so it would be leftmost. Its absence from the expected list
  // shows that hidden buttons are skipped.
  row->addWidget(hidden);
  row->addWidget(left);
  row->addWidget(right);
  hidden->hide();
  // Clicking Install must accept the dialog; otherwise exec would not return Accepted.
  QObject::connect(right, &QPushButton::clicked, &dialog, &QDialog::accept);
  QList<SDialogSeen> seen;
  ClickWhenModal(QStringLiteral("Install"), RecordInto(&seen));
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  ASSERT_EQ(seen.size(), 1);
  EXPECT_EQ(seen[0].windowTitle, QStringLiteral("Zuno Wireless Webcam"));
  EXPECT_EQ(seen[0].texts, QStringList({QStringLiteral("Title"), QStringLiteral("Message")}));
  // Skip has no btn_style property, so its style reads as an empty string. The buttons are listed
  // left to right in layout order.
  const QList<SButtonSeen> buttons = {{QStringLiteral("Skip"), false, {}},
                                      {QStringLiteral("Install"), true, QStringLiteral("blue")}};
  EXPECT_EQ(seen[0].buttons, buttons);
}

TEST_F(UiHarnessTest, UrlCaptureCatchesOpenedLinks) {
  CUrlCapture capture;
  const QList<QUrl> urls = {QUrl(QStringLiteral("https://example.com/help")),
                            QUrl(QStringLiteral("mailto:support@example.com"))};
  // While the capture lives, https and mailto go to its receiver instead of a browser, and openUrl
  // reports success.
  for (const QUrl& url : urls) EXPECT_TRUE(QDesktopServices::openUrl(url));
  // The links are recorded in the order they were opened.
  EXPECT_EQ(capture.Urls(), urls);
}

}  // namespace
}  // namespace ui_test
