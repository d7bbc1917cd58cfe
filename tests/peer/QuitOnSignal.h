#pragma once
// Ends a program's Qt event loop on SIGINT or SIGTERM, so that its objects are
// destroyed in order (an announcement says goodbye, a session stops).
#include <QCoreApplication>
#include <QTimer>

#include <csignal>

namespace peer {

inline volatile std::sig_atomic_t g_QuitRequested = 0;

// Call once the application object exists.
inline void QuitOnSignal() {
  auto handler = [](int) { g_QuitRequested = 1; };
  std::signal(SIGINT, handler);
  std::signal(SIGTERM, handler);
  // A handler may do nothing but set the flag; the loop looks at it.
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, [] {
    if (g_QuitRequested) QCoreApplication::quit();
  });
  timer->start(50);
}

}  // namespace peer
