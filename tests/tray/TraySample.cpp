// tray-sample: the application's tray menu with the sample sources behind a
// tray icon, for the tray hosts' tests. It prints a line for each signal of the
// menu it hears ("toggled <id> <0|1>", "triggered about", "triggered exit")
// and of the icon ("activated <QSystemTrayIcon::ActivationReason>"), and quits on "Exit".
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <cstdio>

#include "app/ZunoMenu.h"
#include "tests/app/MenuSamples.h"
#include "tests/ui/UiHarness.h"

namespace {

// A camera body with its lens, in the tray's colours.
QIcon SampleIcon() {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(40, 110, 200));
  painter.drawRoundedRect(QRectF(6, 16, 52, 36), 8, 8);
  painter.setBrush(Qt::white);
  painter.drawEllipse(QPointF(32, 34), 12, 12);
  return QIcon(pixmap);
}

void Print(const QString& line) {
  std::printf("%s\n", qPrintable(line));
  std::fflush(stdout);
}

}  // namespace

int main() {
  QApplication* app = ui_test::DisplayApp();
  QZunoMenu menu(nullptr);
  menu_test::AddSampleSources(menu);
  QObject::connect(&menu, &QZunoMenu::zunoActionToggled, [](const QString& id, bool checked) {
    Print(QStringLiteral("toggled %1 %2").arg(id).arg(int(checked)));
  });
  QObject::connect(&menu, &QZunoMenu::aboutActionTriggered, [] { Print(QStringLiteral("triggered about")); });
  QObject::connect(&menu, &QZunoMenu::exitActionTriggered, app, [app] {
    Print(QStringLiteral("triggered exit"));
    app->quit();
  });

  QSystemTrayIcon icon(SampleIcon());
  QObject::connect(&icon, &QSystemTrayIcon::activated,
                   [](QSystemTrayIcon::ActivationReason reason) { Print(QStringLiteral("activated %1").arg(reason)); });
  icon.setToolTip(QStringLiteral("Zuno Wireless Webcam"));
  icon.setContextMenu(&menu);
  icon.show();
  return app->exec();
}
