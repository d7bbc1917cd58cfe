// The launcher: at its start a replacement deferred to it takes effect, and the
// enabled extensions run; one installed while it runs starts too.
#include <QFile>

#include "tests/common/ChildProcess.h"
#include "tests/common/TestApp.h"
#include "tests/hosts/sysextd/SysextFixture.h"

using namespace std::chrono_literals;

namespace sysext_test {
namespace {

class LauncherTest : public CSysextFixture {
 protected:
  void TearDown() override {
    if (m_Launcher.state() != QProcess::NotRunning) {
      m_Launcher.terminate();
      m_Launcher.waitForFinished(10000);
    }
    CSysextFixture::TearDown();
  }
  void StartLauncher() {
    m_Launcher.setProcessChannelMode(QProcess::ForwardedChannels);
    m_Launcher.start(ZUNO_SYSEXTD, QStringList());
    ASSERT_TRUE(m_Launcher.waitForStarted(10000));
  }
  static bool Started(const sysext::SInstalledExtension& e) {
    return QFile::exists(QString::fromStdString(e.bundle) + "/started");
  }
  test_common::CChildProcess m_Launcher;
};

TEST_F(LauncherTest, StartCompletesDeferredReplacementAndRunsTheExtension) {
  sysext::SStoreState state;
  state.extensions.push_back(Installed("1.1", "7", true));
  sysext::SInstalledExtension staged = Installed("1.2", "7");
  staged.enabled = false;
  state.extensions.push_back(staged);
  SaveState(state);

  StartLauncher();
  ASSERT_TRUE(test_common::WaitFor([&] { return Started(staged); }, test_common::Events(), 20s));
  const sysext::SStoreState after = LoadState();
  ASSERT_EQ(after.extensions.size(), 1u);
  EXPECT_EQ(after.extensions[0].shortVersion, "1.2");
  EXPECT_TRUE(after.extensions[0].enabled);
  EXPECT_FALSE(QFile::exists(QString::fromStdString(state.extensions[0].bundle)));
  EXPECT_TRUE(sysext::IsLauncherRunning());

  // A second launcher on the same directory is refused.
  EXPECT_EQ(QProcess::execute(ZUNO_SYSEXTD, QStringList()), 1);

  // Installed while it runs: started at once.
  sysext::SStoreState more = after;
  sysext::SInstalledExtension other = Installed("2.0", "1");
  other.identifier = "com.zuno.other";
  more.extensions.push_back(other);
  SaveState(more);
  EXPECT_TRUE(test_common::WaitFor([&] { return Started(other); }, test_common::Events(), 20s));

  m_Launcher.terminate();
  EXPECT_TRUE(m_Launcher.waitForFinished(10000));
  EXPECT_EQ(m_Launcher.exitCode(), 0);
  EXPECT_FALSE(sysext::IsLauncherRunning());
}

}  // namespace
}  // namespace sysext_test
