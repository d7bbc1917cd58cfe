#pragma once
// Alerts for the person at the machine. Without a tray or windows they go to
// standard error and the log.
#include <QString>

void ShowCriticalAlert(const QString& title, const QString& text);
