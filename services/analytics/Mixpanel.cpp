/*
 * Sends usage events to the analytics service's /track endpoint as form-encoded POSTs. The
 * constructor's open event and the session start and stop calls all go through SendEvent.
 * SendEvent builds the body with BuildEventBody and connects the reply to two slots. onEventSent
 * reads the response and emits EventPosted or ErrorSendingEvent, while onNetworkError only logs.
 * The machine is identified by DistinctId's keyed hash rather than its raw id.
 */
#include "services/analytics/Mixpanel.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QUrl>

#include <limits>

#include "app/MainThread.h"
#include "app/WriteLog.h"
#include "cameraman/CameramanProtocol.h"
#include "services/ServerConfig.h"

namespace {

const QString kToken = QStringLiteral("5d08e3b1c7a94f26b0e1d9c4a73f2e68");
const QString kVersion = QStringLiteral("1.0.18");
const QString kDisplayName = QStringLiteral("Zuno Wireless Webcam");
constexpr qint64 kOpenSourceType = 5;
constexpr qint64 kNoDuration = -1;
constexpr qint64 kPolyloom = 3;
constexpr int kTransferTimeoutMs = 20000;
// The machine id must not leave the machine: only a hash keyed to this use goes out.
const QByteArray kDistinctIdKey = QByteArrayLiteral("com.zuno.wireless.webcam analytics distinct_id");

// Only values in uint32 range are converted. Anything negative or larger is mapped to the uint32
// maximum instead of wrapping, so -1 looks up 4294967295, not a small type number.
QString SourceTypeName(qint64 type) {
  const bool fits = type >= 0 && type <= std::numeric_limits<uint32_t>::max();
  return cameraman::GetCameraTypeName(fits ? static_cast<uint32_t>(type) : std::numeric_limits<uint32_t>::max());
}

}  // namespace

// m_Network is parented to this object. The open event goes out as soon as the object is built,
// with no firmware, serial, OS or duration.
QMixpanel::QMixpanel() : m_Network(this) {
  WriteLog(QStringLiteral("Send event open"), 0);
  SendEvent(QStringLiteral("zww_open"), QString(), QString(), kOpenSourceType, QString(), kNoDuration);
}

void QMixpanel::SendSessionStarted(const QString& firmware, const QString& serial, qint64 sourceType,
                                   const QString& sourceOs) {
  SendEvent(QStringLiteral("zww_session_started"), firmware, serial, sourceType, sourceOs, kNoDuration);
}

void QMixpanel::SendSessionStopped(qint64 duration, const QString& firmware, const QString& serial,
                                   qint64 sourceType, const QString& sourceOs) {
  SendEvent(QStringLiteral("zww_session_stopped"), firmware, serial, sourceType, sourceOs, duration);
}

QString QMixpanel::DistinctId() {
  QByteArray id = QSysInfo::machineUniqueId();
  // Everything from the first NUL byte on is dropped, so an id padded with NULs hashes the same as
  // the bare id.
  const int end = id.indexOf('\0');
  if (end >= 0) id.truncate(end);
  if (id.isEmpty()) return {};
  // HMAC-SHA256 of the id under kDistinctIdKey gives 64 hex digits, of which the first 32 are
  // kept. The same machine always yields the same value, and the raw id never appears in the body.
  return QString::fromLatin1(
      QMessageAuthenticationCode::hash(id, kDistinctIdKey, QCryptographicHash::Sha256).toHex().left(32));
}

QByteArray QMixpanel::BuildEventBody(const QString& event, const QString& firmware, const QString& serial,
                                     qint64 sourceType, const QString& sourceOs, qint64 duration) {
  QJsonObject properties{{"token", kToken},
                         {"os", QSysInfo::productType()},
                         {"os_version", QSysInfo::productVersion()},
                         {"pretty_os", QSysInfo::prettyProductName()},
                         {"version", kVersion},
                         {"arch", QSysInfo::currentCpuArchitecture()},
                         {"app_variant", kDisplayName}};
  const QString distinctId = DistinctId();
  if (!distinctId.isEmpty()) properties.insert("distinct_id", distinctId);
  // A source type name is added only when firmware is given, so the open event, which passes none,
  // carries no source_type.
  if (!firmware.isEmpty()) properties.insert("source_type", SourceTypeName(sourceType));
  // A kPolyloom source sends its firmware as polyloom_version and always sends polyloom_os, even
  // when empty. Other sources send camera firmware and serial, each only when non-empty.
  if (sourceType == kPolyloom) {
    if (!firmware.isEmpty()) properties.insert("polyloom_version", firmware);
    properties.insert("polyloom_os", sourceOs);
  } else {
    if (!firmware.isEmpty()) properties.insert("camera_firmware_version", firmware);
    if (!serial.isEmpty()) properties.insert("camera_serial_number", serial);
  }
  // Duration is sent as a string and only on the stop event. kNoDuration (-1) and any other
  // negative value leave it out.
  if (event == QLatin1String("zww_session_stopped") && duration >= 0)
    properties.insert("duration", QString::number(duration));
  const QJsonObject object{{"event", event}, {"properties", properties}};
  // The indented JSON follows "data=" as it is, without URL-encoding.
  return "data=" + QJsonDocument(object).toJson(QJsonDocument::Indented) + ",ip=1";
}

void QMixpanel::SendEvent(const QString& event, const QString& firmware, const QString& serial, qint64 sourceType,
                          const QString& sourceOs, qint64 duration) {
  AssertMainThread();
  QUrl url = services::ServerUrl(services::EServer::Analytics, QStringLiteral("/track"));
  // A URL fragment is not part of the HTTP request, so this marker stays on the client side.
  url.setFragment(QStringLiteral("live-event"));
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
  request.setRawHeader("Accept", "text/plain");
  // If the service sends nothing for 20 s, the transfer ends with an error, which reaches both
  // connected slots.
  request.setTransferTimeout(kTransferTimeoutMs);
  QNetworkReply* reply =
      m_Network.post(request, BuildEventBody(event, firmware, serial, sourceType, sourceOs, duration));
  connect(reply, &QNetworkReply::errorOccurred, this, &QMixpanel::onNetworkError);
  // finished() is emitted after errorOccurred on failure too, so onEventSent sees every reply.
  connect(reply, &QNetworkReply::finished, this, &QMixpanel::onEventSent);
}

void QMixpanel::onEventSent() {
  auto* reply = qobject_cast<QNetworkReply*>(sender());
  if (!reply) return;
  // This text is kept when the request succeeded but the body did not start with '1'.
  QString error = QStringLiteral("Invalid data sent!");
  bool posted = false;
  const QByteArray body = reply->readAll();
  if (reply->error() != QNetworkReply::NoError)
    error = QJsonDocument::fromJson(body).object().value("error").toString();
  else
    posted = body.startsWith('1');
  reply->deleteLater();
  if (posted) {
    emit EventPosted();
    return;
  }
  emit ErrorSendingEvent(error);
  WriteLog(QStringLiteral("%1 %2").arg("onEventSent", error), 0);
}

// Only logs. Callers hear about the failure from onEventSent, which also runs for this reply.
void QMixpanel::onNetworkError(QNetworkReply::NetworkError) {
  auto* reply = qobject_cast<QNetworkReply*>(sender());
  if (!reply) return;
  WriteLog(QStringLiteral("%1 %2").arg("onNetworkError", reply->errorString()), 0);
  reply->deleteLater();
}
