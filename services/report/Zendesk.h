#pragma once
// The support desk's client: uploads a file for an upload token and creates
// tickets, one request at a time; each request ends with exactly one of the
// four signals. Basic credentials go out over https only, or to loopback.
// Main thread only.
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class QNetworkReply;
class QNetworkRequest;

class QZendesk : public QObject {
  Q_OBJECT
 public:
  // The desk at the support server's origin (ServerConfig.h), or at `origin`.
  explicit QZendesk(QObject* parent = nullptr);
  explicit QZendesk(const QUrl& origin, QObject* parent = nullptr);

  // Nothing while a request is pending.
  void UploadFile(const QString& folder, const QString& fileName, const QString& uploadToken);
  void CreateTicket(const QString& name, const QString& description, const QString& email,
                    const QString& uploadToken, const QString& version);

 signals:
  void FileUploaded(QString token);
  void ErrorUploadingFile(QString text);
  void TicketCreated();
  void ErrorCreatingTicket(QString text);

 private slots:
  void onUploadFinished();
  void onTicketFinished();
  void onTimeout(QString endpoint);

 private:
  // The request for the endpoint, or none (and the failure reported) when the
  // desk's address may not carry the credentials.
  bool MakeRequest(const QString& endpoint, const QString& query, QNetworkRequest& request);
  // A request that cannot go out still ends with its signal, from the event loop.
  void FailLater(void (QZendesk::*signal)(QString), const QString& text);
  void Start(QNetworkReply* reply, const QString& endpoint, int timeoutMs, void (QZendesk::*finished)());
  // The reply that finished, when it is the pending one; it is forgotten.
  QNetworkReply* TakeFinished();

  const QUrl m_Origin;
  QNetworkAccessManager m_Network;
  QPointer<QNetworkReply> m_Reply;
  QTimer m_Timeout;
  QString m_Endpoint;
};
