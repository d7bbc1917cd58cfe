#include "app/AboutDialog.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "tests/ui/UiHarness.h"

namespace {

TEST(AboutDialogTest, ShowsNameVersionAndCopyright) {
  // The offscreen application must exist before any widget is built.
  ui_test::OffscreenApp();
  AboutDialog about(nullptr);
  about.SetAppName(QStringLiteral("Zuno Wireless Webcam"));
  about.SetVersion(QStringLiteral("Version 1.0.18"));
  EXPECT_EQ(about.objectName(), "AboutDialog");
  EXPECT_EQ(about.windowTitle(), "Zuno Wireless Webcam");
  EXPECT_EQ(about.minimumSize(), QSize(284, 172));
  EXPECT_EQ(about.maximumSize(), QSize(284, 172));
  EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("app_name"))->text(), "Zuno Wireless Webcam");
  EXPECT_EQ(about.findChild<QLabel*>(QStringLiteral("version"))->text(), "Version 1.0.18");
  auto* copyright = about.findChild<QLabel*>(QStringLiteral("copyright"));
  EXPECT_EQ(copyright->text(), QStringLiteral("© 2026 The Zuno Wireless Webcam developers"));
  EXPECT_EQ(copyright->width(), 158);
  EXPECT_FALSE(about.findChild<QLabel*>(QStringLiteral("icon"))->pixmap(Qt::ReturnByValue).isNull());
}

}  // namespace
