// The log archive: what unzip and 7z find in it, the system log command's
// arguments and failures, and the archive's own errors.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "services/report/ArchiveFiles.h"
#include "services/report/ArchiveWorker.h"
#include "tests/common/TestApp.h"
#include "tests/services/ProgramEnvironment.h"

namespace {

// The archive is written and extracted with this password. AWrongPasswordExtractsNothing uses a
// string one character off it.
const QString kPassword = QStringLiteral("Rm7Kx2Qv9Tbz");

struct SRun {
  int code = -1;
  QByteArray output;
};

// RunProgram merges stdout and stderr and waits up to 60 s. code stays -1 when the program did not
// finish in time, could not start, or crashed; output is read only after a finish.
SRun RunProgram(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  SRun run;
  if (!process.waitForFinished(60000)) return run;
  run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.output = process.readAll();
  return run;
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // These assertions end only this helper when they fail. The calling test still records the
  // failure, but it goes on running.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// Bytes that deflate does not shrink much, more than one block.
QByteArray Sample(int size, char seed) {
  QByteArray bytes(size, '\0');
  // The generator is deterministic, so the same size and seed always give the same bytes and an
  // extracted file can be compared byte for byte. Each byte is the top 8 bits of the 32-bit state.
  quint32 state = static_cast<quint8>(seed) + 1;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_common::TestApp();
    // If either temporary folder or the bin folder is missing, the assertion skips the test body.
    ASSERT_TRUE(m_Logs.isValid() && m_Bin.exists() && m_Out.isValid());
    m_Folder = m_Logs.path() + "/";
  }

  // A "log" that records its arguments, one a line, prints `output` and exits with `code`.
  void InstallLogRecorder(const QByteArray& output, int code) {
    Write(m_Bin.filePath("output"), output);
    // The script writes each argument on its own line to the arguments file in m_Bin, prints the
    // output file, and exits with code. The paths are quoted, and the file is then made
    // owner-executable.
    const QString script = QStringLiteral(
                               "#!/bin/sh\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1/arguments'\n"
                               "cat '%1/output'\n"
                               "exit %2\n")
                               .arg(m_Bin.path())
                               .arg(code);
    const QString path = m_Bin.filePath("log");
    Write(path, script.toUtf8());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  // Runs a logs worker on its own thread as the report does; the signal it sent.
  QString RunLogsWorker(QString* error = nullptr) {
    QThread thread;
    auto* worker = new QLogsArchiveWorker(m_Folder, {}, QStringLiteral("logs.zip"), kPassword);
    // The worker runs on thread, and its signals reach receiver on this thread through queued
    // connections. The lambdas therefore run only while WaitFor processes events here, which makes
    // them safe to touch these locals.
    worker->moveToThread(&thread);
    QString created;
    QString failed;
    int finished = 0;
    // The results come to this thread, as they come to the report's sender.
    QObject receiver;
    QObject::connect(worker, &QArchiveWorker::ZipCreated, &receiver, [&](const QString& name) { created = name; });
    QObject::connect(worker, &QArchiveWorker::ZipError, &receiver, [&](const QString& text) { failed = text; });
    QObject::connect(worker, &QArchiveWorker::finished, &receiver, [&] { ++finished; });
    QObject::connect(&thread, &QThread::started, worker, &QArchiveWorker::process);
    // deleteLater on finished is the only owner of the worker, which was made with new and has no
    // parent.
    QObject::connect(worker, &QArchiveWorker::finished, worker, &QObject::deleteLater);
    thread.start();
    EXPECT_TRUE(test_common::WaitFor([&] { return finished > 0; }, test_common::Events(), std::chrono::seconds(60)));
    thread.quit();
    thread.wait();
    EXPECT_EQ(finished, 1);
    // Exactly one of ZipCreated or ZipError must have carried text.
    EXPECT_TRUE(created.isEmpty() != failed.isEmpty());
    if (error) *error = failed;
    return created;
  }

  QStringList Entries() {
    // unzip -Z1 lists entry names one per line without extracting, so it needs no password.
    const SRun run = RunProgram(QStringLiteral("unzip"), {QStringLiteral("-Z1"), m_Folder + "logs.zip"});
    EXPECT_EQ(run.code, 0) << run.output.constData();
    return QString::fromUtf8(run.output).split('\n', Qt::SkipEmptyParts);
  }

  QTemporaryDir m_Logs;
  // Where the code under test finds "log".
  const QDir m_Bin{services_test::PlatformBin()};
  QTemporaryDir m_Out;
  QString m_Folder;
};

TEST_F(ArchiveTest, UnzipAndSevenZipExtractBothLogsWithThePassword) {
  const QByteArray appLog = Sample(20000, 'a');
  const QByteArray driverLog = "12:00:01 [Zuno] audio: started\n12:00:02 [Zuno] camera: frame\n";
  Write(m_Folder + "webcam.log", appLog);
  InstallLogRecorder(driverLog, 0);

  // The archive holds webcam.log followed by webcam_driver.log, and the second holds what the
  // recorded "log" printed.
  EXPECT_EQ(RunLogsWorker(), QStringLiteral("logs.zip"));
  EXPECT_EQ(Entries(), (QStringList{"webcam.log", "webcam_driver.log"}));

  const QString archive = m_Folder + "logs.zip";
  const struct {
    QString program;
    QStringList arguments;
    QString into;
  } extractors[] = {
      {"unzip", {"-P", kPassword, "-d", m_Out.filePath("unzip"), archive}, m_Out.filePath("unzip")},
      {"7z", {"x", "-p" + kPassword, "-o" + m_Out.filePath("7z"), archive}, m_Out.filePath("7z")},
  };
  for (const auto& extractor : extractors) {
    SCOPED_TRACE(extractor.program.toStdString());
    const SRun run = RunProgram(extractor.program, extractor.arguments);
    ASSERT_EQ(run.code, 0) << run.output.constData();
    EXPECT_EQ(QDir(extractor.into).entryList(QDir::Files), (QStringList{"webcam.log", "webcam_driver.log"}));
    EXPECT_EQ(ReadAll(extractor.into + "/webcam.log"), appLog);
    EXPECT_EQ(ReadAll(extractor.into + "/webcam_driver.log"), driverLog);
  }
}

TEST_F(ArchiveTest, ALogWrittenMeanwhileGoesInAsAPrefix) {
  Write(m_Folder + "webcam.log", Sample(50000, 'd'));
  InstallLogRecorder("", 0);
  std::atomic<bool> done{false};
  // A second thread appends lines while the worker archives. The archived log must hold at least
  // the original 50000 bytes and be a prefix of the final file.
  std::thread logger([&] {
    QFile log(m_Folder + "webcam.log");
    if (!log.open(QIODevice::Append)) return;
    for (int i = 0; !done; ++i) {
      log.write(QStringLiteral("12:00:00 (1) [INFO] line %1\n").arg(i).toUtf8());
      log.flush();
    }
  });
  const QString created = RunLogsWorker();
  done = true;
  logger.join();
  ASSERT_EQ(created, QStringLiteral("logs.zip"));
  ASSERT_EQ(RunProgram("unzip", {"-P", kPassword, "-d", m_Out.path(), m_Folder + "logs.zip"}).code, 0);
  const QByteArray zipped = ReadAll(m_Out.filePath("webcam.log"));
  EXPECT_GE(zipped.size(), 50000);
  EXPECT_TRUE(ReadAll(m_Folder + "webcam.log").startsWith(zipped));
}

TEST_F(ArchiveTest, AWrongPasswordExtractsNothing) {
  Write(m_Folder + "webcam.log", Sample(5000, 'b'));
  InstallLogRecorder("", 0);
  ASSERT_EQ(RunLogsWorker(), QStringLiteral("logs.zip"));
  const QString archive = m_Folder + "logs.zip";
  EXPECT_NE(RunProgram("unzip", {"-P", "Rm7Kx2Qv9Tbx", "-d", m_Out.filePath("unzip"), archive}).code, 0);
  EXPECT_NE(RunProgram("7z", {"x", "-pRm7Kx2Qv9Tbx", "-o" + m_Out.filePath("7z"), archive}).code, 0);
}

// The system log command must get these ten arguments, in this order.
TEST_F(ArchiveTest, TheLogCommandGetsItsTenArguments) {
  Write(m_Folder + "webcam.log", "line\n");
  InstallLogRecorder("", 0);
  RunLogsWorker();
  EXPECT_EQ(QString::fromUtf8(ReadAll(m_Bin.filePath("arguments"))).split('\n', Qt::SkipEmptyParts),
            (QStringList{"show", "--style", "compact", "--last", "1h", "--info", "--no-debug", "-predicate",
                         "eventMessage contains \"[Zuno]\"", "--debug"}));
}

TEST_F(ArchiveTest, AFailingOrMissingLogCommandLeavesTheApplicationLogAlone) {
  Write(m_Folder + "webcam.log", "line\n");
  // The first round uses a recorder that prints a line and exits with 3; the second has no "log"
  // at all. Removing it at the start of each round is what leaves the second round without one.
  // Both rounds must still archive webcam.log alone.
  for (const bool installed : {true, false}) {
    SCOPED_TRACE(installed ? "fails" : "missing");
    QFile::remove(m_Bin.filePath("log"));
    if (installed) InstallLogRecorder("12:00:01 [Zuno] half\n", 3);
    EXPECT_EQ(RunLogsWorker(), QStringLiteral("logs.zip"));
    EXPECT_EQ(Entries(), QStringList{"webcam.log"});
  }
}

TEST_F(ArchiveTest, ALogCommandStillRunningAfterThirtySecondsIsLeftOut) {
  Write(m_Folder + "webcam.log", "line\n");
  const QString path = m_Bin.filePath("log");
  // This script prints one line, then replaces itself with a 120 s sleep. RunLogsWorker allows 60
  // s, so the worker must give up on the command sooner and archive webcam.log alone.
  Write(path, "#!/bin/sh\necho '12:00:01 [Zuno] early'\nexec /bin/sleep 120\n");
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_EQ(RunLogsWorker(), QStringLiteral("logs.zip"));
  EXPECT_EQ(Entries(), QStringList{"webcam.log"});
}

TEST_F(ArchiveTest, WithoutTheApplicationLogTheArchiveFails) {
  // Without webcam.log no archive name is reported, and the error names the missing path.
  InstallLogRecorder("", 0);
  QString error;
  EXPECT_TRUE(RunLogsWorker(&error).isEmpty());
  EXPECT_EQ(error, "Couldn't open " + m_Folder + "webcam.log");
}

TEST_F(ArchiveTest, AnUnreadableInputEndsTheArchiveThere) {
  Write(m_Folder + "a.txt", "a");
  Write(m_Folder + "c.txt", "c");
  const QString archive = m_Folder + "logs.zip";
  // ZipFiles stops at the first input it cannot open. a.txt is archived, c.txt never is, and the
  // message names b.txt.
  EXPECT_EQ(ZipFiles(archive, m_Folder, {"a.txt", "b.txt", "c.txt"}, kPassword), "Couldn't open " + m_Folder + "b.txt");
  const QStringList entries = Entries();
  EXPECT_EQ(entries.value(0), "a.txt");
  EXPECT_FALSE(entries.contains("c.txt"));
}

TEST_F(ArchiveTest, AnArchiveThatCannotBeOpenedIsReported) {
  // The archive's parent folder does not exist, so the archive itself cannot be opened and the
  // message names it.
  const QString archive = m_Folder + "missing/logs.zip";
  EXPECT_EQ(ZipFiles(archive, m_Folder, {}, kPassword), "Couldn't open " + archive);
}

TEST_F(ArchiveTest, AFullDiskIsAnErrorNotAnArchive) {
  Write(m_Folder + "webcam.log", Sample(20000, 'c'));
  // /dev/full opens, but every write to it fails with no space left. The error names both the
  // input being written and the archive.
  EXPECT_EQ(ZipFiles("/dev/full", m_Folder, {"webcam.log"}, kPassword),
            "Couldn't write to " + m_Folder + "webcam.log in /dev/full");
}

}  // namespace
