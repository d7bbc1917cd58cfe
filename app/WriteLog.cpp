#include "app/WriteLog.h"

#include <QByteArray>

#include <cstdio>
#include <exception>

#include "base/WLogManager.h"

void WriteLog(const QString& text, int level) {
  const QByteArray utf8 = text.toUtf8();
  try {
    // A zero character ends the line; the length counts bytes.
    utils::CWLogManager::Write(static_cast<uint32_t>(level), utf8.constData(), qstrlen(utf8.constData()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "WriteLog: line dropped, %s: %s\n", e.what(), utf8.constData());
    std::fflush(stderr);
  }
}
