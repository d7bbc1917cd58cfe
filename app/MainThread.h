#pragma once
// The tray menu and its images belong to the main thread.
#include <QCoreApplication>
#include <QThread>

inline void AssertMainThread() {
  Q_ASSERT_X(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread(),
             "AssertMainThread", "called off the main thread");
}
