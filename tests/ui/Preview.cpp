// Shows one window or menu of the application on the real display, set up as
// the screenshot tests set it up, for a look by eye.
//   ui-preview <piece>      (without one: the pieces there are)
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "app/AboutDialog.h"
#include "app/Alerts.h"
#include "app/AppIcon.h"
#include "app/DebugDialog.h"
#include "app/ImageBox.h"
#include "app/LicenseWnd.h"
#include "app/MessageWindow.h"
#include "app/ZunoMenu.h"
#include "tests/app/MenuSamples.h"
#include "tests/ui/UiHarness.h"

namespace {

// Runs a modal alert once the loop runs, and quits when it is answered.
void Modal(std::function<void()> alert) {
  QTimer::singleShot(0, [alert] {
    alert();
    QCoreApplication::quit();
  });
}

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
    {"alert-question", [] {
       Modal([] {
         ShowQuestion(QStringLiteral("Warning!"),
                      QStringLiteral("This Zuno is currently wired.  Switch to wireless mode?"));
       });
     }},
    {"alert-warning", [] {
       Modal([] {
         ShowAlert(QStringLiteral("Warning!"), QStringLiteral("To switch to wireless mode,  please connect the Zuno "
                                                              "to same Wi-Fi network as this device."));
       });
     }},
    {"alert-critical", [] {
       Modal([] { ShowCriticalAlert(QStringLiteral("Error!"), QStringLiteral("Unable to connect:  camera is busy.")); });
     }},
    {"alert-password", [] {
       Modal([] {
         QString password;
         AskPassword(password);
       });
     }},
    {"alert-sheet", [] {
       auto* form = new QLabel(QStringLiteral("E-mail address (required)"));
       form->resize(460, 300);
       Show(form);
       ShowSheetAlert("Email verification", "Email cannot be empty.", form, [form](long) { form->close(); });
     }},
    {"menu", [] { PopUpMenu(false); }},
    {"menu-sources", [] { PopUpMenu(true); }},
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
  SetApplicationIcon();
  piece->second();
  return app->exec();
}
