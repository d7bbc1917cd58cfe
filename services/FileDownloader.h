#pragma once
// Fetches one URL by HTTP GET with an inactivity time-out and delivers the
// body in memory or into a file. One request at a time. Main thread only.
// A body over its bound fails the request: more than its announced
// Content-Length, or over 1 MiB in memory (a manifest) or 4 GiB into a file
// (an installer, written as it arrives).
#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

class QNetworkReply;
class QSaveFile;

class QFileDownloader : public QObject {
  Q_OBJECT

 public:
  explicit QFileDownloader(QObject* parent);
  ~QFileDownloader() override;

  // An empty target path delivers the body by finished(QByteArray). While a
  // request is in flight another one is refused (logged, false).
  bool start(const QUrl& url, const QString& targetPath, int timeoutMs);
  void Abort();
  bool IsBusy() const { return m_Reply != nullptr; }

 signals:
  void error(QString text);
  void finished();
  void finished(QByteArray body);
  void downloadProgress(qint64 received, qint64 total);

 public slots:
  void replyFinished();
  void OnDownloadProgress(qint64 received, qint64 total);
  void OnReadyRead();

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  void StopTimer();
  // Ends the request in flight as failed with `text`, dropping the temporary.
  void Fail(const QString& text);
  void EmitError(const QString& text);
  // Moves what has arrived of a 200 body into memory or into the target's
  // temporary, opened on first use; an error page's bytes are dropped.
  // Returns the failure's text, empty when none.
  QString TakeArrived(QNetworkReply* reply);
  // The rest of the body, then the temporary replaces the target: a failure
  // leaves no cut file and an older file of that name as it was.
  void SaveBody(QNetworkReply* reply);

  QNetworkAccessManager m_Manager;
  QNetworkReply* m_Reply = nullptr;
  QString m_TargetPath;
  std::unique_ptr<QSaveFile> m_File;  // the target's temporary while its body arrives
  QByteArray m_Body;                  // the body so far, without a target
  qint64 m_Taken = 0;                 // body bytes moved out of the reply
  QString m_Failure;                  // why this downloader ended the request itself
  int m_TimerId = 0;
  int m_TimeoutMs = 0;
};
