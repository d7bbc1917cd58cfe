#pragma once
// Fetches one URL by HTTP GET with an inactivity time-out and delivers the
// body in memory or into a file. One request at a time. Main thread only.
#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkReply;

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

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  void StopTimer();
  // The whole body into the target through a temporary that replaces the
  // target only when all of it is on disk: a failure leaves no cut file and
  // an older file of that name as it was.
  void SaveBody(const QByteArray& body);

  QNetworkAccessManager m_Manager;
  QNetworkReply* m_Reply = nullptr;
  QString m_TargetPath;
  int m_TimerId = 0;
  int m_TimeoutMs = 0;
};
