/*
 * Drives a problem report from the form to a ticket. ShowReportDialog opens the form, whose
 * accepted() runs ArchiveLogs. ArchiveLogs shows a "Sending report..." sheet, saves the fields to
 * settings, and either zips the logs on a new thread or goes straight to the ticket. A finished
 * zip leads to an upload, and a finished upload to a ticket carrying its token. Every end, success
 * or failure, passes through ShowResult, which puts the text in the sheet and chooses what
 * dismissing it does.
 */
#include "services/report/LogSender.h"

#include <QSettings>
#include <QThread>

#include "app/AppIdentity.h"
#include "app/MainThread.h"
#include "app/WriteLog.h"
#include "services/report/ArchiveWorker.h"
#include "services/report/ReportProblemDialog.h"
#include "services/report/ZunoMessageWindow.h"

namespace {

const QString kArchiveName = QStringLiteral("logs.zip");
const QString kArchivePassword = QStringLiteral("Rm7Kx2Qv9Tbz");
const QString kVersion = QStringLiteral("1.0.18");
const QString kNetworkText = QStringLiteral("Network Connection Issue.  Please connect to the internet and try again.");

void LogSlot(const char* slot, const QString& argument, int level) {
  WriteLog(QStringLiteral("%1: %2").arg(QLatin1String(slot), argument), level);
}

}  // namespace

QLogSender::QLogSender(const QString& logFolder, const QString& logFileName)
    : m_LogFolder(logFolder), m_LogFileName(logFileName), m_Zendesk(this) {
  // The last report's values prefill the next form, and attaching logs defaults to on.
  const QSettings settings = AppSettings();
  m_Name = settings.value(QStringLiteral("ReportName")).toString();
  m_Email = settings.value(QStringLiteral("ReportEmail")).toString();
  m_Description = settings.value(QStringLiteral("ReportDesc")).toString();
  m_AttachLogs = settings.value(QStringLiteral("ReportAttach"), true).toBool();
}

QLogSender::~QLogSender() {
  if (m_ArchiveThread) {
    // The worker's own finished() would ask the thread to quit through this
    // (main) thread's event loop, which no longer runs for it.
    m_ArchiveThread->requestInterruption();
    m_ArchiveThread->quit();
    m_ArchiveThread->wait();
    delete m_ArchiveThread;
  }
  // The sheet is dropped before the form it sits on.
  m_Sheet.reset();
  delete m_Form;
}

void QLogSender::ShowReportDialog() {
  AssertMainThread();
  // While a form is open, a second call does nothing.
  if (m_Form) return;
  m_Form = new ReportProblemDialog(m_Name, m_Email, m_Description, m_AttachLogs);
  connect(m_Form, &QDialog::accepted, this, &QLogSender::ArchiveLogs);
  connect(m_Form, &QDialog::rejected, this, &QLogSender::CloseWindow);
  m_Form->open();
}

void QLogSender::ArchiveLogs() {
  // An existing sheet means a report is already being sent, so a second accept is ignored.
  if (!m_Form || m_Sheet) return;
  m_Sheet = std::make_unique<ZunoMessageWindow>(tr("Report problem"), tr("Sending report..."), 0, QString(), QString());
  // Until ShowResult connects a handler, dismissing the sheet emits MessageWindowClosed with
  // nothing attached.
  m_Sheet->ShowSheet(m_Form, [this](long) { emit MessageWindowClosed(); });

  m_Name = m_Form->GetName();
  m_Email = m_Form->GetEmail();
  m_Description = m_Form->GetDescription();
  m_AttachLogs = m_Form->GetAttachLogs();
  QSettings settings = AppSettings();
  settings.setValue(QStringLiteral("ReportName"), m_Name);
  settings.setValue(QStringLiteral("ReportEmail"), m_Email);
  settings.setValue(QStringLiteral("ReportDesc"), m_Description);
  settings.setValue(QStringLiteral("ReportAttach"), m_AttachLogs);

  if (m_AttachLogs)
    StartArchive();
  else
    CreateTicket(QString());
}

void QLogSender::StartArchive() {
  auto* thread = new QThread();
  // The file list starts empty because QLogsArchiveWorker adds the log names itself.
  auto* worker = new QLogsArchiveWorker(m_LogFolder, {}, kArchiveName, kArchivePassword);
  worker->moveToThread(thread);
  // The worker runs on another thread, so its result signals are queued and these slots run on
  // this thread.
  connect(worker, &QArchiveWorker::ZipError, this, &QLogSender::onZipError, Qt::UniqueConnection);
  connect(worker, &QArchiveWorker::ZipCreated, this, &QLogSender::onZipCreated, Qt::UniqueConnection);
  connect(thread, &QThread::started, worker, &QArchiveWorker::process, Qt::UniqueConnection);
  // The thread quits through this thread's event loop. Its finished() then deletes it, and the
  // QPointer becomes null.
  connect(worker, &QArchiveWorker::finished, thread, &QThread::quit, Qt::UniqueConnection);
  connect(worker, &QArchiveWorker::finished, worker, &QObject::deleteLater, Qt::UniqueConnection);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater, Qt::UniqueConnection);
  // Being a QPointer, this is null once the thread has deleted itself, so the destructor only
  // waits on a thread that still exists.
  m_ArchiveThread = thread;
  thread->start(QThread::InheritPriority);
}

void QLogSender::CreateTicket(const QString& uploadToken) {
  // The ticket signals are connected only for the pending ticket request and dropped again by
  // either result slot.
  ConnectTicket(true);
  m_Zendesk.CreateTicket(m_Name, m_Description, m_Email, uploadToken, kVersion);
}

void QLogSender::ConnectTicket(bool connected) {
  if (connected) {
    connect(&m_Zendesk, &QZendesk::ErrorCreatingTicket, this, &QLogSender::onTicketCreationError, Qt::UniqueConnection);
    connect(&m_Zendesk, &QZendesk::TicketCreated, this, &QLogSender::onTicketCreationSuccess, Qt::UniqueConnection);
  } else {
    disconnect(&m_Zendesk, &QZendesk::ErrorCreatingTicket, this, &QLogSender::onTicketCreationError);
    disconnect(&m_Zendesk, &QZendesk::TicketCreated, this, &QLogSender::onTicketCreationSuccess);
  }
}

void QLogSender::ConnectUpload(bool connected) {
  if (connected) {
    connect(&m_Zendesk, &QZendesk::ErrorUploadingFile, this, &QLogSender::onFileUploadError, Qt::UniqueConnection);
    connect(&m_Zendesk, &QZendesk::FileUploaded, this, &QLogSender::onFileUploaded, Qt::UniqueConnection);
  } else {
    disconnect(&m_Zendesk, &QZendesk::ErrorUploadingFile, this, &QLogSender::onFileUploadError);
    disconnect(&m_Zendesk, &QZendesk::FileUploaded, this, &QLogSender::onFileUploaded);
  }
}

void QLogSender::ShowResult(const QString& text, void (QLogSender::*close)()) {
  if (!m_Sheet) return;
  m_Sheet->SetText(text);
  m_Sheet->SetButton(QStringLiteral("Ok"), false);
  // All earlier handlers of MessageWindowClosed are removed first, so dismissing the sheet runs
  // only the close chosen here.
  disconnect(this, &QLogSender::MessageWindowClosed, this, nullptr);
  connect(this, &QLogSender::MessageWindowClosed, this, close);
}

void QLogSender::onZipCreated(QString archiveName) {
  LogSlot("onZipCreated", archiveName, 2);
  ConnectUpload(true);
  // No earlier upload token is passed, so the service starts a new upload for this archive.
  m_Zendesk.UploadFile(m_LogFolder, archiveName, QString());
}

void QLogSender::onZipError(QString text) {
  LogSlot("onZipError", text, 2);
  ShowResult(tr("ZIP compressing Error!"), &QLogSender::CloseMsgBox);
}

void QLogSender::onFileUploaded(QString token) {
  LogSlot("onFileUploaded", token, 0);
  ConnectUpload(false);
  // The upload's token ties the archive to the ticket.
  CreateTicket(token);
}

void QLogSender::onFileUploadError(QString text) {
  LogSlot("onFileUploadError", text, 0);
  ConnectUpload(false);
  // An empty error text is taken to mean no connection and shows kNetworkText.
  ShowResult(text.isEmpty() ? kNetworkText : QStringLiteral("File upload failed with error: ") + text,
             &QLogSender::CloseMsgBox);
}

void QLogSender::onTicketCreationError(QString text) {
  LogSlot("onTicketCreationError", text, 2);
  ConnectTicket(false);
  ShowResult(text.isEmpty() ? kNetworkText : QStringLiteral("Ticket creation failed with error: ") + text,
             &QLogSender::CloseMsgBox);
}

void QLogSender::onTicketCreationSuccess() {
  WriteLog(QStringLiteral("onTicketCreationSuccess"), 0);
  ConnectTicket(false);
  // Success closes the form as well. Failures close only the sheet and leave the form open for
  // another try.
  ShowResult(tr("Sent successfully"), &QLogSender::CloseWindow);
}

// The form stays open, so pressing OK again runs ArchiveLogs with a fresh sheet.
void QLogSender::CloseMsgBox() { m_Sheet.reset(); }

void QLogSender::CloseWindow() {
  m_Sheet.reset();
  // deleteLater is used because this can run from the form's own rejected() signal.
  if (m_Form) m_Form->deleteLater();
  m_Form = nullptr;
}
