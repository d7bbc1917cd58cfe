#pragma once
// Ends a program's Qt event loop on SIGINT or SIGTERM, so that its objects are
// destroyed in order (an announcement says goodbye, a session stops).
#include <QCoreApplication>
#include <QTimer>

#include "tests/common/StopSignal.h"

namespace peer {

// Call once the application object exists.
inline void QuitOnSignal() {
  test_common::StopOnSignal();
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, [] {
    if (test_common::StopRequested()) QCoreApplication::quit();
  });
  timer->start(50);
}

}  // namespace peer
