// Zuno Wireless Webcam: the tray application that serves the sources the user
// picks as virtual cameras and microphones, until "Exit", SIGINT or SIGTERM.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <memory>
#include <stdexcept>

#include "app/Alerts.h"
#include "app/AppIcon.h"
#include "app/AppIdentity.h"
#include "app/VirtualCamera.h"
#include "platform/cmio/CameraSide.h"
#include "platform/cmiohost/QtRunLoop.h"
#include "platform/systemextensions/MainQueue.h"

namespace {

int g_StopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char c = 0;
  if (write(g_StopPipe[1], &c, 1) < 0) {
  }
}

// A stop signal ends the event loop, so every device is taken down as on exit.
void QuitOnStopSignals(QCoreApplication& app) {
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_StopPipe) != 0) return;
  auto* notifier = new QSocketNotifier(g_StopPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

// Outside any namespace: the resources' initialisers are global functions.
static void RegisterResources() {
  Q_INIT_RESOURCE(app_resources);
  Q_INIT_RESOURCE(animation);
}

int main(int argc, char** argv) {
  RegisterResources();
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  std::unique_ptr<QApplication> app(new QApplication(argc, argv));
  QCoreApplication::setOrganizationName(QStringLiteral("zuno"));
  QCoreApplication::setApplicationName(QStringLiteral("vodavivodadure"));
  QApplication::setQuitOnLastWindowClosed(false);
  SetApplicationIcon();
  QuitOnStopSignals(*app);
  // The in-process DAL plug-in feeds its camera users from timers of the main run loop.
  if (cmio::CameraSide() == cmio::ECameraSide::Dal) cmiohost::AttachMainRunLoop(app.get());

  int code = 0;
  try {
    QVirtualCamera application;
    code = app->exec();
    // What a main-queue callback threw ended the loop; it ends the program.
    if (const std::exception_ptr e = sysext::TakeQueueException()) std::rethrow_exception(e);
  } catch (const std::exception& e) {
    ShowCriticalAlert(kDisplayName, QString::fromUtf8(e.what()));
    code = 0;
  }
  app.reset();
  return code;
}
