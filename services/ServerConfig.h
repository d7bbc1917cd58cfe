#pragma once
// Where the services live. Each server's scheme, host and port come from the
// build (hosts under .invalid unless set, so an unconfigured build reaches
// nothing) or from the environment: ZUNO_UPDATE_URL, ZUNO_SUPPORT_URL,
// ZUNO_ANALYTICS_URL. The services' own paths are appended here, never
// configured.
#include <QString>
#include <QUrl>

namespace services {

enum class EServer { Update, Support, Analytics };

// Scheme, host and port of the server; a path, query or credentials in the
// configured value are dropped.
QUrl ServerOrigin(EServer server);
// The origin with `path` (beginning with "/") appended.
QUrl ServerUrl(EServer server, const QString& path);

// The support desk account's e-mail address (a build setting).
QString SupportAccountEmail();

// Whether Basic credentials may go to the URL: only over https, or to a
// loopback address, where they never cross a network.
bool MaySendCredentials(const QUrl& url);

}  // namespace services
