/*
 * Implements the updater tests' shared fixture. SetUp gives the program one private home, starts
 * the offscreen application, calls m_Servers.TrustCa(), clears the settings and removes the
 * download folder. TearDown destroys the updater before draining events. MakeUpdater replaces
 * m_Updater and appends each finished() argument to m_Finished, which WaitForFinished polls;
 * Manifest and Endless build the answers tests script on m_Servers.
 */
#include "tests/services/UpdaterFixture.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/AppIdentity.h"
#include "tests/common/TestApp.h"
#include "tests/ui/UiHarness.h"

namespace updater_test {
namespace {

void PrivateHome() {
  // Both statics are initialised once per program, so the variables are set on the first SetUp
  // only. The temporary folder lasts until the program exits, and every path derived from HOME or
  // XDG_* points inside it.
  static QTemporaryDir home;
  static const bool set = [] {
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    return true;
  }();
  (void)set;
}

}  // namespace

void UpdaterFixture::SetUp() {
  PrivateHome();
  ui_test::OffscreenApp();
  m_Servers.TrustCa();
  // Settings are cleared and the download folder removed on every test, so a value or file left by
  // an earlier test cannot satisfy a later check such as Files().isEmpty().
  AppSettings().clear();
  QDir(DownloadFolder()).removeRecursively();
}

void UpdaterFixture::TearDown() {
  // The updater is reset before the drain, so deletes it schedules while being destroyed run
  // within those 50 ms.
  m_Updater.reset();
  test_common::Drain(std::chrono::milliseconds(50));  // the dialogs' deferred deletes
}

QByteArray UpdaterFixture::Manifest(const QString& latest, const QString& minimum, const QString& url) {
  const QJsonObject mac{{"version", latest}, {"min_required_version", minimum}, {"url", url}};
  const QJsonObject revision{{"platform", QJsonObject{{"mac", mac}}}};
  // The document nests protocol, then "1", then platform, then mac, for example
  // {"protocol":{"1":{"platform":{"mac":{"version":"1.0.20",...}}}}}.
  return QJsonDocument(QJsonObject{{"protocol", QJsonObject{{"1", revision}}}}).toJson();
}

test_servers::SAnswer UpdaterFixture::Endless() {
  // The answer repeats a 64 KiB chunk of 'e' until kEndlessBytes, 64 MiB, and uses a 5 s interval
  // after that.
  test_servers::SAnswer a = test_servers::SAnswer::Of(test_servers::SAnswer::Flood, QByteArray(64 << 10, 'e'));
  a.after = kEndlessBytes;
  a.interval = 5;
  return a;
}

QString UpdaterFixture::SkippedVersion() { return AppSettings().value(QStringLiteral("SkippedVersion")).toString(); }

void UpdaterFixture::SetSkippedVersion(const QString& version) {
  AppSettings().setValue(QStringLiteral("SkippedVersion"), version);
}

QString UpdaterFixture::DownloadFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

QUpdater* UpdaterFixture::MakeUpdater(bool startup, const QUrl& manifestUrl) {
  m_Updater = std::make_unique<QUpdater>(manifestUrl, QStringLiteral("1.0.18"), startup, nullptr);
  QObject::connect(m_Updater.get(), &QUpdater::finished, [this](bool quit) { m_Finished.append(quit); });
  return m_Updater.get();
}

bool UpdaterFixture::WaitForFinished() {
  const bool done = test_common::WaitFor([this] { return !m_Finished.isEmpty(); }, test_common::Events(),
                                         std::chrono::seconds(60));
  // The 300 ms drain lets any second finished() arrive, so tests that compare m_Finished with a
  // whole list catch extra emissions.
  test_common::Drain(std::chrono::milliseconds(300));
  return done;
}

}  // namespace updater_test
