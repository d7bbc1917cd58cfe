// Shows one window or menu of the application on the real display, set up as
// the screenshot tests set it up, for a look by eye.
//   ui-preview <piece>      (without one: the pieces there are)
#include <QApplication>
#include <QLabel>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "app/ZunoMenu.h"
#include "tests/app/MenuSamples.h"
#include "tests/ui/UiHarness.h"

namespace {

template <class Widget>
void Show(Widget* widget) {
  widget->setAttribute(Qt::WA_DeleteOnClose);
  widget->show();
}

// The tray menu where the tray would pop it up; Alt held as it opens shows
// "Debug window".
void PopUpMenu(bool withSources) {
  auto* menu = new QZunoMenu(nullptr);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  if (withSources) menu_test::AddSampleSources(*menu);
  menu->popup(QPoint(40, 40));
}

// One line per piece: its name and what builds and shows it.
const std::map<std::string, std::function<void()>> kPieces = {
    {"sample", [] { Show(new QLabel(QStringLiteral("Zuno Wireless Webcam"))); }},
    {"menu", [] { PopUpMenu(false); }},
    {"menu-sources", [] { PopUpMenu(true); }},
};

}  // namespace

int main(int argc, char** argv) {
  const auto piece = argc == 2 ? kPieces.find(argv[1]) : kPieces.end();
  if (piece == kPieces.end()) {
    std::fprintf(stderr, "usage: %s <piece>\npieces:", argv[0]);
    for (const auto& [name, show] : kPieces) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  QApplication* app = ui_test::DisplayApp();
  QApplication::setQuitOnLastWindowClosed(true);
  piece->second();
  return app->exec();
}
