/*
 * Sets up a test in which the sessions manager is made only after the camera extension is recorded
 * as approved, the extension program is running and its camera provider can be found. SetUp then
 * waits until the manager reports the extension installed without a reboot. TearDown stops the
 * camera user first, then lets the base fixture destroy the manager, and only then stops the
 * extension and clears the bundle folder.
 */
#include "tests/session/ExtensionFixture.h"

#include "platform/bundle/Foundation.h"
#include "platform/systemextensions/ExtensionStore.h"
#include "vdevice/CMIOHelper.h"

namespace manager_test {

namespace {

// The same id is written into the approved list and used to look up the running extension's
// provider.
constexpr const char* kExtensionId = "com.zuno.wireless.webcam.CameraExtension";

}  // namespace

void CExtensionFixture::SetUp() {
  CManagerFixture::SetUp();
  // The application is the build's bundle; its extension is approved already.
  bundle::SetMainBundleFolder(ZUNO_APP_BUNDLE);
  sysext::SStoreState store;
  store.approved.push_back(kExtensionId);
  std::string error;
  ASSERT_TRUE(sysext::SaveStore(store, error)) << error;
  // An ASSERT inside StartHosts only returns from StartHosts, so the fatal failure is checked here
  // before a manager is made.
  StartHosts();
  if (HasFatalFailure()) return;
  MakeManager();
  // Taken right after the manager is made, so it is close to the moment the manager's animation
  // clock starts.
  m_AnimationStart = std::chrono::steady_clock::now();
  bool installed = false;
  QObject::connect(m_Manager.get(), &QStreamSessionsManager::extensionInstalled, m_Manager.get(),
                   [&](bool reboot) { installed = !reboot; });
  ASSERT_TRUE(WaitFor([&] { return installed; }, Events()));
}

void CExtensionFixture::TearDown() {
  m_User.kill();
  m_User.waitForFinished();
  CManagerFixture::TearDown();
  m_Extension.kill();
  m_Extension.waitForFinished();
  bundle::SetMainBundleFolder({});
}

void CExtensionFixture::StartHosts() {
  StartChild(m_Extension, ZUNO_EXTENSION_PROGRAM, {});
  const cf::CRef<CFStringRef> id(CFStringCreateWithCString(nullptr, kExtensionId, kCFStringEncodingUTF8));
  // Polls until the provider lookup returns non-zero.
  ASSERT_TRUE(WaitFor([&] { return CMIOHelper::GetExtensionProvider(id.get()) != 0; }, Events()));
}

void CExtensionFixture::StartChild(QProcess& process, const QString& program, const QStringList& args) {
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, args);
  ASSERT_TRUE(process.waitForStarted());
}

bool CExtensionFixture::Found(const QString& id, int count) {
  // Compares for equality, so one found line too many also fails the wait.
  return WaitFor([&] { return m_Log.Count("found device Cam " + id.toStdString() + " (Wireless)") == count; }, Events());
}

void CExtensionFixture::StartCameraUser(int frames) {
  // The facade reads the camera's format once its listener is in: a user coming
  // before that is reported all the same.
  StartChild(m_User, ZUNO_CAMERA_USER,
             {QStringLiteral("--camera"), QStringLiteral("Cam dev-1 (Wireless)"), QStringLiteral("--out"), m_Frames,
              QStringLiteral("--frames"), QString::number(frames)});
  // readAll consumes what it reads, so "streaming" must arrive within a single read to be seen.
  ASSERT_TRUE(WaitFor([&] { return m_User.readAll().contains("streaming"); }, Events()));
}

}  // namespace manager_test
