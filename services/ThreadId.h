#pragma once
// The calling thread's id in hexadecimal, as the updater's log lines show it.
#include <QString>
#include <QThread>

inline QString CurrentThreadIdHex() {
  return QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()), 16);
}
