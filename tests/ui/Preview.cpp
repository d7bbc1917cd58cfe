// Shows one window or menu of the application on the real display, set up as
// the screenshot tests set it up, for a look by eye.
//   ui-preview <piece>      (without one: the pieces there are)
#include <QApplication>
#include <QLabel>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "app/AboutDialog.h"
#include "app/DebugDialog.h"
#include "app/ImageBox.h"
#include "app/LicenseWnd.h"
#include "app/MessageWindow.h"
#include "tests/ui/UiHarness.h"

namespace {

template <class Widget>
void Show(Widget* widget) {
  widget->setAttribute(Qt::WA_DeleteOnClose);
  widget->show();
}

void ShowMessageWindow(int buttonSet, const QString& message) {
  auto* window = new QVLMessageWindow(nullptr, message, buttonSet, Qt::RichText, Qt::Dialog, QSize(-1, -1));
  window->setWindowTitle(QStringLiteral("Zuno Wireless Webcam"));
  window->resize(window->sizeHint());
  Show(window);
}

void ShowAbout() {
  auto* about = new AboutDialog(nullptr);
  about->SetAppName(QStringLiteral("Zuno Wireless Webcam"));
  about->SetVersion(QStringLiteral("Version 1.0.18"));
  Show(about);
}

// One line per piece: its name and what builds and shows it.
const std::map<std::string, std::function<void()>> kPieces = {
    {"sample", [] { Show(new QLabel(QStringLiteral("Zuno Wireless Webcam"))); }},
    {"message-window", [] { ShowMessageWindow(4, QStringLiteral("A newer firmware is available. Install it now?")); }},
    {"message-window-start", [] { ShowMessageWindow(6, QStringLiteral("Cannot start")); }},
    {"about", [] { ShowAbout(); }},
    {"first-run", [] { Show(new QImageBox(nullptr)); }},
    {"licenses", [] { Show(new QVirtualCamLicenseWnd(nullptr)); }},
    {"debug-window", [] { Show(new DebugDialog(false, false, 200, nullptr)); }},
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
