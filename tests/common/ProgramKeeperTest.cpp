// A test program killed outright leaves nothing running and no folder behind.
#include <signal.h>
#include <sys/wait.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "tests/common/PlatformProcesses.h"
#include "tests/common/TestApp.h"
#include "tests/common/WaitFor.h"

namespace {

// The live processes that carry the program's mark in their environment.
size_t Marked(qint64 program, const QString& folder) {
  return test_common::ProcessesWith("ZUNO_TEST_PROGRAM=" + QByteArray::number(program) + ":" + QFile::encodeName(folder))
      .size();
}

TEST(ProgramKeeperTest, AProgramKilledOutrightLeavesNoProcessNorFolder) {
  test_common::TestApp();
  QProcess child;
  child.start(QStringLiteral(ZUNO_KEEPER_CHILD), QStringList());
  ASSERT_TRUE(child.waitForReadyRead(60000)) << child.readAllStandardError().constData();
  const QString folder = QString::fromUtf8(child.readLine().trimmed());
  ASSERT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
  const qint64 program = child.processId();
  // The child, its bus, its keyring and the detached program.
  ASSERT_GE(Marked(program, folder), 4u);

  kill(static_cast<pid_t>(program), SIGKILL);
  ASSERT_TRUE(child.waitForFinished(10000));
  EXPECT_TRUE(test_common::WaitFor([&] { return Marked(program, folder) == 0 && !QFileInfo::exists(folder); },
                                   test_common::Events(), std::chrono::seconds(30)))
      << Marked(program, folder) << " processes left";
}

}  // namespace
