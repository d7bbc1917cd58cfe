/*
 * Resolves each server's origin. A per-server environment variable wins when its value parses to
 * an origin; otherwise the build's built-in value is used. ServerUrl then sets a path on that
 * origin.
 */
#include "services/ServerConfig.h"

#include <QHostAddress>

namespace services {
namespace {

struct SServer {
  const char* variable;
  const char* builtIn;
};

// Analytics, and any value outside the listed cases, reach the return after the switch.
SServer Setting(EServer server) {
  switch (server) {
    case EServer::Update:
      return {"ZUNO_UPDATE_URL", ZUNO_UPDATE_SERVER};
    case EServer::Support:
      return {"ZUNO_SUPPORT_URL", ZUNO_SUPPORT_SERVER};
    case EServer::Analytics:
      break;
  }
  return {"ZUNO_ANALYTICS_URL", ZUNO_ANALYTICS_SERVER};
}

// Gives an empty QUrl when the text is not a strict URL with both a scheme and a host. The port
// stays -1 when absent, so none is set.
QUrl Origin(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return {};
  QUrl origin;
  origin.setScheme(url.scheme());
  origin.setHost(url.host());
  origin.setPort(url.port());
  return origin;
}

}  // namespace

QUrl ServerOrigin(EServer server) {
  const SServer setting = Setting(server);
  const QUrl configured = Origin(qEnvironmentVariable(setting.variable));
  return configured.isValid() && !configured.isEmpty() ? configured : Origin(QString::fromUtf8(setting.builtIn));
}

QUrl ServerUrl(EServer server, const QString& path) {
  QUrl url = ServerOrigin(server);
  url.setPath(path);
  return url;
}

QString SupportAccountEmail() { return QStringLiteral(ZUNO_SUPPORT_ACCOUNT_EMAIL); }

bool IsHttpsOrLoopback(const QUrl& url) {
  if (url.scheme() == QLatin1String("https")) return true;
  // QHostAddress only parses numeric addresses, so a host name such as localhost is not taken as
  // loopback.
  return url.scheme() == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

}  // namespace services
