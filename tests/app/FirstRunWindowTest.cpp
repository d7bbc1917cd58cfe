/*
 * Tests for QImageBox, a dialog shown in an offscreen Qt application. The tests check its title
 * and size, and look for the two text lines painted on its picture by counting pixels of the text
 * colour. They check that clicking the help link sends the tutorial address to a captured URL
 * handler while the box stays open. They also check that the window is held at the corner of a
 * screen smaller than itself, and that OK, Escape and closing each end exec with the expected
 * result.
 */
#include "app/ImageBox.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <functional>

#include "tests/ui/UiHarness.h"

namespace {

class FirstRunWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ui_test::OffscreenApp(); }
};

// Pixels of exactly the text colour in the band of one text line above its baseline.
int TextPixels(const QImage& picture, int baseline, int fromX, int toX) {
  int count = 0;
  for (int y = baseline - 30; y <= baseline; ++y)
    for (int x = fromX; x < toX; ++x)
      if (picture.pixelColor(x, y) == QColor(0x0A, 0x08, 0x3A)) ++count;
  return count;
}

TEST_F(FirstRunWindowTest, PaintsBothLinesOnThePicture) {
  QImageBox box(nullptr);
  EXPECT_EQ(box.objectName(), "QImageBox");
  EXPECT_EQ(box.windowTitle(), "Zuno Wireless Webcam");
  EXPECT_EQ(box.size(), QSize(1042, 660));
  auto* label = box.findChild<QLabel*>(QStringLiteral("label"));
  const QImage picture = label->pixmap(Qt::ReturnByValue).toImage();
  ASSERT_EQ(picture.size(), QSize(1024, 600));
  EXPECT_EQ(label->size(), QSize(1024, 600));
  // The two baselines are 50 px apart. More than 200 solid text pixels between x 57 and 699 show a
  // painted line there.
  for (int baseline : {268, 318}) {
    SCOPED_TRACE(baseline);
    EXPECT_GT(TextPixels(picture, baseline, 57, 700), 200);
    EXPECT_EQ(TextPixels(picture, baseline, 0, 56), 0);  // the line starts at x 57
  }
  // This band covers rows 188 to 218, just above the first line.
  EXPECT_EQ(TextPixels(picture, 218, 0, 1024), 0);  // and nothing above the first line
}

TEST_F(FirstRunWindowTest, LearnMoreOpensTheTutorial) {
  ui_test::CUrlCapture urls;
  QImageBox box(nullptr);
  auto* link = box.findChild<QLabel*>(QStringLiteral("help_link"));
  EXPECT_EQ(link->height(), 20);
  EXPECT_TRUE(link->textInteractionFlags() & Qt::LinksAccessibleByKeyboard);
  ui_test::ShowAndSettle(&box);
  // The click lands 4 px in from the left and halfway down, on the start of the link text.
  QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(4, link->height() / 2));
  EXPECT_EQ(urls.Urls(), QList<QUrl>{QUrl(QStringLiteral(ZUNO_TUTORIAL_URL))});
  EXPECT_TRUE(box.isVisible());
}

TEST_F(FirstRunWindowTest, StaysWithinTheAvailableArea) {
  // The offscreen screen is smaller than the window: it is held at the area's corner.
  QImageBox box(nullptr);
  const QRect available = box.screen()->availableGeometry();
  // The window is 1042 px wide, so this ASSERT ensures the clamp to the available area is really
  // exercised.
  ASSERT_LT(available.width(), 1042);
  EXPECT_EQ(box.frameGeometry().topLeft(), available.topLeft());
}

struct SEndCase {
  const char* how;
  std::function<void()> answer;
  int result;
};

TEST_F(FirstRunWindowTest, OkEscapeAndCloseEndIt) {
  const SEndCase cases[] = {
      {"OK", [] { ui_test::ClickWhenModal(QStringLiteral("OK")); }, QDialog::Accepted},
      {"Escape", [] { ui_test::KeyWhenModal(Qt::Key_Escape); }, QDialog::Rejected},
      {"close", [] { ui_test::CloseWhenModal(); }, QDialog::Rejected},
  };
  for (const SEndCase& c : cases) {
    SCOPED_TRACE(c.how);
    QImageBox box(nullptr);
    // The answer is set up before exec, because exec blocks until the dialog ends.
    c.answer();
    EXPECT_EQ(box.exec(), c.result);
    EXPECT_FALSE(box.isVisible());
  }
}

}  // namespace
