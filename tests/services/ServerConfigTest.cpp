// The servers' configuration: built-in .invalid hosts, the environment's
// scheme, host and port in their place, the services' paths appended.
#include <gtest/gtest.h>

#include "services/ServerConfig.h"
#include "tests/common/TestApp.h"

namespace {

using services::EServer;

// Sets an environment variable for one scope and restores it on destruction: back to the saved
// value if it was set, otherwise unset. Only the name pointer is kept, so it must outlive the
// object.
class CEnv {
 public:
  CEnv(const char* name, const QByteArray& value) : m_Name(name), m_Saved(qgetenv(name)), m_Was(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value);
  }
  ~CEnv() { m_Was ? qputenv(m_Name, m_Saved) : qunsetenv(m_Name); }

 private:
  const char* m_Name;
  QByteArray m_Saved;
  bool m_Was;
};

TEST(ServerConfigTest, BuiltInHostsReachNothing) {
  // All three are set to empty values, and each server is then expected to use a built-in host
  // ending in .invalid.
  CEnv a("ZUNO_UPDATE_URL", {}), b("ZUNO_SUPPORT_URL", {}), c("ZUNO_ANALYTICS_URL", {});
  for (EServer server : {EServer::Update, EServer::Support, EServer::Analytics}) {
    EXPECT_TRUE(services::ServerOrigin(server).host().endsWith(".invalid")) << services::ServerOrigin(server).toString().toStdString();
  }
  EXPECT_TRUE(services::SupportAccountEmail().endsWith(".invalid"));
}

TEST(ServerConfigTest, TheEnvironmentGivesSchemeHostAndPort) {
  struct SCase {
    EServer server;
    const char* variable;
    QByteArray value;
    QString url;  // with the path "/webcam/webcam.json"
  };
  const SCase cases[] = {
      {EServer::Update, "ZUNO_UPDATE_URL", "https://127.0.0.1:4443", "https://127.0.0.1:4443/webcam/webcam.json"},
      {EServer::Support, "ZUNO_SUPPORT_URL", "http://localhost:8080/ignored?q=1",
       "http://localhost:8080/webcam/webcam.json"},
      {EServer::Analytics, "ZUNO_ANALYTICS_URL", "https://user:pw@example.org",
       "https://example.org/webcam/webcam.json"},
      // Not a server: the built-in one stays.
      {EServer::Update, "ZUNO_UPDATE_URL", "no server", {}},
  };
  for (const SCase& c : cases) {
    // Taken before the variable is set, so it serves as the expected value for the rejected case.
    const QUrl builtIn = services::ServerUrl(c.server, "/webcam/webcam.json");
    CEnv env(c.variable, c.value);
    EXPECT_EQ(services::ServerUrl(c.server, "/webcam/webcam.json").toString(),
              c.url.isEmpty() ? builtIn.toString() : c.url)
        << c.value.toStdString();
  }
}

TEST(ServerConfigTest, CredentialsGoOverHttpsOrToLoopbackOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"https://desk.example.org/api/v2", true}, {"http://desk.example.org/api/v2", false},
      {"http://127.0.0.1:8080/api/v2", true},     {"http://[::1]:8080/api/v2", true},
      {"http://10.0.0.1/api/v2", false},          {"ftp://127.0.0.1/api/v2", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(services::MaySendCredentials(QUrl(url)), allowed) << url;
}

}  // namespace
