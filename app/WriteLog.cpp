#include "app/WriteLog.h"

#include <QByteArray>

#include "base/WLogManager.h"

void WriteLog(const QString& text, int level) {
  const QByteArray utf8 = text.toUtf8();
  // A zero character ends the line.
  utils::CWLogManager::Write(static_cast<uint32_t>(level), utf8.constData(), qstrlen(utf8.constData()));
}
