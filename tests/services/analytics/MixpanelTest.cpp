// Analytics events against the HTTPS test server: the body byte for byte, the
// members each event carries, and how the service's answers are read.
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>
#include <gtest/gtest.h>

#include <memory>

#include "services/analytics/Mixpanel.h"
#include "tests/common/TestApp.h"
#include "tests/servers/TestServers.h"
#include "tests/services/ProgramEnvironment.h"

namespace {

using test_servers::CTestServers;
using test_servers::SAnswer;

// The event's properties, from a posted body.
QJsonObject Properties(const QByteArray& body) {
  // A body is "data=", then JSON, then ",ip=1". mid(5, size - 10) removes five bytes from each
  // end, so a 100-byte body gives bytes 5 through 94.
  EXPECT_TRUE(body.startsWith("data=") && body.endsWith(",ip=1")) << body.constData();
  return QJsonDocument::fromJson(body.mid(5, body.size() - 10)).object().value("properties").toObject();
}

QStringList Members(const QJsonObject& object) {
  QStringList keys = object.keys();
  keys.sort();
  return keys;
}

// These are the members every event's properties carry. distinct_id is expected only when
// DistinctId() is non-empty.
QStringList Common() {
  QStringList members{"token", "os", "os_version", "pretty_os", "version", "arch", "app_variant"};
  if (!QMixpanel::DistinctId().isEmpty()) members << "distinct_id";
  members.sort();
  return members;
}

class MixpanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_common::TestApp();
    m_Servers.TrustCa();
    // By default each post to /track is answered with "1", the body TheServiceAnswerDecides shows
    // to be the only success.
    m_Servers.Script("/track", {SAnswer::Body("1")});
  }

  // A client whose open event has been answered; its outcomes are recorded.
  std::unique_ptr<QMixpanel> Client() {
    auto client = std::make_unique<QMixpanel>();
    QObject::connect(client.get(), &QMixpanel::EventPosted, [this] { m_Outcomes << "EventPosted"; });
    QObject::connect(client.get(), &QMixpanel::ErrorSendingEvent,
                     [this](const QString& text) { m_Outcomes << "ErrorSendingEvent " + text; });
    return client;
  }
  // Outcome waits for the first recorded outcome, then removes and returns it. On a timeout it
  // records a failure and returns an empty string.
  QString Outcome(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    EXPECT_TRUE(test_common::WaitFor([this] { return !m_Outcomes.isEmpty(); }, test_common::Events(), timeout));
    return m_Outcomes.isEmpty() ? QString() : m_Outcomes.takeFirst();
  }

  // The servers are the ones services_test::ProgramServers returns for that name; the fixture
  // refers to them and does not own them.
  CTestServers& m_Servers = services_test::ProgramServers("ZUNO_ANALYTICS_URL");
  QStringList m_Outcomes;
};

TEST_F(MixpanelTest, TheOpenEventIsPostedAsItsReferenceBytes) {
  auto client = Client();
  EXPECT_EQ(Outcome(), "EventPosted");
  const auto requests = m_Servers.Requests();
  ASSERT_EQ(requests.size(), 1);
  EXPECT_EQ(requests[0].line, "POST /track HTTP/1.1");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].Header("Accept"), "text/plain");
  const QString id = QMixpanel::DistinctId();
  // The reference lists keys alphabetically, with four-space indentation and a newline before
  // ",ip=1". The distinct_id line is added between arch and os only when the id is non-empty,
  // which keeps that order.
  const QString reference =
      QStringLiteral(
          "data={\n"
          "    \"event\": \"zww_open\",\n"
          "    \"properties\": {\n"
          "        \"app_variant\": \"Zuno Wireless Webcam\",\n"
          "        \"arch\": \"%1\",\n"
          "%2"
          "        \"os\": \"%3\",\n"
          "        \"os_version\": \"%4\",\n"
          "        \"pretty_os\": \"%5\",\n"
          "        \"token\": \"5d08e3b1c7a94f26b0e1d9c4a73f2e68\",\n"
          "        \"version\": \"1.0.18\"\n"
          "    }\n"
          "}\n,ip=1")
          .arg(QSysInfo::currentCpuArchitecture(),
               id.isEmpty() ? QString() : QStringLiteral("        \"distinct_id\": \"%1\",\n").arg(id),
               QSysInfo::productType(), QSysInfo::productVersion(), QSysInfo::prettyProductName());
  EXPECT_EQ(QString::fromUtf8(requests[0].body), reference);
}

TEST_F(MixpanelTest, EachEventCarriesExactlyItsMembers) {
  auto client = Client();
  Outcome();
  // These six calls give six events whose own members differ. Empty strings leave some members
  // out, and the durations 0 and 125 are sent as the strings "0" and "125".
  client->SendSessionStarted("2.4.1", "ZC0042", 0, "");
  client->SendSessionStarted("", "", 3, "macOS 14.2");
  client->SendSessionStarted("3.0", "PL9", 3, "");
  client->SendSessionStopped(0, "2.4.1", "", 1, "");
  client->SendSessionStopped(-1, "", "ZD7", 2, "");
  client->SendSessionStopped(125, "1.0", "X", 42, "");
  ASSERT_TRUE(test_common::WaitFor([&] { return m_Outcomes.size() == 6; }, test_common::Events(),
                                   std::chrono::seconds(30)));
  EXPECT_EQ(m_Outcomes.count("EventPosted"), 6) << m_Outcomes.join("|").toStdString();
  const auto requests = m_Servers.Requests();
  // There are seven requests: the open event each client posts first, then the six above.
  ASSERT_EQ(requests.size(), 7);
  const struct {
    QString event;
    QJsonObject own;
  } expected[] = {
      {"zww_session_started",
       {{"source_type", "Zuno"}, {"camera_firmware_version", "2.4.1"}, {"camera_serial_number", "ZC0042"}}},
      {"zww_session_started", {{"polyloom_os", "macOS 14.2"}}},
      {"zww_session_started", {{"source_type", "Polyloom"}, {"polyloom_version", "3.0"}, {"polyloom_os", ""}}},
      {"zww_session_stopped", {{"source_type", "Zuno Crest"}, {"camera_firmware_version", "2.4.1"}, {"duration", "0"}}},
      {"zww_session_stopped", {{"camera_serial_number", "ZD7"}}},
      {"zww_session_stopped",
       {{"source_type", "Unknown"}, {"camera_firmware_version", "1.0"}, {"camera_serial_number", "X"},
        {"duration", "125"}}},
  };
  // The server may take the six posts in any order: match them by content.
  QList<QJsonObject> posted;
  // Counting from 1 skips the open event. Each body is unwrapped the same way Properties does it.
  for (int i = 1; i < requests.size(); ++i) {
    const QByteArray& body = requests[i].body;
    posted << QJsonDocument::fromJson(body.mid(5, body.size() - 10)).object();
  }
  for (const auto& e : expected) {
    // The expected event starts from the properties BuildEventBody gives for empty values, with
    // the case's own members inserted over them. The posted object must equal it exactly, so any
    // extra or missing member fails.
    QJsonObject properties = Properties(QMixpanel::BuildEventBody(e.event, "", "", 5, "", -1));
    for (auto it = e.own.begin(); it != e.own.end(); ++it) properties.insert(it.key(), it.value());
    const QJsonObject event{{"event", e.event}, {"properties", properties}};
    // Equal objects: the same members with the same values, nothing more.
    EXPECT_TRUE(posted.contains(event)) << QJsonDocument(event).toJson().constData();
  }
  // The open event's members must be exactly Common(), no more and no fewer.
  EXPECT_EQ(Members(Properties(requests[0].body)), Common());
}

TEST_F(MixpanelTest, TheServiceAnswerDecides) {
  const struct {
    SAnswer answer;
    QString outcome;
  } cases[] = {
      {SAnswer::Body("1"), "EventPosted"},
      {SAnswer::Body("0"), "ErrorSendingEvent Invalid data sent!"},
      {SAnswer::Body(""), "ErrorSendingEvent Invalid data sent!"},
      {SAnswer::Body(R"({"error":"token missing"})", 400), "ErrorSendingEvent token missing"},
      {SAnswer::Status(500), "ErrorSendingEvent "},
  };
  // Each case scripts /track afresh and makes a new client whose open event meets that answer. "0"
  // and an empty body both mean invalid data, a 400 passes on the JSON error text, and a 500 gives
  // an empty text.
  for (const auto& c : cases) {
    m_Servers.Script("/track", {c.answer});
    auto client = Client();
    EXPECT_EQ(Outcome(), c.outcome);
  }
}

TEST_F(MixpanelTest, ASilentServiceIsGivenUp) {
  // The service never answers, and the client must give up with an empty error text within 60 s.
  m_Servers.Script("/track", {SAnswer::Of(SAnswer::Silence)});
  auto client = Client();
  EXPECT_EQ(Outcome(std::chrono::seconds(60)), "ErrorSendingEvent ");
}

TEST(MixpanelIdTest, TheMachineIdStaysHome) {
  const QString id = QMixpanel::DistinctId();
  // With no machine id, the distinct id must be empty. Otherwise it must be 32 lowercase hex
  // digits, must not appear inside the machine id, must not contain the machine id's first 8
  // characters, and must come out the same on every call.
  const QByteArray machine = QSysInfo::machineUniqueId();
  if (machine.isEmpty()) {
    EXPECT_TRUE(id.isEmpty());
    return;
  }
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(id).hasMatch()) << id.toStdString();
  EXPECT_FALSE(machine.contains(id.toLatin1()));
  EXPECT_FALSE(id.contains(QString::fromLatin1(machine.left(8))));
  EXPECT_EQ(QMixpanel::DistinctId(), id);
}

}  // namespace
