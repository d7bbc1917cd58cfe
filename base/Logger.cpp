/*
 * Writes timestamped log lines to webcam.log in the given folder, echoes each one to standard
 * output and passes debug lines to the debug observer. The file is opened once in the constructor
 * and moved to webcam_old.log when it has reached 6291456 bytes. Each Write formats, appends and
 * flushes one line.
 */
#include "base/Logger.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <iostream>

namespace webcam_log {

namespace {
const char kLogName[] = "webcam.log";
const char kOldLogName[] = "webcam_old.log";
constexpr qint64 kRotationLimit = 6291456;
}  // namespace

CLogger::CLogger(const QString& folder, IDebugObserver* debugDialog)
    : m_Folder(folder), m_DebugDialog(debugDialog), m_File(folder + kLogName) {
  if (!QDir(m_Folder).exists()) QDir().mkpath(m_Folder);
  const QFileInfo info(m_File.fileName());
  if (!info.exists()) {
    m_File.open(QIODevice::WriteOnly | QIODevice::Truncate);
  } else if (info.size() < kRotationLimit) {
    m_File.open(QIODevice::WriteOnly | QIODevice::Append);
  } else {
    // An existing old log is kept; the large one is then truncated in place.
    QFile::rename(m_File.fileName(), m_Folder + kOldLogName);
    m_File.open(QIODevice::WriteOnly | QIODevice::Truncate);
  }
}

CLogger::~CLogger() { m_File.close(); }

void CLogger::Write(uint32_t level, const wchar_t* text, size_t length) {
  static_assert(sizeof(wchar_t) == sizeof(char32_t), "log text is UTF-32");
  const QDateTime now = QDateTime::currentDateTime();
  // The text is UTF-32 wchar_t, as the static_assert requires, and length counts characters.
  const QString body = QString::fromUcs4(reinterpret_cast<const char32_t*>(text), static_cast<int>(length));
  QString line = now.toString(QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz")) + QStringLiteral(" (Thread ID=") +
                 QString::number(static_cast<quint64>(reinterpret_cast<quintptr>(QThread::currentThreadId())));
  switch (level) {
    case 0:
      line += QStringLiteral(") [INFO] ");
      break;
    case 1:
      line += QStringLiteral(") [WARNING] ");
      break;
    case 2:
      line += QStringLiteral(") [ERROR] ");
      break;
    case 3:
      // Level 3 calls the debug observer, so that pointer must be non-null for debug messages. The
      // observer gets only the time, with no date or thread.
      m_DebugDialog->AddDebugMessage(now.toString(QStringLiteral("[hh:mm:ss.zzz] ")) + body);
      line += QStringLiteral(") [DEBUG] ");
      break;
    // Unknown levels are dropped without writing anything.
    default:
      return;
  }
  line += body;
  line += QStringLiteral("\r\n");
  const QByteArray utf8 = line.toUtf8();
  m_File.write(utf8);
  // Each line reaches the file before Write returns.
  m_File.flush();
  std::cout << utf8.constData() << std::endl;
}

void CLogger::Flush() { m_File.flush(); }

}  // namespace webcam_log
