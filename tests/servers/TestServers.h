#pragma once
// The HTTP and HTTPS test servers (test_servers.py) for GoogleTest: one pair
// of servers on 127.0.0.1 per object, answers scripted per target, every
// request recorded raw. Main thread only; the calls wait for the servers'
// reply, never for the network.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include "tests/common/ChildProcess.h"

namespace test_servers {

// One scripted answer; the defaults give 200 with the whole body.
struct SAnswer {
  enum EDelivery { Sized, Chunked, Trickle, Stall, Cut, Silence, Flood };

  int status = 200;
  QByteArray reason;  // empty: the standard phrase
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  EDelivery delivery = Sized;
  int chunk = 0;          // bytes per piece; 0: Chunked 1024, Trickle 1
  double interval = 0;    // Chunked, Trickle: seconds between pieces; Flood: of silence before it closes
  qint64 after = 0;       // Stall, Cut: body bytes sent first; Flood: at most

  static SAnswer Body(QByteArray body, int status = 200);
  static SAnswer Status(int status);
  static SAnswer Of(EDelivery delivery, QByteArray body = {});
};

// One request as it came: request line, headers in order, body.
struct SRequest {
  QByteArray line;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  bool https = false;
  qint64 sent = 0;  // body bytes a Flood sent so far

  // The first header of that name (case-insensitive); empty when none.
  QByteArray Header(const QByteArray& name) const;
};

class CTestServers {
 public:
  // Starts the servers and waits until they listen; a failure fails the test
  // and leaves ports 0.
  CTestServers();
  ~CTestServers();
  CTestServers(const CTestServers&) = delete;
  CTestServers& operator=(const CTestServers&) = delete;

  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>", then the path.
  QUrl Url(const QString& path, bool https = true) const;
  QString Origin(bool https = true) const;

  // Answers for the target (path and query, or the path alone): each request
  // takes the next one, the last one stays.
  void Script(const QString& target, const QList<SAnswer>& answers);
  QList<SRequest> Requests();
  void Clear();

  // The test CA, also added to the default TLS configuration by TrustCa().
  QList<QSslCertificate> Ca() const;
  void TrustCa() const;

  // A loopback port on which nothing listens ("server down").
  static quint16 ClosedPort();

 private:
  QByteArray Command(const QByteArray& json);

  test_common::CChildProcess m_Process;
  quint16 m_HttpPort = 0;
  quint16 m_HttpsPort = 0;
  QString m_CaPath;
};

}  // namespace test_servers
