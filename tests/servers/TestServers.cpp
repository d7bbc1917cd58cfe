/*
 * Drives a Python helper process that runs the HTTP and HTTPS servers, talking to it with one
 * compact JSON object per line over its stdin and stdout. The constructor starts the process and
 * reads its first line to learn the two ports and the CA path. Script, Requests and Clear each
 * send one command through Command and block until a single reply line arrives. Answers are turned
 * into JSON by ToJson before sending, and recorded requests come back through FromJson. Bodies
 * travel as Base64 so that binary bytes survive the JSON text.
 */
#include "tests/servers/TestServers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace test_servers {
namespace {

// Bounds each wait on the child (start, first output, writes and replies), so a hung helper fails
// the test instead of blocking it for good.
constexpr int kWaitMs = 30000;

// Header pairs become two-element JSON arrays rather than an object, which keeps their order and
// any repeated names. Latin-1 maps each byte to one character, so raw header bytes round-trip.
QJsonArray Pairs(const QList<QPair<QByteArray, QByteArray>>& pairs) {
  QJsonArray array;
  for (const auto& pair : pairs)
    array.append(QJsonArray{QString::fromLatin1(pair.first), QString::fromLatin1(pair.second)});
  return array;
}

QJsonObject ToJson(const SAnswer& a) {
  // Indexed by EDelivery, so the order must match the enum's: Sized is 0 and gives "sized", and
  // Flood is 6 and gives "flood". A new enumerator needs a name at the same place here.
  static const char* const kDeliveries[] = {"sized", "chunked", "trickle", "stall", "cut", "silence", "flood"};
  QJsonObject o{{"status", a.status},
                {"headers", Pairs(a.headers)},
                {"body", QString::fromLatin1(a.body.toBase64())},
                {"delivery", kDeliveries[a.delivery]},
                {"chunk", a.chunk},
                {"interval", a.interval},
                {"after", a.after}};
  // Left out when empty, so the standard phrase for the status applies.
  if (!a.reason.isEmpty()) o.insert("reason", QString::fromLatin1(a.reason));
  return o;
}

// Missing fields come out empty, false or zero. A header entry with fewer than two elements gives
// empty strings for the absent parts, because QJsonArray::at out of range yields an undefined
// value.
SRequest FromJson(const QJsonObject& o) {
  SRequest r;
  r.line = o.value("line").toString().toLatin1();
  for (const QJsonValue& h : o.value("headers").toArray())
    r.headers.append({h.toArray().at(0).toString().toLatin1(), h.toArray().at(1).toString().toLatin1()});
  r.body = QByteArray::fromBase64(o.value("body").toString().toLatin1());
  r.https = o.value("https").toBool();
  // JSON numbers arrive as doubles, so the count is cast back to an integer.
  r.sent = static_cast<qint64>(o.value("sent").toDouble());
  return r;
}

}  // namespace

SAnswer SAnswer::Body(QByteArray body, int status) {
  SAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

// An empty body with the given status. For example, Status(404) gives 404, no body and Sized
// delivery.
SAnswer SAnswer::Status(int status) { return Body({}, status); }

SAnswer SAnswer::Of(EDelivery delivery, QByteArray body) {
  SAnswer a = Body(std::move(body));
  a.delivery = delivery;
  return a;
}

// Linear scan in received order, so with a repeated header the first occurrence wins.
QByteArray SRequest::Header(const QByteArray& name) const {
  for (const auto& h : headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
  return {};
}

CTestServers::CTestServers() {
  // The helper's stderr goes to the test's own stderr, so its messages show in the test output
  // while stdout stays free for the protocol.
  m_Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  m_Process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(ZUNO_TEST_SERVERS_SCRIPT)});
  // On this early return both ports stay 0, so Origin and Url then name port 0.
  if (!m_Process.waitForStarted(kWaitMs) || !m_Process.waitForReadyRead(kWaitMs)) {
    ADD_FAILURE() << "the test servers did not start";
    return;
  }
  // Empty loop: it waits until a whole line is buffered, since the ready line may arrive in
  // several pieces.
  while (!m_Process.canReadLine() && m_Process.waitForReadyRead(kWaitMs)) {
  }
  const QJsonObject ready = QJsonDocument::fromJson(m_Process.readLine()).object();
  m_HttpPort = static_cast<quint16>(ready.value("http").toInt());
  m_HttpsPort = static_cast<quint16>(ready.value("https").toInt());
  m_CaPath = ready.value("ca").toString();
  // A zero port means the ready line was missing or lacked that field.
  if (!m_HttpPort || !m_HttpsPort) ADD_FAILURE() << "the test servers did not report their ports";
}

CTestServers::~CTestServers() {
  // Closing stdin first gives the helper end of input it can exit on. It is killed only when it
  // has not finished within the wait, and the last wait reaps it.
  m_Process.closeWriteChannel();
  if (!m_Process.waitForFinished(kWaitMs)) m_Process.kill();
  m_Process.waitForFinished();
}

QString CTestServers::Origin(bool https) const {
  return QStringLiteral("%1://127.0.0.1:%2")
      .arg(https ? QStringLiteral("https") : QStringLiteral("http"))
      .arg(https ? m_HttpsPort : m_HttpPort);
}

QUrl CTestServers::Url(const QString& path, bool https) const { return QUrl(Origin(https) + path); }

// A command is one line of JSON and its reply is the next whole line, which is why callers send
// compact JSON. With no reply within the wait, this fails the test and returns an empty array,
// which callers then parse into an empty object.
QByteArray CTestServers::Command(const QByteArray& json) {
  m_Process.write(json + '\n');
  m_Process.waitForBytesWritten(kWaitMs);
  while (!m_Process.canReadLine())
    if (!m_Process.waitForReadyRead(kWaitMs)) {
      ADD_FAILURE() << "the test servers did not answer " << json.toStdString();
      return {};
    }
  return m_Process.readLine();
}

void CTestServers::Script(const QString& target, const QList<SAnswer>& answers) {
  QJsonArray list;
  for (const SAnswer& a : answers) list.append(ToJson(a));
  // The reply line is read and dropped; only a missing reply is reported, inside Command.
  Command(QJsonDocument(QJsonObject{{"cmd", "script"}, {"path", target}, {"answers", list}})
              .toJson(QJsonDocument::Compact));
}

QList<SRequest> CTestServers::Requests() {
  QList<SRequest> requests;
  // An empty or unparsable reply gives an empty object and so an empty list.
  const QJsonObject reply = QJsonDocument::fromJson(Command(R"({"cmd":"requests"})")).object();
  for (const QJsonValue& r : reply.value("requests").toArray()) requests.append(FromJson(r.toObject()));
  return requests;
}

void CTestServers::Clear() { Command(R"({"cmd":"clear"})"); }

QList<QSslCertificate> CTestServers::Ca() const { return QSslCertificate::fromPath(m_CaPath); }

// Changes the process-wide default, so every later connection that uses the default configuration
// trusts this CA, not only connections to these servers. The CA is appended each call, so two
// calls add it twice.
void CTestServers::TrustCa() const {
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  QList<QSslCertificate> cas = config.caCertificates();
  cas.append(Ca());
  config.setCaCertificates(cas);
  QSslConfiguration::setDefaultConfiguration(config);
}

// Listening without a port lets the system pick a free one. The probe's destructor closes it on
// return, so the number names a port with no listener.
quint16 CTestServers::ClosedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost);
  return probe.serverPort();  // free again once the probe closes
}

}  // namespace test_servers
