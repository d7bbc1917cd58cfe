#include "app/LicenseWnd.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include "tests/ui/UiHarness.h"

namespace {

class LicenseWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ui_test::OffscreenApp(); }
};

TEST_F(LicenseWindowTest, ShowsTheCompiledInPage) {
  QVirtualCamLicenseWnd window(nullptr);
  EXPECT_EQ(window.objectName(), "QVirtualCamLicenseWnd");
  EXPECT_EQ(window.windowTitle(), "Open Source Licenses");
  EXPECT_EQ(window.windowType(), Qt::Window);
  EXPECT_EQ(window.size(), QSize(790, 521));
  auto* browser = window.findChild<QTextBrowser*>(QStringLiteral("textBrowser"));
  EXPECT_EQ(browser->source(), QUrl(QStringLiteral("qrc:/FWOpenSourceLicenses.html")));
  EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Qt")));
  auto* logo = window.findChild<QLabel*>(QStringLiteral("logo"));
  EXPECT_EQ(logo->size(), QSize(64, 64));
  EXPECT_FALSE(logo->pixmap(Qt::ReturnByValue).isNull());
  EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("btn_close"))->text(), "OK");
}

// The link is the first thing on a page of its own, where a click finds it.
TEST_F(LicenseWindowTest, LinkOpensInTheBrowserAndTheWindowStays) {
  ui_test::CUrlCapture urls;
  QVirtualCamLicenseWnd window(nullptr);
  auto* browser = window.findChild<QTextBrowser*>(QStringLiteral("textBrowser"));
  browser->setHtml(QStringLiteral("<a href=\"https://www.qt.io/licensing\">Qt licensing</a>"));
  ui_test::ShowAndSettle(&window);
  QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, browser->cursorRect(browser->textCursor()).center() + QPoint(6, 0));
  EXPECT_EQ(urls.Urls(), QList<QUrl>{QUrl(QStringLiteral("https://www.qt.io/licensing"))});
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Qt licensing")));
}

TEST_F(LicenseWindowTest, OkEndsIt) {
  QVirtualCamLicenseWnd window(nullptr);
  ui_test::ClickWhenModal(QStringLiteral("OK"));
  EXPECT_EQ(window.exec(), QDialog::Accepted);
}

}  // namespace
