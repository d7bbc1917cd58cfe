#pragma once
// Runs a problem report: the form, the settings it leaves behind, a progress
// sheet on the form, the logs zipped on a thread of their own, the upload and
// the ticket. One form at a time. Main thread only; the destructor stops a
// running archive (its system log command included) and waits for its thread.
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "services/report/Zendesk.h"

class QThread;
class ReportProblemDialog;
class ZunoMessageWindow;

class QLogSender : public QObject {
  Q_OBJECT
 public:
  // `logFolder` ends in "/".
  QLogSender(const QString& logFolder, const QString& logFileName);
  ~QLogSender() override;

  void ShowReportDialog();

 signals:
  void MessageWindowClosed();

 public slots:
  void ArchiveLogs();
  void onZipCreated(QString archiveName);
  void onZipError(QString text);
  void onFileUploaded(QString token);
  void onFileUploadError(QString text);
  void onTicketCreationError(QString text);
  void onTicketCreationSuccess();
  void CloseMsgBox();
  void CloseWindow();

 private:
  void StartArchive();
  void CreateTicket(const QString& uploadToken);
  void ConnectTicket(bool connected);
  void ConnectUpload(bool connected);
  // The result in the sheet, its "Ok" enabled and what dismissing it runs.
  void ShowResult(const QString& text, void (QLogSender::*close)());

  QString m_LogFolder;
  QString m_LogFileName;
  QString m_Name;
  QString m_Email;
  QString m_Description;
  bool m_AttachLogs = true;
  QZendesk m_Zendesk;
  QPointer<ReportProblemDialog> m_Form;
  std::unique_ptr<ZunoMessageWindow> m_Sheet;
  QPointer<QThread> m_ArchiveThread;
};
