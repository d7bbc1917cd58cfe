// Shows one window or menu of the application on the real display, set up as
// the screenshot tests set it up, for a look by eye.
//   ui-preview <piece>      (without one: the pieces there are)
#include <QApplication>
#include <QLabel>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "tests/ui/UiHarness.h"

namespace {

template <class Widget>
void Show(Widget* widget) {
  widget->setAttribute(Qt::WA_DeleteOnClose);
  widget->show();
}

// One line per piece: its name and what builds and shows it.
const std::map<std::string, std::function<void()>> kPieces = {
    {"sample", [] { Show(new QLabel(QStringLiteral("Zuno Wireless Webcam"))); }},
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
