#include "app/Alerts.h"

#include <cstdio>

#include "app/WriteLog.h"

void ShowCriticalAlert(const QString& title, const QString& text) {
  std::fprintf(stderr, "%s: %s\n", title.toUtf8().constData(), text.toUtf8().constData());
  std::fflush(stderr);
  WriteLog(QStringLiteral("%1: %2").arg(title, text), 2);
}
