// The "log" command: the application's one question to the system log,
// answered from the journal with our plug-ins' lines only.
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/bundle/SystemProgram.h"

namespace {

// The only command line the log program accepts. RefusesAnyOtherCommandLine changes or trims
// single elements of it.
const QStringList kArguments{"show",       "--style",  "compact", "--last", "1h", "--info", "--no-debug",
                             "-predicate", "eventMessage contains \"[Zuno]\"", "--debug"};

struct SRun {
  int code = -1;
  QByteArray output;
};

class LogCommandTest : public ::testing::Test {
 protected:
  // The temporary folder holds the fake journalctl and its files, and becomes the child's whole
  // PATH.
  void SetUp() override { ASSERT_TRUE(m_Path.isValid()); }

  // A journalctl in the test's PATH that records its arguments and prints `lines`.
  void InstallJournal(const QByteArray& lines) {
    // The lines journalctl prints are kept in a file, which the script then cats.
    QFile output(m_Path.filePath("journal"));
    ASSERT_TRUE(output.open(QIODevice::WriteOnly));
    output.write(lines);
    output.close();
    QFile script(m_Path.filePath("journalctl"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script writes its arguments to "arguments" and prints the journal file. %1 is the
    // temporary folder, single-quoted for the shell.
    script.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1/arguments'\n/bin/cat '%1/journal'\n").arg(m_Path.path()).toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  SRun RunLog(const QStringList& arguments) {
    QProcess log;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With PATH set to the temporary folder alone, the only journalctl the command can find is the
    // fake one, or none at all.
    environment.insert("PATH", m_Path.path());
    log.setProcessEnvironment(environment);
    log.start(platform::SystemProgram("log"), arguments);
    SRun run;
    // A timeout or an abnormal exit leaves code -1 and empty output.
    if (!log.waitForFinished(30000) || log.exitStatus() != QProcess::NormalExit) return run;
    run.code = log.exitCode();
    run.output = log.readAllStandardOutput();
    return run;
  }

  QTemporaryDir m_Path;
};

TEST_F(LogCommandTest, KeepsOnlyOurPluginsLinesOfTheLastHour) {
  InstallJournal(
      "Dec 13 04:00:01 host kernel: usb 1-1: new device\n"
      "Dec 13 04:00:02 host webcam[12]: [Zuno] audio: device created\n"
      "Dec 13 04:00:03 host other[13]: Zuno without brackets\n"
      "Dec 13 04:00:04 host cam[14]: [Zuno] camera: started");
  const SRun run = RunLog(kArguments);
  EXPECT_EQ(run.code, 0);
  // The line with the tag but no brackets is dropped. Each kept line ends with a newline, even the
  // last one, which had none in the journal.
  EXPECT_EQ(run.output,
            "Dec 13 04:00:02 host webcam[12]: [Zuno] audio: device created\n"
            "Dec 13 04:00:04 host cam[14]: [Zuno] camera: started\n");
  QFile arguments(m_Path.filePath("arguments"));
  ASSERT_TRUE(arguments.open(QIODevice::ReadOnly));
  // "--last 1h" reaches journalctl as "--since -1h", after -q.
  EXPECT_EQ(arguments.readAll(), "-q --since -1h\n");
}

TEST_F(LogCommandTest, WithoutJournalctlPrintsNothingAndFails) {
  const SRun run = RunLog(kArguments);
  // With no journalctl on PATH, the command exits with a positive code.
  EXPECT_GT(run.code, 0);
  EXPECT_TRUE(run.output.isEmpty());
}

TEST_F(LogCommandTest, RefusesAnyOtherCommandLine) {
  InstallJournal("Dec 13 04:00:02 host webcam[12]: [Zuno] audio\n");
  QStringList other = kArguments;
  // Index 4 is the "1h" after "--last".
  other[4] = "24h";
  // Empty, one element short, another period, and one element extra: each one must exit 64 and
  // print nothing.
  for (const QStringList& arguments : QList<QStringList>{{}, kArguments.mid(0, 9), other, kArguments + QStringList{"x"}}) {
    const SRun run = RunLog(arguments);
    EXPECT_EQ(run.code, 64) << arguments.join(' ').toStdString();
    EXPECT_TRUE(run.output.isEmpty());
  }
  // No refused command line got as far as running journalctl.
  EXPECT_FALSE(QFile::exists(m_Path.filePath("arguments")));
}

TEST(SystemProgramTest, OurLogIsBuiltInAndTheOthersAreTheSystems) {
  // Saved so the variable can be restored for the tests that follow.
  const QByteArray saved = qgetenv("ZUNO_PLATFORM_BIN");
  qunsetenv("ZUNO_PLATFORM_BIN");
  const QFileInfo log(platform::SystemProgram("log"));
  EXPECT_TRUE(log.isAbsolute() && log.isExecutable()) << log.filePath().toStdString();
  // Programs other than log resolve to /usr/bin.
  EXPECT_EQ(platform::SystemProgram("xdg-open"), "/usr/bin/xdg-open");
  qputenv("ZUNO_PLATFORM_BIN", "/tmp/recorders");
  // The environment variable moves only where log is looked up.
  EXPECT_EQ(platform::SystemProgram("log"), "/tmp/recorders/log");
  qputenv("ZUNO_PLATFORM_BIN", saved);
}

}  // namespace
