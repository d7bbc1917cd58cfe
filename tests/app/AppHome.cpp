/*
 * Points HOME, the XDG folders and the platform folder into one temporary folder, sends update and
 * analytics checks to a local port, sets the build's bundle as main bundle, and reads the log back
 * from the data folder.
 */
#include "tests/app/AppHome.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/bundle/Foundation.h"

namespace app_test {

void UsePrivateHome() {
  // Static, so every call in one test program reuses the same folder.
  static QTemporaryDir home;
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
  qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
  QDir().mkpath(home.path() + "/platform");
  qputenv("ZUNO_PLATFORM_DIR", (home.path() + "/platform").toUtf8());
  qputenv("ZUNO_UPDATE_URL", "http://127.0.0.1:9");
  qputenv("ZUNO_ANALYTICS_URL", "http://127.0.0.1:9");
  bundle::SetMainBundleFolder(ZUNO_APP_BUNDLE);
}

QString LogFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/com.quillrex.zuvudeduzazazirura/webcam.log");
}

QString ReadLog() {
  QFile file(LogFile());
  // Gives an empty string when the log cannot be opened.
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace app_test
