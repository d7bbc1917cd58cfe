/*
 * Builds each test's world inside a temporary folder. SetUp points the platform directory and main
 * bundle there, writes a minimal application Info.plist, chooses the extension camera side and
 * records instead of opening any URL handed to the workspace. TearDown clears the bundle folder
 * and opener and drains pending Qt events. The helpers write extension bundles whose program
 * leaves a "started" file, install copies of them through the extension store as
 * SInstalledExtension records, and save or load the store's state.
 */
#include "tests/hosts/sysextd/SysextFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstdlib>
#include <memory>

#include "platform/bundle/Foundation.h"
#include "platform/cmio/CameraSide.h"
#include "tests/common/TestApp.h"

namespace sysext_test {

// Runs once per suite, before any test's SetUp.
void CSysextFixture::SetUpTestSuite() { test_common::TestApp(); }

void CSysextFixture::SetUp() {
  ASSERT_TRUE(m_Dir.isValid());
  // Setting this first makes the platform code use the test's own folder.
  setenv("ZUNO_PLATFORM_DIR", (m_Dir.path() + "/platform").toUtf8().constData(), 1);
  cmio::ChooseCameraSide(cmio::ECameraSide::Extension);
  QDir().mkpath(m_Dir.path() + "/platform");
  // The application Info.plist carries only a bundle identifier, and the SystemExtensions folder
  // is made empty for CarryExtension to fill.
  const QString contents = QString::fromStdString(AppBundle()) + "/Contents";
  QDir().mkpath(contents + "/Library/SystemExtensions");
  QFile plist(contents + "/Info.plist");
  ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
  plist.write(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
      "<key>CFBundleIdentifier</key><string>com.zuno.wireless.webcam</string>\n</dict>\n</plist>\n");
  plist.close();
  // The main bundle lookup is redirected to the fake application bundle.
  bundle::SetMainBundleFolder(AppBundle());
  // Opened URLs are collected in m_Opened and reported as opened, so tests can check what would
  // have been shown.
  NSWorkspace::SetOpener([this](const std::string& url) {
    m_Opened.push_back(url);
    return true;
  });
}

void CSysextFixture::TearDown() {
  NSWorkspace::SetOpener(nullptr);
  bundle::SetMainBundleFolder({});
  // Requests left waiting (approval) stop with their delegates; let them go.
  QCoreApplication::processEvents();
  // processEvents does not run DeferredDelete events, so objects released with deleteLater are
  // deleted here explicitly before the next test.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::string CSysextFixture::AppBundle() const {
  return (m_Dir.path() + "/Applications/Zuno Wireless Webcam.app").toStdString();
}

void CSysextFixture::WriteExtensionBundle(const std::string& folder, const std::string& id,
                                          const std::string& shortVersion, const std::string& version) {
  const QString dir = QString::fromStdString(folder);
  QDir().mkpath(dir);
  QFile plist(dir + "/Info.plist");
  ASSERT_TRUE(plist.open(QIODevice::WriteOnly));
  // The executable is always named "program", matching the file written below and the e.program
  // path Installed() builds.
  plist.write(QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                      "\t<key>CFBundleIdentifier</key>\n\t<string>%1</string>\n"
                      "\t<key>CFBundleExecutable</key>\n\t<string>program</string>\n"
                      "\t<key>CFBundleShortVersionString</key>\n\t<string>%2</string>\n"
                      "\t<key>CFBundleVersion</key>\n\t<string>%3</string>\n</dict>\n</plist>\n")
                  .arg(QString::fromStdString(id), QString::fromStdString(shortVersion),
                       QString::fromStdString(version))
                  .toUtf8());
  plist.close();
  // Marks its start beside itself, then stays until stopped.
  QFile program(dir + "/program");
  ASSERT_TRUE(program.open(QIODevice::WriteOnly));
  // The script marks its start with a "started" file in its own folder and then blocks for 1000 s,
  // so a test can see it was launched and it stays running until killed.
  program.write("#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\nexec sleep 1000\n");
  program.close();
  // Owner-only read, write and execute, so the launcher can run it.
  program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The bundle goes where the application carries its extension:
// Contents/Library/SystemExtensions/<id>.systemextension.
void CSysextFixture::CarryExtension(const std::string& shortVersion, const std::string& version) {
  WriteExtensionBundle(AppBundle() + "/Contents/Library/SystemExtensions/" + kExtensionId + ".systemextension",
                       kExtensionId, shortVersion, version);
}

sysext::SInstalledExtension CSysextFixture::Installed(const std::string& shortVersion, const std::string& version,
                                                      bool uninstalling) const {
  sysext::SInstalledExtension e;
  e.identifier = kExtensionId;
  e.shortVersion = shortVersion;
  e.version = version;
  std::string error;
  // The source folder is named by both versions and the uninstalling flag, so calls that differ in
  // any of them get separate sources. Calls with the same arguments rewrite the same folder.
  const std::string source = (m_Dir.path() + "/source-" + QString::fromStdString(shortVersion + "-" + version) +
                              (uninstalling ? "-u" : ""))
                                 .toStdString();
  WriteExtensionBundle(source, kExtensionId, shortVersion, version);
  // The store makes its own copy of the bundle. An empty result is a failure; it is only EXPECTed,
  // so the record is still returned, with an empty bundle.
  e.bundle = sysext::InstallBundleCopy(kExtensionId, source, error);
  EXPECT_FALSE(e.bundle.empty()) << error;
  e.program = e.bundle + "/program";
  e.enabled = true;
  // Every record starts enabled. A test disables one by editing the returned copy.
  e.uninstalling = uninstalling;
  return e;
}

void CSysextFixture::SaveState(const sysext::SStoreState& state) const {
  std::string error;
  // An ASSERT failure here returns only from this helper; the calling test goes on unless it
  // checks HasFatalFailure.
  ASSERT_TRUE(sysext::SaveStore(state, error)) << error;
}

sysext::SStoreState CSysextFixture::LoadState() const {
  sysext::SStoreState state;
  std::string error;
  // On a failed load the test is marked failed, but whatever state was read is still returned.
  EXPECT_TRUE(sysext::LoadStore(state, error)) << error;
  return state;
}

// QProcess::execute returns the program's exit code, -2 if it could not start, or -1 if it
// crashed.
int CSysextFixture::Ctl(const QStringList& args) const { return QProcess::execute(ZUNO_SYSEXTCTL, args); }

}  // namespace sysext_test
