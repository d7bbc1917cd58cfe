/*
 * Creates one QCoreApplication, or reuses one already made, with arguments held in statics, since
 * Qt keeps referring to argc and argv. Events gives waits a pause that runs events for up to 20
 * ms, then sleeps 2 ms.
 */
#include "tests/common/TestApp.h"

#include <QThread>

namespace test_common {

QCoreApplication* TestApp() {
  static int argc = 1;
  static char name[] = "zuno_test";
  static char* argv[] = {name, nullptr};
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
