#pragma once
// Zips files of one folder on the thread the worker is moved to: process()
// emits exactly one of ZipError and ZipCreated, then finished().
#include <QObject>
#include <QString>
#include <QStringList>

class QArchiveWorker : public QObject {
  Q_OBJECT
 public:
  // `folder` ends in "/"; the archive lands in it too.
  QArchiveWorker(const QString& folder, const QStringList& fileNames, const QString& archiveName,
                 const QString& password);

 public slots:
  virtual void process();

 signals:
  void ZipError(QString text);
  void ZipCreated(QString archiveName);
  void finished();

 protected:
  void ZipAndReport();

  QString m_Folder;
  QStringList m_FileNames;
  QString m_ArchiveName;
  QString m_Password;
};

// The application's log and the last hour of the system log's lines from our
// plug-ins ("webcam.log", "webcam_driver.log"). The system log is optional: when
// its command fails, is missing or outlasts 30 s, the archive holds
// "webcam.log" only. An interruption request on the worker's thread stops the
// command at once.
class QLogsArchiveWorker : public QArchiveWorker {
  Q_OBJECT
 public:
  using QArchiveWorker::QArchiveWorker;

 public slots:
  void process() override;

 private:
  bool WriteSystemLog(const QString& path);
};
