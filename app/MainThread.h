#pragma once
// The windows, the tray menu and the alerts belong to the main thread. A call
// from another thread is a programming error, stopped in every build: an
// assertion that only a debug build checks would never run in ours.
#include <QCoreApplication>
#include <QThread>

inline void AssertMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() != app->thread()) qFatal("AssertMainThread: called off the main thread");
}
