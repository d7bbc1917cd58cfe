// A test program killed outright leaves nothing running and no folder behind.
#include <signal.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <string>

#include "tests/common/WaitFor.h"
#include "tests/common/TestApp.h"

namespace {

// The processes that carry the program's mark in their environment.
int Marked(qint64 program) {
  int count = 0;
  const std::string entry = "ZUNO_TEST_PROGRAM=" + std::to_string(program) + ":";
  for (const QFileInfo& process : QDir("/proc").entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile environ(process.filePath() + "/environ");
    if (environ.open(QIODevice::ReadOnly) && ("\0" + environ.readAll()).contains(QByteArray("\0", 1) + entry.c_str()))
      ++count;
  }
  return count;
}

TEST(ProgramKeeperTest, AProgramKilledOutrightLeavesNoProcessNorFolder) {
  test_common::TestApp();
  QProcess child;
  child.start(QStringLiteral(ZUNO_KEEPER_CHILD), QStringList());
  ASSERT_TRUE(child.waitForReadyRead(60000)) << child.readAllStandardError().constData();
  const QString folder = QString::fromUtf8(child.readLine().trimmed());
  ASSERT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
  // The child, its bus, its keyring and the detached program.
  ASSERT_GE(Marked(child.processId()), 4);

  const qint64 program = child.processId();
  kill(static_cast<pid_t>(program), SIGKILL);
  ASSERT_TRUE(child.waitForFinished(10000));
  EXPECT_TRUE(test_common::WaitFor([&] { return Marked(program) == 0 && !QFileInfo::exists(folder); },
                                   test_common::Events(), std::chrono::seconds(30)))
      << Marked(program) << " processes left";
}

}  // namespace
