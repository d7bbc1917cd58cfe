// The test servers' own checks: scripted answers arrive as scripted over both
// schemes, and requests come back raw.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

#include "tests/common/TestApp.h"
#include "tests/servers/TestServers.h"

namespace {

using test_servers::CTestServers;
using test_servers::SAnswer;

// What one fetch ended with: the HTTP status (0 when none came), the Qt error, and whatever body
// was read.
struct SResult {
  int status = 0;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  QByteArray body;
};

// A null post array means GET; any non-null one, even an empty one, means POST. The Content-Type
// header goes out either way, which RequestsAreRecordedRaw checks.
SResult Fetch(const QUrl& url, const QByteArray& post = {}) {
  test_common::TestApp();
  QNetworkAccessManager manager;
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, "application/binary");
  QNetworkReply* reply = post.isNull() ? manager.get(request) : manager.post(request, post);
  // Events run until the reply finishes, for at most 30 s; the reply is read even if that wait
  // failed.
  EXPECT_TRUE(test_common::WaitFor([&] { return reply->isFinished(); }, test_common::Events(),
                                   std::chrono::seconds(30)));
  SResult result{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error(),
                 reply->readAll()};
  // The manager is a local, so the reply is freed here, before the manager goes out of scope.
  delete reply;
  return result;
}

class TestServersTest : public ::testing::Test {
 protected:
  // Trusts this object's test CA so that HTTPS fetches pass verification; the untrusted case below
  // uses no fixture and so skips this.
  void SetUp() override { m_Servers.TrustCa(); }
  CTestServers m_Servers;
};

TEST_F(TestServersTest, DeliveriesArriveAsScripted) {
  const QByteArray body(3000, 'x');
  struct SCase {
    SAnswer answer;
    int status;
    QByteArray body;
    bool fails;
  };
  SAnswer chunked = SAnswer::Of(SAnswer::Chunked, body);
  chunked.chunk = 700;
  SAnswer cut = SAnswer::Of(SAnswer::Cut, body);
  cut.after = 100;
  // The 404 and the cut both count as failing, so only their status is checked. A 404 sets a Qt
  // error yet keeps its status, and Cut sends 100 body bytes under a 200 and then closes.
  const SCase cases[] = {{SAnswer::Body(body), 200, body, false},
                         {chunked, 200, body, false},
                         {SAnswer::Status(404), 404, {}, true},
                         {cut, 200, {}, true}};
  // Each case runs over HTTPS and then HTTP; each Script call replaces the target's previous
  // answers.
  for (bool https : {true, false}) {
    for (const SCase& c : cases) {
      m_Servers.Script("/file.bin", {c.answer});
      const SResult result = Fetch(m_Servers.Url("/file.bin", https));
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(result.error != QNetworkReply::NoError, c.fails) << result.error;
      if (!c.fails) {
        EXPECT_EQ(result.body, c.body);
      }
    }
  }
}

TEST_F(TestServersTest, AnswersAreTakenInTurnAndTheLastStays) {
  m_Servers.Script("/m", {SAnswer::Body("one"), SAnswer::Body("two")});
  EXPECT_EQ(Fetch(m_Servers.Url("/m")).body, "one");
  EXPECT_EQ(Fetch(m_Servers.Url("/m")).body, "two");
  // Only "/m" was scripted, yet "/m?x=1" gets the kept last answer, and an unscripted path gets
  // 404.
  EXPECT_EQ(Fetch(m_Servers.Url("/m?x=1")).body, "two");
  EXPECT_EQ(Fetch(m_Servers.Url("/unscripted")).status, 404);
}

TEST_F(TestServersTest, RequestsAreRecordedRaw) {
  m_Servers.Script("/api/up.json?name=a", {SAnswer::Body("{}", 201)});
  // The body holds a NUL byte, so the check shows binary bodies are recorded unaltered.
  EXPECT_EQ(Fetch(m_Servers.Url("/api/up.json?name=a"), QByteArray("a\0b", 3)).status, 201);
  const auto requests = m_Servers.Requests();
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].line, "POST /api/up.json?name=a HTTP/1.1");
  EXPECT_EQ(requests[0].Header("content-type"), "application/binary");
  EXPECT_EQ(requests[0].headers.first().first, "Host");
  EXPECT_EQ(requests[0].body, QByteArray("a\0b", 3));
  EXPECT_TRUE(requests[0].https);
  m_Servers.Clear();
  EXPECT_TRUE(m_Servers.Requests().isEmpty());
}

// No fixture and no TrustCa, so the client does not know the servers' certificate.
TEST(TestServersTrust, AnUntrustedCertificateFails) {
  CTestServers servers;
  servers.Script("/m", {SAnswer::Body("one")});
  EXPECT_EQ(Fetch(servers.Url("/m")).error, QNetworkReply::SslHandshakeFailedError);
}

}  // namespace
