#pragma once
// One Qt application object for the whole test program, and event-driven waiting.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <functional>
#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

inline QCoreApplication* TestApp() {
  static int argc = 1;
  static char name[] = "cameraman_test";
  static char* argv[] = {name, nullptr};
  // Qt's own dispatcher: glib's, not built for the thread sanitizer, would drown its
  // reports in its own.
  static const bool no_glib = qputenv("QT_NO_GLIB", "1");
  (void)no_glib;
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return app;
}

// Runs the main thread's events until `done` holds or `timeout_ms` has passed.
inline bool WaitFor(const std::function<bool()>& done, int timeout_ms = 10000) {
  TestApp();
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// Runs the main thread's events for a while (to see that something does NOT happen).
inline void Drain(int ms) {
  WaitFor([] { return false; }, ms);
}
