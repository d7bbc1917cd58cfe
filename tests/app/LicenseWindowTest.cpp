/*
 * Checks the open source license window: its fixed size, names and contents, what its links do,
 * and that OK accepts it. Every test starts an offscreen application first. FirstLink turns a link
 * in the loaded page into a viewport point, so a mouse click can hit it.
 */
#include "app/LicenseWnd.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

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
  // The size is fixed at 790 by 521.
  EXPECT_EQ(window.size(), QSize(790, 521));
  auto* browser = window.findChild<QTextBrowser*>(QStringLiteral("textBrowser"));
  // The page is loaded from the Qt resource system, and the next line checks that it actually
  // rendered text.
  EXPECT_EQ(browser->source(), QUrl(QStringLiteral("qrc:/FWOpenSourceLicenses.html")));
  EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Qt")));
  auto* logo = window.findChild<QLabel*>(QStringLiteral("logo"));
  EXPECT_EQ(logo->size(), QSize(64, 64));
  EXPECT_FALSE(logo->pixmap(Qt::ReturnByValue).isNull());
  EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("btn_close"))->text(), "OK");
}

// Where the page's first link whose address starts with `prefix` stands in the viewport.
QPoint FirstLink(QTextBrowser* browser, const QString& prefix) {
  // The walk follows document order through each block's fragments, so the first fragment whose
  // anchor starts with the prefix is used.
  for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.charFormat().anchorHref().startsWith(prefix)) continue;
      QTextCursor cursor(browser->document());
      // Adding 1 places the cursor after the link's first character, so the cursor rectangle lies
      // on the link itself and not on the text before it.
      cursor.setPosition(fragment.position() + 1);
      browser->setTextCursor(cursor);
      // This scrolls the browser until the cursor is shown, so the returned point lies inside the
      // viewport.
      browser->ensureCursorVisible();
      return browser->cursorRect(cursor).center();
    }
  }
  ADD_FAILURE() << "no link to " << prefix.toStdString();
  // After the failure is recorded, the empty point (0, 0) is returned.
  return {};
}

struct SLinkCase {
  const char* prefix;
  QList<QUrl> opened;
};

TEST_F(LicenseWindowTest, LinksOpenInTheBrowserOrOnThePageAndTheWindowStays) {
  // The external link is expected to reach the URL capture as the Qt site. The in-page # link is
  // expected to open nothing.
  for (const SLinkCase& c : {SLinkCase{"https://", {QUrl(QStringLiteral("https://www.qt.io/"))}}, SLinkCase{"#", {}}}) {
    SCOPED_TRACE(c.prefix);
    ui_test::CUrlCapture urls;
    QVirtualCamLicenseWnd window(nullptr);
    ui_test::ShowAndSettle(&window);
    auto* browser = window.findChild<QTextBrowser*>(QStringLiteral("textBrowser"));
    // The window must be shown and settled before FirstLink, so the cursor rectangle is measured
    // on laid-out text.
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, FirstLink(browser, QLatin1String(c.prefix)));
    // This lets the click's handling run before the captured URLs and the window state are
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(urls.Urls(), c.opened);
    EXPECT_TRUE(window.isVisible());
    // A link within the page only moves to its place there.
    EXPECT_EQ(browser->source().adjusted(QUrl::RemoveFragment), QUrl(QStringLiteral("qrc:/FWOpenSourceLicenses.html")));
  }
}

TEST_F(LicenseWindowTest, OkEndsIt) {
  QVirtualCamLicenseWnd window(nullptr);
  // The click is arranged before exec, because exec blocks until the dialog ends.
  ui_test::ClickWhenModal(QStringLiteral("OK"));
  EXPECT_EQ(window.exec(), QDialog::Accepted);
}

}  // namespace
