#include "services/FileDownloader.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimerEvent>

#include "app/MainThread.h"
#include "app/WriteLog.h"
#include "services/ThreadId.h"

namespace {

void LogStep(const QString& method, const char* what = ": -") {
  WriteLog(QStringLiteral("[QFileDownloader::%1]").arg(method) + QLatin1String(what), 0);
}

void LogEntry(const QString& method) {
  WriteLog(QStringLiteral("[QFileDownloader::%1]: +, thr=%2").arg(method, CurrentThreadIdHex()), 0);
}

}  // namespace

QFileDownloader::QFileDownloader(QObject* parent) : QObject(parent) {
  AssertMainThread();
  LogStep(QStringLiteral("QFileDownloader"), ": +");
  connect(&m_Manager, SIGNAL(finished(QNetworkReply*)), this, SLOT(replyFinished()));
  LogStep(QStringLiteral("QFileDownloader"));
}

QFileDownloader::~QFileDownloader() {
  LogStep(QStringLiteral("~QFileDownloader"), ": +");
  StopTimer();
  delete m_Reply;
  LogStep(QStringLiteral("~QFileDownloader"));
}

bool QFileDownloader::start(const QUrl& url, const QString& targetPath, int timeoutMs) {
  AssertMainThread();
  LogEntry(QStringLiteral("start"));
  if (m_Reply) {
    // A second request would replace the first one's reply and timer, and
    // its answer would be read as the first one's.
    LogStep(QStringLiteral("start"), ": - refused, one request at a time");
    return false;
  }
  m_TargetPath = targetPath;
  m_TimeoutMs = timeoutMs;
  m_Reply = m_Manager.get(QNetworkRequest(url));
  connect(m_Reply, SIGNAL(downloadProgress(qint64, qint64)), this, SLOT(OnDownloadProgress(qint64, qint64)));
  connect(m_Reply, SIGNAL(downloadProgress(qint64, qint64)), this, SIGNAL(downloadProgress(qint64, qint64)));
  m_TimerId = startTimer(m_TimeoutMs, Qt::CoarseTimer);
  LogStep(QStringLiteral("start"));
  return true;
}

void QFileDownloader::Abort() {
  if (m_Reply) m_Reply->abort();
}

void QFileDownloader::StopTimer() {
  if (m_TimerId) killTimer(m_TimerId);
  m_TimerId = 0;
}

void QFileDownloader::OnDownloadProgress(qint64, qint64) {
  StopTimer();
  m_TimerId = startTimer(m_TimeoutMs, Qt::CoarseTimer);
}

void QFileDownloader::timerEvent(QTimerEvent* event) {
  if (event->timerId() == m_TimerId && m_Reply) m_Reply->abort();
}

void QFileDownloader::replyFinished() {
  LogEntry(QStringLiteral("replyFinished"));
  QNetworkReply* reply = m_Reply;
  if (!reply) return;
  reply->deleteLater();
  m_Reply = nullptr;
  StopTimer();
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) {
    LogStep(QStringLiteral("replyFinished"), ": -  status_code is not valid");
    emit error(tr("Invalid http response: ") + reply->errorString());
  } else if (status.toInt() != 200) {
    LogStep(QStringLiteral("replyFinished"), ": -  status code isn't equal 200");
    emit error(tr("Invalid http response (%1)")
                   .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
  } else if (reply->error() != QNetworkReply::NoError) {
    LogStep(QStringLiteral("replyFinished"));
    emit error(reply->errorString());
  } else if (!m_TargetPath.isEmpty()) {
    SaveBody(reply->readAll());
  } else {
    LogStep(QStringLiteral("replyFinished"));
    emit finished(reply->readAll());
  }
}

void QFileDownloader::SaveBody(const QByteArray& body) {
  QSaveFile file(m_TargetPath);
  if (!file.open(QIODevice::WriteOnly)) {
    LogStep(QStringLiteral("replyFinished"));
    emit error(tr("Failed to open file \"%1\" for writing").arg(m_TargetPath));
    return;
  }
  if (file.write(body) != body.size() || !file.commit()) {
    file.cancelWriting();
    LogStep(QStringLiteral("replyFinished"));
    emit error(tr("Failed to write file \"%1\" to disk").arg(m_TargetPath));
    return;
  }
  LogStep(QStringLiteral("replyFinished"));
  emit finished();
}
