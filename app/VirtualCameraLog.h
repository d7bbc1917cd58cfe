#pragma once
// The application object's log lines, at level 0.
#include <QString>

// The local time as "yyyy-MM-dd  HH:mm:ss.zzz".
QString LogTime();
// "[time] [QVirtualCamera::method]: text"
void LogTimed(const QString& method, const QString& text);
// "[QVirtualCamera::method]: text"
void LogMethod(const QString& method, const QString& text);
