/*
 * Talks to the support service's API with basic authorization. UploadFile posts a file to the
 * uploads endpoint and reports its token, and CreateTicket posts a JSON request that may name that
 * token. Only one request runs at a time. Start records the reply in m_Reply with its endpoint and
 * arms a single-shot timer. TakeFinished or onTimeout clears the pending reply, and then the
 * matching success or error signal is emitted once. Failures found before sending are emitted
 * through the event loop, so a result always arrives after the call returns.
 */
#include "services/report/Zendesk.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QUrl>

#include <memory>

#include "app/MainThread.h"
#include "app/WriteLog.h"
#include "services/ServerConfig.h"

namespace {

const QString kUploads = QStringLiteral("uploads.json");
const QString kRequests = QStringLiteral("requests.json");
const QString kDisplayName = QStringLiteral("Zuno Wireless Webcam");
const QString kApiToken = QStringLiteral("Hq4TzP8mWc2VnR6yKd9sLb3XfJ7uGe1oAi5NwQ0t");
constexpr int kUploadTimeoutMs = 20000;
constexpr int kTicketTimeoutMs = 10000;

QByteArray Authorization() {
  // The account email, "/token:" and the API token are joined, encoded in local 8-bit and then
  // base64.
  return "Basic " + (services::SupportAccountEmail() + "/token:" + kApiToken).toLocal8Bit().toBase64();
}

// A body that is not a JSON object gives an empty object, so every lookup in it yields an empty
// string.
QJsonObject ReadObject(QNetworkReply* reply) { return QJsonDocument::fromJson(reply->readAll()).object(); }

QByteArray TicketBody(const QString& name, const QString& description, const QString& email,
                      const QString& uploadToken, const QString& version) {
  // The ticket text is the description, then a separator line with the app name, version, OS name
  // and CPU architecture.
  QJsonObject comment{{"body", QStringLiteral("%1\n-------------\n%2 version: %3\n OS: %4\n CPU arch: %5")
                                   .arg(description, kDisplayName, version, QSysInfo::prettyProductName(),
                                        QSysInfo::currentCpuArchitecture())}};
  if (!uploadToken.isEmpty()) comment.insert("uploads", uploadToken);
  QJsonObject request{{"subject", kDisplayName}, {"comment", comment}};
  // A requester is sent only when there is a name or an email, and each field only when non-empty.
  if (!name.isEmpty() || !email.isEmpty()) {
    QJsonObject requester;
    if (!name.isEmpty()) requester.insert("name", name);
    if (!email.isEmpty()) requester.insert("email", email);
    request.insert("requester", requester);
  }
  return QJsonDocument(QJsonObject{{"request", request}}).toJson(QJsonDocument::Indented);
}

}  // namespace

QZendesk::QZendesk(QObject* parent) : QZendesk(services::ServerOrigin(services::EServer::Support), parent) {}

QZendesk::QZendesk(const QUrl& origin, QObject* parent)
    : QObject(parent), m_Origin(origin), m_Network(this), m_Timeout(this) {
  m_Timeout.setSingleShot(true);
  m_Timeout.setTimerType(Qt::CoarseTimer);
  // m_Endpoint is read when the timer fires, so it names the request started last.
  connect(&m_Timeout, &QTimer::timeout, this, [this] { onTimeout(m_Endpoint); });
}

bool QZendesk::MakeRequest(const QString& endpoint, const QString& query, QNetworkRequest& request) {
  // The caller's file name goes in unchanged; the text is parsed leniently.
  const QUrl url(m_Origin.toString() + QStringLiteral("/api/v2/") + endpoint + query, QUrl::TolerantMode);
  // A URL that MaySendCredentials rejects never gets the Authorization header. The caller then
  // sees an error with empty text.
  if (!services::MaySendCredentials(url)) {
    WriteLog(QStringLiteral("QZendesk: credentials go to https only, not to %1").arg(url.toString()), 2);
    return false;
  }
  request = QNetworkRequest(url);
  request.setRawHeader("Authorization", Authorization());
  return true;
}

void QZendesk::FailLater(void (QZendesk::*signal)(QString), const QString& text) {
  // Queued, so the error arrives after UploadFile or CreateTicket has returned, just as a network
  // reply would.
  QMetaObject::invokeMethod(this, [this, signal, text] { emit(this->*signal)(text); }, Qt::QueuedConnection);
}

void QZendesk::Start(QNetworkReply* reply, const QString& endpoint, int timeoutMs, void (QZendesk::*finished)()) {
  m_Reply = reply;
  m_Endpoint = endpoint;
  m_Timeout.start(timeoutMs);
  connect(reply, &QNetworkReply::finished, this, finished);
}

void QZendesk::UploadFile(const QString& folder, const QString& fileName, const QString& uploadToken) {
  AssertMainThread();
  // While a request is pending, another call is dropped without any signal.
  if (m_Reply) return;
  QString query = QStringLiteral("?filename=") + fileName;
  if (!uploadToken.isEmpty()) query += QStringLiteral("&token=%1").arg(uploadToken);
  QNetworkRequest request;
  if (!MakeRequest(kUploads, query, request)) {
    FailLater(&QZendesk::ErrorUploadingFile, QString());
    return;
  }
  auto file = std::make_unique<QFile>(folder + fileName);
  if (!file->open(QIODevice::ReadOnly)) {
    const QString error = QStringLiteral("Couldn't open %1").arg(file->fileName());
    WriteLog(QStringLiteral("QZendesk: %1").arg(error), 2);
    FailLater(&QZendesk::ErrorUploadingFile, error);
    return;
  }
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/binary"));
  QNetworkReply* reply = m_Network.post(request, file.get());
  // From here the reply owns the file, which is deleted with it. The file stays open for the whole
  // post because the post reads it while sending.
  file.release()->setParent(reply);
  Start(reply, kUploads, kUploadTimeoutMs, &QZendesk::onUploadFinished);
}

void QZendesk::CreateTicket(const QString& name, const QString& description, const QString& email,
                            const QString& uploadToken, const QString& version) {
  AssertMainThread();
  if (m_Reply) return;
  QNetworkRequest request;
  if (!MakeRequest(kRequests, QString(), request)) {
    FailLater(&QZendesk::ErrorCreatingTicket, QString());
    return;
  }
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  Start(m_Network.post(request, TicketBody(name, description, email, uploadToken, version)), kRequests,
        kTicketTimeoutMs, &QZendesk::onTicketFinished);
}

QNetworkReply* QZendesk::TakeFinished() {
  auto* reply = qobject_cast<QNetworkReply*>(sender());
  if (!reply) return nullptr;
  reply->deleteLater();
  // A reply other than the pending one is still deleted but produces no signal.
  if (reply != m_Reply) return nullptr;
  m_Timeout.stop();
  m_Reply = nullptr;
  return reply;
}

void QZendesk::onUploadFinished() {
  QNetworkReply* reply = TakeFinished();
  if (!reply) return;
  QString error;
  QString token;
  if (reply->error() != QNetworkReply::NoError) {
    WriteLog(QStringLiteral("%1: error = %2 [%3]").arg("onUploadFinished").arg(reply->error()).arg(reply->errorString()),
             0);
    // On failure the text is the JSON "description" field. If that field is absent the text is
    // empty, which the caller shows as a network problem.
    error = ReadObject(reply).value("description").toString();
  } else {
    token = ReadObject(reply).value("upload").toObject().value("token").toString();
  }
  // A success response without upload.token also counts as an error, with empty text.
  if (!token.isEmpty())
    emit FileUploaded(token);
  else
    emit ErrorUploadingFile(error);
}

void QZendesk::onTicketFinished() {
  QNetworkReply* reply = TakeFinished();
  if (!reply) return;
  QString error = QStringLiteral("error");
  bool created = false;
  if (reply->error() != QNetworkReply::NoError) {
    WriteLog(QStringLiteral("%1: error = %2 [%3]").arg("onTicketFinished").arg(reply->error()).arg(reply->errorString()),
             0);
    error = ReadObject(reply).value("description").toString();
  } else {
    const QString status = ReadObject(reply).value("request").toObject().value("status").toString();
    // Only a status of "open" or "new" counts as created. Any other status, or none, emits
    // ErrorCreatingTicket with the text "error".
    created = status == QLatin1String("open") || status == QLatin1String("new");
  }
  if (created)
    emit TicketCreated();
  else
    emit ErrorCreatingTicket(error);
}

void QZendesk::onTimeout(QString endpoint) {
  if (!m_Reply) return;
  QNetworkReply* reply = m_Reply;
  m_Reply = nullptr;
  // Disconnecting before abort() keeps the reply's finished signal from reaching onUploadFinished
  // or onTicketFinished, so only the timeout error is emitted.
  reply->disconnect(this);
  reply->abort();
  reply->deleteLater();
  // The endpoint chooses the signal: kUploads gives ErrorUploadingFile, and anything else gives
  // ErrorCreatingTicket.
  if (endpoint == kUploads)
    emit ErrorUploadingFile(QStringLiteral("Unable To Reach Server"));
  else
    emit ErrorCreatingTicket(QStringLiteral("Unable To Reach Server"));
}
