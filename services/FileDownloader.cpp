/*
 * Downloads one URL at a time into memory or into a file through QSaveFile. A set m_Reply marks a
 * request in flight. While it runs, readyRead moves bytes out under a size cap, and each progress
 * signal restarts an inactivity timer. When the timer fires or a failure is recorded, the reply is
 * aborted. Every reply ends in replyFinished, which picks one error or success outcome and clears
 * m_Reply.
 */
#include "services/FileDownloader.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimerEvent>
#include <utility>

#include "app/MainThread.h"
#include "app/WriteLog.h"
#include "services/ThreadId.h"

namespace {

// Bodies are capped at 1 MiB in memory and 4 GiB when written to a file.
constexpr qint64 kMaxMemoryBody = qint64(1) << 20;
constexpr qint64 kMaxFileBody = qint64(4) << 30;
// What a reply may hold before its bytes are taken: unbounded, the network
// layer gathers all that a fast server sends before it tells of any.
constexpr qint64 kReadBuffer = qint64(1) << 20;

void LogStep(const QString& method, const char* what = ": -") {
  WriteLog(QStringLiteral("[QFileDownloader::%1]").arg(method) + QLatin1String(what), 0);
}

void LogEntry(const QString& method) {
  WriteLog(QStringLiteral("[QFileDownloader::%1]: +, thr=%2").arg(method, CurrentThreadIdHex()), 0);
}

QString WriteFailure(const QString& path) {
  return QFileDownloader::tr("Failed to write file \"%1\" to disk").arg(path);
}

// The most body bytes a reply may bring.
qint64 BodyLimit(QNetworkReply* reply, bool toFile) {
  // An announced length lowers the cap: with a Content-Length of 500, a body that grows past 500
  // bytes fails. A missing or negative length leaves the cap unchanged.
  const qint64 cap = toFile ? kMaxFileBody : kMaxMemoryBody;
  bool announced = false;
  const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&announced);
  return announced && length >= 0 ? qMin(length, cap) : cap;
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
  m_File.reset();
  m_Body.clear();
  m_Taken = 0;
  m_Failure.clear();
  m_Reply = m_Manager.get(QNetworkRequest(url));
  // Bounding the buffer makes readyRead arrive in chunks, so the size check runs before an
  // oversized body is all held.
  m_Reply->setReadBufferSize(kReadBuffer);
  connect(m_Reply, SIGNAL(readyRead()), this, SLOT(OnReadyRead()));
  connect(m_Reply, SIGNAL(downloadProgress(qint64, qint64)), this, SLOT(OnDownloadProgress(qint64, qint64)));
  connect(m_Reply, SIGNAL(downloadProgress(qint64, qint64)), this, SIGNAL(downloadProgress(qint64, qint64)));
  // The timer measures inactivity, not total time: OnDownloadProgress restarts it on every bit of
  // progress.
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
  // A reply ended from its own readyRead still tells its progress after it.
  if (!m_Reply) return;
  StopTimer();
  m_TimerId = startTimer(m_TimeoutMs, Qt::CoarseTimer);
}

void QFileDownloader::OnReadyRead() {
  QNetworkReply* reply = m_Reply;
  if (!reply) return;
  const qint64 limit = BodyLimit(reply, !m_TargetPath.isEmpty());
  // The limit is checked against bytes already taken plus bytes waiting, before anything is read.
  if (m_Taken + reply->bytesAvailable() > limit) {
    Fail(tr("Response larger than %1 bytes").arg(limit));
    return;
  }
  const QString failure = TakeArrived(reply);
  if (!failure.isEmpty()) Fail(failure);
}

void QFileDownloader::Fail(const QString& text) {
  m_Failure = text;
  m_File.reset();
  // The failure text is only reported when the status was 200; otherwise replyFinished reports the
  // status instead.
  m_Reply->abort();  // ends through replyFinished
}

QString QFileDownloader::TakeArrived(QNetworkReply* reply) {
  const QByteArray data = reply->readAll();
  m_Taken += data.size();
  // Bodies of non-200 replies are read and counted toward the limit, then thrown away.
  if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) return {};
  if (m_TargetPath.isEmpty()) {
    m_Body += data;
    return {};
  }
  if (!m_File) {
    // The save file is opened at the first read of a 200 reply, even one with no bytes, so
    // SaveBody always has a file to commit.
    m_File = std::make_unique<QSaveFile>(m_TargetPath);
    if (!m_File->open(QIODevice::WriteOnly)) return tr("Failed to open file \"%1\" for writing").arg(m_TargetPath);
  }
  return m_File->write(data) == data.size() ? QString() : WriteFailure(m_TargetPath);
}

void QFileDownloader::timerEvent(QTimerEvent* event) {
  // Other timers on this object are ignored, and a timer left over after the reply has ended does
  // nothing.
  if (event->timerId() == m_TimerId && m_Reply) m_Reply->abort();
}

void QFileDownloader::replyFinished() {
  LogEntry(QStringLiteral("replyFinished"));
  QNetworkReply* reply = m_Reply;
  if (!reply) return;
  // deleteLater is used because this runs from the reply's own signal; clearing m_Reply first
  // makes late signals from it return early.
  reply->deleteLater();
  m_Reply = nullptr;
  StopTimer();
  // The checks run in order: no HTTP status, then a status other than 200, then a recorded
  // failure, then a network error, and only then success.
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) {
    LogStep(QStringLiteral("replyFinished"), ": -  status_code is not valid");
    EmitError(tr("Invalid http response: ") + reply->errorString());
  } else if (status.toInt() != 200) {
    LogStep(QStringLiteral("replyFinished"), ": -  status code isn't equal 200");
    EmitError(tr("Invalid http response (%1)")
                  .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
  } else if (!m_Failure.isEmpty()) {
    LogStep(QStringLiteral("replyFinished"));
    EmitError(m_Failure);
  } else if (reply->error() != QNetworkReply::NoError) {
    LogStep(QStringLiteral("replyFinished"));
    EmitError(reply->errorString());
  } else if (!m_TargetPath.isEmpty()) {
    SaveBody(reply);
  } else {
    TakeArrived(reply);  // into memory: nothing to fail
    LogStep(QStringLiteral("replyFinished"));
    // std::exchange hands the body out and leaves m_Body empty for the next request.
    emit finished(std::exchange(m_Body, QByteArray()));
  }
}

void QFileDownloader::EmitError(const QString& text) {
  m_File.reset();  // a failed body leaves no temporary
  m_Body.clear();
  emit error(text);
}

void QFileDownloader::SaveBody(QNetworkReply* reply) {
  // The bytes left after the last readyRead are written first, and commit then replaces the target
  // file only if every write succeeded.
  QString failure = TakeArrived(reply);
  if (failure.isEmpty() && !m_File->commit()) failure = WriteFailure(m_TargetPath);
  LogStep(QStringLiteral("replyFinished"));
  if (!failure.isEmpty()) {
    EmitError(failure);
    return;
  }
  m_File.reset();
  emit finished();
}
