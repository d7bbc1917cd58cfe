#pragma once
// The application's log call: 0 INFO, 1 WARNING, 2 ERROR, 3 DEBUG. Any thread.
#include <QString>

void WriteLog(const QString& text, int level);
