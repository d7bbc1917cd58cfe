// The support-desk client against the HTTPS test server: its two requests byte
// for byte, how it reads the desk's answers, and its time-outs.
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

#include "services/report/Zendesk.h"
#include "tests/common/TestApp.h"
#include "tests/servers/TestServers.h"
#include "tests/services/ProgramEnvironment.h"

namespace {

using test_servers::CTestServers;
using test_servers::SAnswer;

const QString kUploadTarget = QStringLiteral("/api/v2/uploads.json?filename=logs.zip");
const QString kTicketTarget = QStringLiteral("/api/v2/requests.json");
// The Basic authorization header the client must send: "Basic " followed by the account string in
// base64.
const QByteArray kAuthorization =
    "Basic " + QByteArray("support@zuno-webcam.invalid/token:Hq4TzP8mWc2VnR6yKd9sLb3XfJ7uGe1oAi5NwQ0t").toBase64();

// Builds the ticket's comment body as it appears inside the JSON. Each \\n in the literal is a
// backslash followed by n, which matches JSON escaping. The OS and CPU come from QSysInfo so the
// text matches on any host, and 1.0.18 is the version the tests pass to CreateTicket.
QString Body(const QString& description) {
  return QStringLiteral("%1\\n-------------\\nZuno Wireless Webcam version: 1.0.18\\n OS: %2\\n CPU arch: %3")
      .arg(description, QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture());
}

class ZendeskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_common::TestApp();
    m_Servers.TrustCa();
    ASSERT_TRUE(m_Folder.isValid());
    QFile archive(m_Folder.filePath("logs.zip"));
    ASSERT_TRUE(archive.open(QIODevice::WriteOnly));
    archive.write(m_Archive);
    // Made here, after the environment is complete: its network starts threads.
    m_Desk = NewDesk();
    QObject::connect(m_Desk.get(), &QZendesk::FileUploaded, [this](const QString& t) { m_Signals << "FileUploaded " + t; });
    QObject::connect(m_Desk.get(), &QZendesk::ErrorUploadingFile,
                     [this](const QString& t) { m_Signals << "ErrorUploadingFile " + t; });
    QObject::connect(m_Desk.get(), &QZendesk::TicketCreated, [this] { m_Signals << "TicketCreated"; });
    QObject::connect(m_Desk.get(), &QZendesk::ErrorCreatingTicket,
                     [this](const QString& t) { m_Signals << "ErrorCreatingTicket " + t; });
  }

  // Virtual so the parameterised fixture can aim the client elsewhere. It is called from SetUp,
  // not from the constructor, so the derived override is the one that runs.
  virtual std::unique_ptr<QZendesk> NewDesk() { return std::make_unique<QZendesk>(); }

  // The one signal the request ended with.
  QString Outcome(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    EXPECT_TRUE(test_common::WaitFor([this] { return !m_Signals.isEmpty(); }, test_common::Events(), timeout));
    test_common::Drain(std::chrono::milliseconds(50));
    EXPECT_EQ(m_Signals.size(), 1) << m_Signals.join('|').toStdString();
    return m_Signals.isEmpty() ? QString() : m_Signals.takeFirst();
  }
  QString Upload() {
    m_Desk->UploadFile(m_Folder.path() + "/", "logs.zip", QString());
    return Outcome();
  }
  QString Ticket(const QString& name, const QString& email, const QString& token) {
    m_Desk->CreateTicket(name, "It stops.", email, token, "1.0.18");
    return Outcome();
  }

  CTestServers& m_Servers = services_test::ProgramServers("ZUNO_SUPPORT_URL");
  QTemporaryDir m_Folder;
  // The bytes include a NUL, CR LF and a boundary-like "--x", so any multipart wrapping or text
  // handling would change the body.
  static constexpr char kArchiveBytes[] = "PK\x03\x04 not multipart\0\r\n--x";
  // The explicit length keeps everything up to the literal's own final NUL. QByteArray(const
  // char*) would stop at the embedded NUL.
  const QByteArray m_Archive = QByteArray(kArchiveBytes, sizeof(kArchiveBytes) - 1);
  std::unique_ptr<QZendesk> m_Desk;
  QStringList m_Signals;
};

TEST_F(ZendeskTest, TheUploadPostsTheArchiveItselfWithTheAccountsCredentials) {
  m_Servers.Script(kUploadTarget, {SAnswer::Body(R"({"upload":{"token":"t0k3n"}})", 201)});
  EXPECT_EQ(Upload(), "FileUploaded t0k3n");
  const auto requests = m_Servers.Requests();
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].line, "POST " + kUploadTarget.toUtf8() + " HTTP/1.1");
  EXPECT_EQ(requests[0].Header("Authorization"), kAuthorization);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/binary");
  EXPECT_EQ(requests[0].body, m_Archive);
  EXPECT_TRUE(requests[0].https);
}

TEST_F(ZendeskTest, TheTicketCarriesTheUploadAndTheRequesterOnlyWhenGiven) {
  // The expected text uses four-space indentation, with keys in alphabetical order at each level.
  // The requester and uploads appear only when they are non-empty, as the bare form shows.
  const QString withAll = QStringLiteral(
                              "{\n"
                              "    \"request\": {\n"
                              "        \"comment\": {\n"
                              "            \"body\": \"%1\",\n"
                              "            \"uploads\": \"t0k3n\"\n"
                              "        },\n"
                              "        \"requester\": {\n"
                              "            \"email\": \"ann@example.org\",\n"
                              "            \"name\": \"Ann\"\n"
                              "        },\n"
                              "        \"subject\": \"Zuno Wireless Webcam\"\n"
                              "    }\n"
                              "}\n")
                              .arg(Body("It stops."));
  const QString bare = QStringLiteral(
                           "{\n"
                           "    \"request\": {\n"
                           "        \"comment\": {\n"
                           "            \"body\": \"%1\"\n"
                           "        },\n"
                           "        \"subject\": \"Zuno Wireless Webcam\"\n"
                           "    }\n"
                           "}\n")
                           .arg(Body("It stops."));
  m_Servers.Script(kTicketTarget, {SAnswer::Body(R"({"request":{"status":"new"}})", 201)});
  EXPECT_EQ(Ticket("Ann", "ann@example.org", "t0k3n"), "TicketCreated");
  // With an empty name, email and token, the body falls back to the bare form.
  EXPECT_EQ(Ticket("", "", ""), "TicketCreated");
  const auto requests = m_Servers.Requests();
  ASSERT_EQ(requests.size(), 2);
  for (const auto& request : requests) {
    EXPECT_EQ(request.line, "POST /api/v2/requests.json HTTP/1.1");
    EXPECT_EQ(request.Header("Authorization"), kAuthorization);
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
  }
  EXPECT_EQ(QString::fromUtf8(requests[0].body), withAll);
  EXPECT_EQ(QString::fromUtf8(requests[1].body), bare);
}

// An upload 201 without a token still fails, with empty text. A 422's description becomes the
// text, and a 503 answered with HTML gives empty text. A ticket 201 succeeds with status open, but
// pending or a body that is not JSON gives the text "error". A bare 401 gives empty text.
TEST_F(ZendeskTest, AnswersEndEachRequestWithOneSignal) {
  const struct {
    bool upload;
    SAnswer answer;
    QString outcome;
  } cases[] = {
      {true, SAnswer::Body(R"({"upload":{}})", 201), "ErrorUploadingFile "},
      {true, SAnswer::Body(R"({"error":"x","description":"Attachment too big"})", 422),
       "ErrorUploadingFile Attachment too big"},
      {true, SAnswer::Body("<html>busy</html>", 503), "ErrorUploadingFile "},
      {false, SAnswer::Body(R"({"request":{"status":"open"}})", 201), "TicketCreated"},
      {false, SAnswer::Body(R"({"request":{"status":"pending"}})", 201), "ErrorCreatingTicket error"},
      {false, SAnswer::Body("not json", 201), "ErrorCreatingTicket error"},
      {false, SAnswer::Body(R"({"description":"Requester invalid"})", 422), "ErrorCreatingTicket Requester invalid"},
      {false, SAnswer::Status(401), "ErrorCreatingTicket "},
  };
  for (const auto& c : cases) {
    // Each row scripts its own answer and sends exactly one request.
    m_Servers.Script(c.upload ? kUploadTarget : kTicketTarget, {c.answer});
    EXPECT_EQ(c.upload ? Upload() : Ticket("Ann", "ann@example.org", ""), c.outcome);
  }
}

TEST_F(ZendeskTest, AnArchiveThatCannotBeReadIsNotSent) {
  // An unreadable archive fails before any request, and the message includes the full path.
  m_Desk->UploadFile(m_Folder.path() + "/", "missing.zip", QString());
  EXPECT_EQ(Outcome(), "ErrorUploadingFile Couldn't open " + m_Folder.path() + "/missing.zip");
  EXPECT_TRUE(m_Servers.Requests().isEmpty());
}

// A desk elsewhere than the servers' HTTPS origin, given to the client: the
// environment, where the product finds it, may change only before the
// network's threads start.
struct SElsewhere {
  const char* name;
  // Builds the desk's base URL from the running servers, so a row can use their plain-http origin.
  QByteArray (*origin)(const CTestServers& servers);
  QString upload;
  QString ticket;
  int requests;  // that reached the servers
};

// Combines the plain fixture with a per-row origin, which NewDesk reads once the servers are up.
class ZendeskElsewhereTest : public ZendeskTest, public ::testing::WithParamInterface<SElsewhere> {
 protected:
  std::unique_ptr<QZendesk> NewDesk() override {
    return std::make_unique<QZendesk>(QUrl(QString::fromUtf8(GetParam().origin(m_Servers))));
  }
};

TEST_P(ZendeskElsewhereTest, BothRequestsEndAsTheDeskAllows) {
  m_Servers.Script(kUploadTarget, {SAnswer::Body(R"({"upload":{"token":"t0k3n"}})", 201)});
  m_Servers.Script(kTicketTarget, {SAnswer::Body(R"({"request":{"status":"open"}})", 201)});
  EXPECT_EQ(Upload(), GetParam().upload);
  EXPECT_EQ(Ticket("Ann", "ann@example.org", ""), GetParam().ticket);
  EXPECT_EQ(m_Servers.Requests().size(), GetParam().requests);
}

// Without the server both fail without text; credentials go over https, or
// over http to a loopback address only.
INSTANTIATE_TEST_SUITE_P(
    Desks, ZendeskElsewhereTest,
    ::testing::Values(
        SElsewhere{"ServerDown",
                   [](const CTestServers&) {
                     // Expected to reach nothing: this row counts 0 requests at the servers.
                     return QByteArray("https://127.0.0.1:") + QByteArray::number(CTestServers::ClosedPort());
                   },
                   "ErrorUploadingFile ", "ErrorCreatingTicket ", 0},
        SElsewhere{"PlainHttpElsewhere",
                   [](const CTestServers&) { return QByteArray("http://support.zuno-webcam.invalid"); },
                   "ErrorUploadingFile ", "ErrorCreatingTicket ", 0},
        SElsewhere{"PlainHttpToLoopback",
                   [](const CTestServers& servers) { return servers.Origin(false).toUtf8(); },
                   "FileUploaded t0k3n", "TicketCreated", 2}),
    [](const ::testing::TestParamInfo<SElsewhere>& info) { return std::string(info.param.name); });

TEST_F(ZendeskTest, AnUntrustedDeskIsANetworkFailure) {
  // Clearing the default CA list makes the servers' certificate untrusted. The failure comes back
  // as the same empty-text error as other network failures.
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setCaCertificates({});
  QSslConfiguration::setDefaultConfiguration(configuration);
  m_Servers.Script(kTicketTarget, {SAnswer::Body(R"({"request":{"status":"open"}})", 201)});
  EXPECT_EQ(Ticket("Ann", "ann@example.org", ""), "ErrorCreatingTicket ");
}

TEST_F(ZendeskTest, ASilentDeskIsUnreachableAfterEachRequestsOwnTimeOut) {
  m_Servers.Script(kUploadTarget, {SAnswer::Of(SAnswer::Silence)});
  m_Servers.Script(kTicketTarget, {SAnswer::Of(SAnswer::Silence)});
  // Both calls are made at once. The ticket made while the upload waits gives no signal of its
  // own, and the final count of 2 is the upload plus the later ticket, so that first ticket is
  // never sent.
  m_Desk->UploadFile(m_Folder.path() + "/", "logs.zip", QString());
  m_Desk->CreateTicket("Ann", "ignored while the upload is pending", "ann@example.org", "", "1.0.18");
  // 40 seconds leaves room beyond the client's own timeout for the upload.
  EXPECT_EQ(Outcome(std::chrono::seconds(40)), "ErrorUploadingFile Unable To Reach Server");
  EXPECT_EQ(Ticket("Ann", "ann@example.org", ""), "ErrorCreatingTicket Unable To Reach Server");
  EXPECT_EQ(m_Servers.Requests().size(), 2);
}

}  // namespace
