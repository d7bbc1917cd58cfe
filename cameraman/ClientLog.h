#pragma once
// Log helpers shared by the control client, its worker and the framing code.
#include <QString>

#include "app/WriteLog.h"

namespace cameraman {

constexpr int kLogInfo = 0;

// Local date and time as the client's log lines carry it: "yyyy-MM-dd  HH:mm:ss.zzz".
QString LogTime();
// The current thread's identity in hexadecimal.
QString LogThread();

// "[time] [CCameramanClient::operation]: tail" and its worker's "[time] [CWorkThreadTask::operation]: tail".
QString ClientLine(const char* operation, const QString& tail);
QString WorkerLine(const char* operation, const QString& tail);

inline void LogInfo(const QString& text) { WriteLog(text, kLogInfo); }

}  // namespace cameraman
