// The login starter with a platform folder of its own: the first start brings up
// the hosts and becomes the application there; a second start finds them all
// running and starts no host again.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <string>
#include <vector>

#include "platform/coreaudio/HostProtocol.h"
#include "platform/systemextensions/ExtensionStore.h"
#include "tests/common/PlatformProcesses.h"
#include "tests/common/WaitFor.h"

namespace {

// A successful connect to the Unix seqpacket socket means something is listening on that path. Any
// failure, including a failed socket(), yields false.
bool Served(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // At most sizeof sun_path - 1 bytes are copied, so the last byte stays zero from addr{} even
  // when a long path is truncated.
  std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path - 1));
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  const bool served = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return served;
}

using test_common::Alive;

// Live processes running `program` with this platform folder, without those
// another of them started (a child between its fork and its exec still runs
// the parent's program).
std::vector<pid_t> ProcessesOf(const QString& program, const QString& platformDir) {
  // First the processes that run the program and use this platform folder are collected. Then any
  // whose parent is among them is dropped, so a forked child that has not yet exec'd does not
  // count as a second host.
  std::vector<test_common::CPlatformProcess> found;
  for (const test_common::CPlatformProcess& process : test_common::PlatformProcesses(platformDir))
    if (process.program == program) found.push_back(process);
  std::vector<pid_t> pids;
  for (const test_common::CPlatformProcess& process : found) {
    bool child = false;
    for (const test_common::CPlatformProcess& other : found) child = child || other.pid == process.parent;
    if (!child) pids.push_back(process.pid);
  }
  return pids;
}

// Returns the lock file's whole content, or an empty string if it cannot be opened. The caller
// compares it with the starter's pid as text.
QString LockHolder(const QString& platformDir) {
  QFile lock(platformDir + QStringLiteral("/com.zuno.wireless.webcam.lock"));
  return lock.open(QIODevice::ReadOnly) ? QString::fromUtf8(lock.readAll()) : QString();
}

TEST(LoginStartTest, StartsTheMissingHostsThenTheApplicationInOnePlatformFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The folder name contains a space, so the path handed to the starter and hosts contains one
  // too.
  const QString platform = dir.path() + QStringLiteral("/platform folder");
  // The test looks where the starter points the hosts; they are not told here.
  qputenv("ZUNO_PLATFORM_DIR", QFile::encodeName(platform));
  // Children lose ZUNO_PLATFORM_DIR and ZUNO_CAMERA_SIDE, so they learn the folder only from
  // --platform-dir. HOME and XDG_DATA_HOME point into the temporary folder so no real user data is
  // touched.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("ZUNO_PLATFORM_DIR"));
  env.remove(QStringLiteral("ZUNO_CAMERA_SIDE"));
  env.insert(QStringLiteral("HOME"), dir.path());
  env.insert(QStringLiteral("XDG_DATA_HOME"), dir.path() + QStringLiteral("/data"));
  // The offscreen Qt platform lets the application start without a display.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  const QStringList arguments{QStringLiteral("--platform-dir"), platform};
  const QStringList hosts{QStringLiteral(ZUNO_AUDIOHOST), QStringLiteral(ZUNO_SYSEXTD)};

  QProcess first;
  first.setProcessEnvironment(env);
  first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  first.setStandardOutputFile(QProcess::nullDevice());
  first.start(QStringLiteral(ZUNO_LOGIN), arguments);
  ASSERT_TRUE(first.waitForStarted());
  // The starter becomes the application in the same process, so the lock is expected to hold the
  // starter's own pid.
  const QString application = QString::number(first.processId());
  const bool up = test_common::WaitFor(
      [&] {
        // All three must hold in the same poll: the audio host's socket answers, the launcher
        // runs, and the lock names the starter.
        return Served(audiohost::SocketPath()) && sysext::IsLauncherRunning() && LockHolder(platform) == application;
      },
      test_common::Sleep(std::chrono::milliseconds(50)), std::chrono::seconds(60));
  // The host pids are taken even when the wait timed out, so the cleanup below can still end any
  // host that did start.
  std::vector<std::vector<pid_t>> started;
  for (const QString& host : hosts) started.push_back(ProcessesOf(host, platform));

  EXPECT_TRUE(up) << "the hosts serve and the starter became the application holding its lock";
  if (up) {
    // Exactly one instance of each host program after the first start.
    for (const std::vector<pid_t>& pids : started) EXPECT_EQ(pids.size(), 1u);
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(ZUNO_LOGIN), arguments);
    EXPECT_TRUE(second.waitForFinished(60000));
    // The second starter must end on its own within 60 s and report on stderr that an instance
    // already runs.
    EXPECT_TRUE(second.readAllStandardError().contains("Another instance is already running"));
    // The same pid lists as before mean no host was started again and none was replaced.
    for (int i = 0; i < hosts.size(); ++i) EXPECT_EQ(ProcessesOf(hosts[i], platform), started[i]) << hosts[i].toStdString();
  }

  // First a polite stop, then a kill after 30 s. The final wait reaps the process in either case.
  first.terminate();
  if (!first.waitForFinished(30000)) first.kill();
  first.waitForFinished();
  // Every host found is sent SIGTERM and then awaited, so no host outlives the test whether or not
  // the starter's end stopped it.
  for (const std::vector<pid_t>& pids : started)
    for (const pid_t pid : pids) kill(pid, SIGTERM);
  for (const std::vector<pid_t>& pids : started)
    for (const pid_t pid : pids)
      EXPECT_TRUE(test_common::WaitFor([pid] { return !Alive(pid); })) << "host " << pid << " did not end";
}

}  // namespace
