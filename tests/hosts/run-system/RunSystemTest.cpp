// The script that runs the hosts and the application from a build tree: however
// the application ends, no program the script started is left, and a second
// run in the same platform folder comes up as the first did.
#include <signal.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <ostream>
#include <string>
#include <vector>

#include "tests/common/PlatformProcesses.h"
#include "tests/common/WaitFor.h"
#include "tests/probe/ProgramRun.h"

namespace {

// How the application is ended in a case: a SIGTERM, a SIGINT to the whole group, or a SIGKILL.
enum class EEnd { Exit, CtrlC, Crash };

struct SCase {
  const char* name;
  const char* cameraSide;  // ZUNO_CAMERA_SIDE
  EEnd end;
};

// gtest uses this to print a case by its name in failure messages.
void PrintTo(const SCase& c, std::ostream* os) { *os << c.name; }

class RunSystemTest : public testing::TestWithParam<SCase> {};

// One "pid program" line per process. An empty string means none, which is what the final check
// expects.
std::string Listed(const std::vector<test_common::CPlatformProcess>& processes) {
  std::string text;
  for (const test_common::CPlatformProcess& process : processes)
    text += std::to_string(process.pid) + " " + process.program.toStdString() + "\n";
  return text;
}

// Returns the first process running the application program, or -1 when there is none yet.
pid_t ApplicationIn(const std::vector<test_common::CPlatformProcess>& processes) {
  for (const test_common::CPlatformProcess& process : processes)
    if (process.program == QStringLiteral(ZUNO_APPLICATION)) return process.pid;
  return -1;
}

// The application holds its instance lock, and the hosts run.
bool Up(const QString& platform, const QString& launcher) {
  // The application's pid must be found, the lock must open, and its trimmed text must parse to
  // that pid. A failed parse gives 0, which never matches.
  const std::vector<test_common::CPlatformProcess> processes = test_common::PlatformProcesses(platform);
  const pid_t application = ApplicationIn(processes);
  QFile lock(platform + QStringLiteral("/com.zuno.wireless.webcam.lock"));
  if (application < 0 || !lock.open(QIODevice::ReadOnly) || lock.readAll().trimmed().toInt() != application)
    return false;
  // The camera host differs by case: the launcher chosen from the camera side.
  bool audio = false, camera = false;
  for (const test_common::CPlatformProcess& process : processes) {
    audio = audio || process.program == QStringLiteral(ZUNO_AUDIOHOST);
    camera = camera || process.program == launcher;
  }
  return audio && camera;
}

TEST_P(RunSystemTest, NothingItStartedOutlivesTheApplication) {
  const SCase& c = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString platform = dir.path() + QStringLiteral("/platform");
  const std::string home = dir.path().toStdString();
  const std::vector<std::string> env{"ZUNO_PLATFORM_DIR=" + platform.toStdString(),
                                     std::string("ZUNO_CAMERA_SIDE=") + c.cameraSide,
                                     "HOME=" + home,
                                     "XDG_DATA_HOME=" + home + "/data",
                                     "XDG_CONFIG_HOME=" + home + "/config",
                                     "QT_QPA_PLATFORM=minimal"};
  // With camera side "dal" the assistant launcher must run; with any other side, the system
  // extension daemon.
  const QString launcher =
      std::string(c.cameraSide) == "dal" ? QStringLiteral(ZUNO_ASSISTANT_LAUNCHER) : QStringLiteral(ZUNO_SYSEXTD);

  // Both rounds share one platform folder, so round 2 shows that nothing round 1 left behind (lock
  // file, sockets) stops the system from coming up again.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("run " + std::to_string(round));
    // A session of its own, as a terminal's foreground job is its own group.
    CProgramRun run({"setsid", "bash", ZUNO_RUN_SYSTEM, ZUNO_BUILD_DIR}, env, nullptr, home + "/run.log");
    // The wait gives up after 60 s. On failure it lists what was running, to show which part never
    // came up.
    ASSERT_TRUE(test_common::WaitFor([&] { return Up(platform, launcher); },
                                     test_common::Sleep(std::chrono::milliseconds(50)), std::chrono::seconds(60)))
        << "running:\n" << Listed(test_common::PlatformProcesses(platform));

    // The application's pid is looked up again, since Up() only reported whether the system was
    // running.
    const pid_t application = ApplicationIn(test_common::PlatformProcesses(platform));
    switch (c.end) {
      case EEnd::Exit: kill(application, SIGTERM); break;
      // A negative pid signals every process in the group with that id, as a terminal's Ctrl-C
      // reaches the whole foreground job.
      case EEnd::CtrlC: kill(-run.Pid(), SIGINT); break;
      case EEnd::Crash: kill(application, SIGKILL); break;
    }
    // This waits for the script to end. After a crash the script must report failure; after an
    // exit or Ctrl-C it must report success.
    const int status = run.ExitStatus();
    if (c.end == EEnd::Crash)
      EXPECT_NE(status, 0);
    else
      EXPECT_EQ(status, 0);
    // Any process still using the platform folder shows up here by pid and program.
    EXPECT_EQ(Listed(test_common::PlatformProcesses(platform)), "");
  }
}

// Each way of ending runs once with the default camera side and once with "dal". Test names come
// from each case's name field.
INSTANTIATE_TEST_SUITE_P(Ends, RunSystemTest,
                         testing::Values(SCase{"Exit", "", EEnd::Exit}, SCase{"CtrlC", "", EEnd::CtrlC},
                                         SCase{"Crash", "", EEnd::Crash}, SCase{"ExitDal", "dal", EEnd::Exit},
                                         SCase{"CtrlCDal", "dal", EEnd::CtrlC},
                                         SCase{"CrashDal", "dal", EEnd::Crash}),
                         [](const testing::TestParamInfo<SCase>& info) { return std::string(info.param.name); });

}  // namespace
