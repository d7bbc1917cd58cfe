#include "tests/common/TestApp.h"

#include <QThread>

namespace test_common {

QCoreApplication* TestApp() {
  static int argc = 1;
  static char name[] = "zuno_test";
  static char* argv[] = {name, nullptr};
  // Qt's own dispatcher: glib's, not built for the thread sanitizer, would drown its
  // reports in its own.
  static const bool no_glib = qputenv("QT_NO_GLIB", "1");
  (void)no_glib;
  static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                              : new QCoreApplication(argc, argv);
  return app;
}

Pause Events() {
  TestApp();
  return [] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  };
}

void Drain(std::chrono::milliseconds time) {
  WaitFor([] { return false; }, Events(), time);
}

}  // namespace test_common
