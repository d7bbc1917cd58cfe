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

// Whether the URL is https, or http to a loopback address, where nothing
// crosses a network. Basic credentials and installers go nowhere else.
bool IsHttpsOrLoopback(const QUrl& url);
inline bool MaySendCredentials(const QUrl& url) { return IsHttpsOrLoopback(url); }

}  // namespace services
