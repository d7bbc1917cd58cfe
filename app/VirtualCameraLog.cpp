/*
 * Formats the application object's log lines, with or without a local timestamp, and hands each
 * one to WriteLog at level 0.
 */
#include "app/VirtualCameraLog.h"

#include <QDateTime>

#include "app/WriteLog.h"

QString LogTime() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd  HH:mm:ss.zzz")); }

void LogTimed(const QString& method, const QString& text) {
  WriteLog(QStringLiteral("[%1] [QVirtualCamera::%2]: %3").arg(LogTime(), method, text), 0);
}

void LogMethod(const QString& method, const QString& text) {
  WriteLog(QStringLiteral("[QVirtualCamera::%1]: %2").arg(method, text), 0);
}
