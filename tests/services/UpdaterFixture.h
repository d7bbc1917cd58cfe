#pragma once
// What the updater's tests share: a private home with fresh settings, the test
// servers trusted, the log captured, manifests written down once, and a run
// of the updater that records every finished().
#include <QList>
#include <QString>
#include <QUrl>
#include <memory>

#include <gtest/gtest.h>

#include "services/Updater.h"
#include "tests/common/LogCapture.h"
#include "tests/servers/TestServers.h"

namespace updater_test {

class UpdaterFixture : public ::testing::Test {
 public:
  static QByteArray Manifest(const QString& latest, const QString& minimum, const QString& url = {});
  // A server that would send without end; for the machine's sake it stops
  // after kEndlessBytes, falls silent for 5 s and closes the connection.
  static test_servers::SAnswer Endless();
  static constexpr qint64 kEndlessBytes = qint64(64) << 20;
  // What an endless answer may have sent once the client left it at its
  // limit: the limit and what the sockets' buffers hold on the way.
  static constexpr qint64 kLeftEarly = kEndlessBytes / 2;

 protected:
  // HOME and XDG_* point at one temporary folder per test program; settings
  // are cleared for every test.
  void SetUp() override;
  void TearDown() override;

  QUrl ManifestUrl() const { return m_Servers.Url(QStringLiteral("/webcam/webcam.json")); }
  static QString SkippedVersion();
  static void SetSkippedVersion(const QString& version);
  static QString DownloadFolder();

  // A new updater (installed version "1.0.18") whose finished() lands in m_Finished.
  QUpdater* MakeUpdater(bool startup, const QUrl& manifestUrl);
  // Waits for the first finished(), then lets a little time pass for more.
  bool WaitForFinished();

  test_servers::CTestServers m_Servers;
  test_common::CLogCapture m_Log;
  std::unique_ptr<QUpdater> m_Updater;
  QList<bool> m_Finished;
};

}  // namespace updater_test
