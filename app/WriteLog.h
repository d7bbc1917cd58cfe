#pragma once
// The application's log call: 0 INFO, 1 WARNING, 2 ERROR, 3 DEBUG. Any thread.
// It never throws: destructors and worker threads log too, so a line the log
// manager cannot take is dropped with a note on standard error.
#include <QString>

void WriteLog(const QString& text, int level);
