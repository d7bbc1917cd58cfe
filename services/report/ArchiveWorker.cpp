/*
 * Worker objects that zip a list of files on whichever thread they are moved to. process() ends in
 * ZipAndReport, which runs ZipFiles on folder plus archive name, emits the result and then
 * finished(). QLogsArchiveWorker first adds the application log to the list. It adds the system
 * log file only when the log command it runs succeeds.
 */
#include "services/report/ArchiveWorker.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include "platform/bundle/SystemProgram.h"
#include "services/report/ArchiveFiles.h"

namespace {

constexpr int kCommandTimeoutMs = 30000;
constexpr int kInterruptionCheckMs = 100;

const QStringList& LogArguments() {
  // Built once and shared. The arguments ask the system log program for the last hour of entries
  // whose message contains the bracketed tag.
  static const QStringList arguments{QStringLiteral("show"),     QStringLiteral("--style"),
                                     QStringLiteral("compact"),  QStringLiteral("--last"),
                                     QStringLiteral("1h"),       QStringLiteral("--info"),
                                     QStringLiteral("--no-debug"), QStringLiteral("-predicate"),
                                     QStringLiteral("eventMessage contains \"[Zuno]\""),
                                     QStringLiteral("--debug")};
  return arguments;
}

}  // namespace

QArchiveWorker::QArchiveWorker(const QString& folder, const QStringList& fileNames, const QString& archiveName,
                               const QString& password)
    : m_Folder(folder), m_FileNames(fileNames), m_ArchiveName(archiveName), m_Password(password) {}

void QArchiveWorker::process() { ZipAndReport(); }

void QArchiveWorker::ZipAndReport() {
  // The folder and archive name are joined without a separator, so "/logs/" + "logs.zip" needs the
  // trailing "/".
  const QString error = ZipFiles(m_Folder + m_ArchiveName, m_Folder, m_FileNames, m_Password);
  if (error.isEmpty())
    emit ZipCreated(m_ArchiveName);
  else
    emit ZipError(error);
  emit finished();
}

void QLogsArchiveWorker::process() {
  // webcam.log is always listed. If it is missing, ZipFiles fails on opening it and the whole
  // archive reports ZipError.
  m_FileNames.append(QStringLiteral("webcam.log"));
  if (WriteSystemLog(m_Folder + QStringLiteral("webcam_driver.log")))
    m_FileNames.append(QStringLiteral("webcam_driver.log"));
  ZipAndReport();
}

bool QLogsArchiveWorker::WriteSystemLog(const QString& path) {
  QProcess command;
  // The command's output goes straight into the file, which is truncated first. If the run fails,
  // the file is left out of the list.
  command.setStandardOutputFile(path, QIODevice::Truncate);
  command.start(platform::SystemProgram(QStringLiteral("log")), LogArguments());
  // If the command does not start within 30 s, finished stays false and the wait loop is skipped.
  bool finished = command.waitForStarted(kCommandTimeoutMs);
  const QDeadlineTimer deadline(kCommandTimeoutMs);
  // Polling in 100 ms steps lets an interruption request take effect within about 100 ms. The
  // deadline starts only after the start wait, so the worst case is about 30 + 30 = 60 s.
  while (finished && command.state() != QProcess::NotRunning) {
    if (QThread::currentThread()->isInterruptionRequested() || deadline.hasExpired()) finished = false;
    else command.waitForFinished(kInterruptionCheckMs);
  }
  if (command.state() != QProcess::NotRunning) {
    command.kill();
    // After kill the wait has no limit, so the process has ended before command is destroyed.
    command.waitForFinished(-1);
  }
  // Only a normal exit with code 0 counts: the code reads 0 after a failed start too.
  const bool ok = finished && command.exitStatus() == QProcess::NormalExit && command.exitCode() == 0;
  if (!ok) qDebug() << "process" << " log command  exited with code  " << command.exitCode();
  return ok;
}
