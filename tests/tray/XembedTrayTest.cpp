// tray-sample's icon in trayer on the test's X server: a click on it pops the
// menu up where a tray puts it, and the picture is the reviewed one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QSystemTrayIcon>

#include "tests/common/SecretService.h"
#include "tests/tray/TrayProgram.h"
#include "tests/tray/XembedTray.h"
#include "tests/ui/UiHarness.h"

namespace {

const QString kTriggered = QStringLiteral("activated %1").arg(QSystemTrayIcon::Trigger);

TEST(XembedTray, MenuPopsUpFromTheDockedIcon) {
  QApplication* app = ui_test::ScreenApp();
  // A session bus without a StatusNotifierWatcher: Qt's icon docks by XEmbed.
  test_common::CSecretService bus;
  QString error;
  ASSERT_TRUE(bus.Start(test_common::CSecretService::EKind::EmptyBus, &error)) << error.toStdString();
  tray_test::CXembedTray tray;
  ASSERT_TRUE(tray.Start(&error)) << error.toStdString();
  tray_test::CTrayProgram sample(QStringLiteral(ZUNO_TRAY_SAMPLE), {});
  const qint64 pid = sample.Pid();

  const QRect icon = tray_test::Steady<QRect>([&] { return tray.DockedIcon(pid); });
  ASSERT_FALSE(icon.isEmpty()) << sample.Output().toStdString();
  // Docked at the screen's top right.
  const QRect screen(QPoint(0, 0), app->primaryScreen()->size() * ui_test::Scale());
  EXPECT_LT(icon.bottom(), 32 + 1);
  EXPECT_GT(icon.left(), screen.width() / 2);

  // The left button activates the icon; the right one opens its menu.
  ASSERT_TRUE(tray.ClickIcon(pid, XCB_BUTTON_INDEX_1, &error)) << error.toStdString();
  EXPECT_TRUE(sample.AwaitLine(kTriggered)) << sample.Output().toStdString();
  ASSERT_TRUE(tray.ClickIcon(pid, XCB_BUTTON_INDEX_3, &error)) << error.toStdString();
  const QRect menu = tray_test::Steady<QRect>([&] { return tray.PopupMenu(pid); });
  ASSERT_FALSE(menu.isEmpty()) << sample.Output().toStdString();
  // Below the click, kept on the screen.
  EXPECT_NEAR(menu.top(), icon.center().y(), ui_test::Scale());
  EXPECT_TRUE(screen.contains(menu));
  // The menu over the icon it came from.
  EXPECT_TRUE(tray_test::ShowsReference([&] { return tray.DockedIcon(pid) | tray.PopupMenu(pid); }, "tray-xembed-menu"));
}

}  // namespace
