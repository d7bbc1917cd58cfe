/*
 * Builds the time, thread and "[time] [Class::operation]: " prefixes of the log lines. ClientLine
 * and WorkerLine differ only in the class name they pass to ClassLine.
 */
#include "cameraman/ClientLog.h"

#include <QDateTime>
#include <QThread>

namespace cameraman {

QString LogTime() {
  return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd  HH:mm:ss.zzz"));
}

QString LogThread() {
  // Casts the thread id to a pointer-sized integer and prints it in base 16.
  return QString::number(quintptr(QThread::currentThreadId()), 16);
}

namespace {

QString ClassLine(const char* className, const char* operation, const QString& tail) {
  return QStringLiteral("[%1] [%2::%3]: ").arg(LogTime(), QLatin1String(className), QLatin1String(operation)) + tail;
}

}  // namespace

QString ClientLine(const char* operation, const QString& tail) {
  return ClassLine("CCameramanClient", operation, tail);
}

QString WorkerLine(const char* operation, const QString& tail) { return ClassLine("CWorkThreadTask", operation, tail); }

}  // namespace cameraman
