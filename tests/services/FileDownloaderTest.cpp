// The downloader against the test servers: what reaches the target file, the
// error texts, the inactivity limit, and that a failure leaves neither a cut
// file nor a temporary, and an older file of that name as it was.
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "services/FileDownloader.h"
#include "tests/common/TestApp.h"
#include "tests/services/UpdaterFixture.h"

namespace updater_test {
namespace {

using test_servers::SAnswer;

// Content of the file already at the target; a failed download must leave exactly this.
const QByteArray kOld = "an older installer";

// A fixed byte pattern with zeros and high bytes in it. For example, bytes 0, 1 and 2 are 0, 7 and
// 14, and from byte 251 on, the i / 251 term adds 1, shifting the sequence.
QByteArray Body(int size) {
  QByteArray body(size, '\0');
  for (int i = 0; i < size; ++i) body[i] = static_cast<char>(i * 7 + i / 251);
  return body;
}

// finished is set by either finished signal, error only by the error signal, and memory only by
// the finished signal that carries a body.
struct SOutcome {
  bool finished = false;
  QString error;
  QByteArray memory;
};

// Runs one download to its end.
SOutcome Download(const QUrl& url, const QString& target) {
  // Three signals can end the run: the argument-free finished(), finished(QByteArray) carrying the
  // body, and error(text). Each one sets done, so the wait below stops at the first.
  QFileDownloader downloader(nullptr);
  SOutcome outcome;
  bool done = false;
  QObject::connect(&downloader, qOverload<>(&QFileDownloader::finished), [&] { outcome.finished = done = true; });
  QObject::connect(&downloader, qOverload<QByteArray>(&QFileDownloader::finished), [&](const QByteArray& body) {
    outcome.memory = body;
    outcome.finished = done = true;
  });
  QObject::connect(&downloader, &QFileDownloader::error, [&](const QString& text) {
    outcome.error = text;
    done = true;
  });
  // The cases for a silent or stalled server expect "Operation canceled", which has to end them
  // before the 60 s wait below runs out.
  EXPECT_TRUE(downloader.start(url, target, 15000));
  EXPECT_TRUE(test_common::WaitFor([&] { return done; }, test_common::Events(), std::chrono::seconds(60)));
  return outcome;
}

struct SCase {
  const char* name;
  SAnswer answer;
  QString error;  // empty: the body arrives whole
};

// Copies the answer and overrides its three timing fields. For example, With(a, 0, 1000) on a
// Stall answer sends 1000 body bytes and then nothing more.
SAnswer With(SAnswer a, double interval, qint64 after = 0, int chunk = 0) {
  a.interval = interval;
  a.after = after;
  a.chunk = chunk;
  return a;
}

class FileDownloaderTest : public UpdaterFixture, public ::testing::WithParamInterface<SCase> {
 protected:
  // The target's folder holds the older file and nothing else.
  QStringList Folder() const { return QDir(m_Dir.path()).entryList(QDir::Files | QDir::Hidden); }
  // The name holds a space, which both the target path and the scripted URL path must carry
  // through.
  QString Target() const { return m_Dir.filePath(QStringLiteral("Zuno Installer.pkg")); }
  QTemporaryDir m_Dir;
};

// 300000 bytes, so the Chunked case with 50000-byte pieces sends it in 6 pieces.
const QByteArray kBody = Body(300000);

// Each case starts with kOld at the target. Success must replace it with the body and failure must
// leave it byte for byte; either way the folder may hold only that one file, so no temporary
// remains.
TEST_P(FileDownloaderTest, IntoAFile) {
  const SCase& c = GetParam();
  QFile old(Target());
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write(kOld);
  old.close();
  m_Servers.Script(QStringLiteral("/files/Zuno Installer.pkg"), {c.answer});
  const SOutcome outcome = Download(m_Servers.Url(QStringLiteral("/files/Zuno Installer.pkg")), Target());
  EXPECT_EQ(outcome.error, c.error);
  EXPECT_EQ(outcome.finished, c.error.isEmpty());
  QFile file(Target());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // On success the answer's own body is expected, so Trickled expects "abc" rather than kBody.
  EXPECT_EQ(file.readAll(), c.error.isEmpty() ? c.answer.body : kOld);
  EXPECT_EQ(Folder(), QStringList{QStringLiteral("Zuno Installer.pkg")});
}

const QString kCanceled = QStringLiteral("Operation canceled");

// Each parameter's name becomes the test name, e.g. Deliveries/FileDownloaderTest.Cut. A silent
// server sends no headers, so its error carries the "Invalid http response: " prefix, while a
// stall after the headers yields the bare cancel text.
INSTANTIATE_TEST_SUITE_P(
    Deliveries, FileDownloaderTest,
    ::testing::Values(SCase{"Sized", SAnswer::Body(kBody), {}},
                      SCase{"Chunked", With(SAnswer::Of(SAnswer::Chunked, kBody), 0.01, 0, 50000), {}},
                      // One byte every 10 s keeps the transfer alive however long it takes.
                      SCase{"Trickled", With(SAnswer::Of(SAnswer::Trickle, "abc"), 10), {}},
                      SCase{"SilentBeforeHeaders", SAnswer::Of(SAnswer::Silence),
                            QStringLiteral("Invalid http response: ") + kCanceled},
                      SCase{"StalledAfterHeaders", With(SAnswer::Of(SAnswer::Stall, kBody), 0, 1000), kCanceled},
                      SCase{"NotFound", SAnswer::Status(404), QStringLiteral("Invalid http response (Not Found)")},
                      SCase{"Cut", With(SAnswer::Of(SAnswer::Cut, kBody), 0, 1000),
                            QStringLiteral("Connection closed")}),
    [](const ::testing::TestParamInfo<SCase>& info) { return std::string(info.param.name); });

// An empty target makes the body arrive through finished(QByteArray) instead of being written to
// disk.
TEST_F(UpdaterFixture, WithoutTargetTheBodyComesInMemory) {
  m_Servers.Script(QStringLiteral("/webcam/webcam.json"), {SAnswer::Body("{}")});
  const SOutcome outcome = Download(ManifestUrl(), {});
  EXPECT_TRUE(outcome.finished);
  EXPECT_EQ(outcome.memory, "{}");
}

TEST_F(UpdaterFixture, AnUnwritableTargetIsReported) {
  m_Servers.Script(QStringLiteral("/x.pkg"), {SAnswer::Body("data")});
  // A folder that does not exist, so opening the target for writing fails.
  const QString target = QStringLiteral("/nonexistent-folder/x.pkg");
  EXPECT_EQ(Download(m_Servers.Url(QStringLiteral("/x.pkg")), target).error,
            QStringLiteral("Failed to open file \"%1\" for writing").arg(target));
}

// A second start while the first one runs must return false and log once, and after a 200 ms drain
// no second body may have come.
TEST_F(UpdaterFixture, OneRequestAtATime) {
  m_Servers.Script(QStringLiteral("/webcam/webcam.json"), {SAnswer::Body("first")});
  QFileDownloader downloader(nullptr);
  QSignalSpy bodies(&downloader, qOverload<QByteArray>(&QFileDownloader::finished));
  EXPECT_TRUE(downloader.start(ManifestUrl(), {}, 15000));
  EXPECT_FALSE(downloader.start(m_Servers.Url(QStringLiteral("/other")), {}, 15000));
  ASSERT_TRUE(test_common::WaitFor([&] { return bodies.size() == 1; }, test_common::Events()));
  EXPECT_EQ(bodies[0][0].toByteArray(), "first");
  test_common::Drain(std::chrono::milliseconds(200));
  EXPECT_EQ(bodies.size(), 1);
  EXPECT_EQ(m_Log.Count("[QFileDownloader::start]: - refused, one request at a time"), 1);
}

// A disk that takes only part of the body: this program again, in a child
// whose files may not grow past 64 KiB.
constexpr char kChildUrl[] = "ZUNO_SHORT_WRITE_URL";
constexpr char kChildTarget[] = "ZUNO_SHORT_WRITE_TARGET";

// Runs only as the child: in a normal run the variable is unset and the test is skipped. The
// parent test below starts this program with both variables set and a file size limit.
TEST(FileDownloaderChild, ShortWrite) {
  if (!qEnvironmentVariableIsSet(kChildUrl)) GTEST_SKIP() << "run by FileDownloaderTest.ShortWriteLeavesTheOlderFile";
  signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
  test_common::TestApp();
  const QString target = qEnvironmentVariable(kChildTarget);
  EXPECT_EQ(Download(QUrl(qEnvironmentVariable(kChildUrl)), target).error,
            QStringLiteral("Failed to write file \"%1\" to disk").arg(target));
}

// The parent writes kOld at the target and scripts a 300000-byte body. It then runs this program
// under prlimit with a 65536-byte file size limit, filtered to the child test. The child must
// pass, and the older file and the folder must be as before.
TEST_F(UpdaterFixture, ShortWriteLeavesTheOlderFile) {
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("x.pkg"));
  QFile old(target);
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write(kOld);
  old.close();
  m_Servers.Script(QStringLiteral("/x.pkg"), {SAnswer::Body(kBody)});
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Plain HTTP, so the child's TLS configuration plays no part.
  env.insert(kChildUrl, m_Servers.Url(QStringLiteral("/x.pkg"), false).toString());
  env.insert(kChildTarget, target);
  child.setProcessEnvironment(env);
  // Both output channels go into one stream, so the child's whole test output can be printed on a
  // failure.
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QStringLiteral("/usr/bin/prlimit"),
              {QStringLiteral("--fsize=65536"), QCoreApplication::applicationFilePath(),
               QStringLiteral("--gtest_filter=FileDownloaderChild.ShortWrite")});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QByteArray output = child.readAll();
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  // A skipped child also exits with 0, so the output must show that its one test passed.
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll(), kOld);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("x.pkg")});
}

}  // namespace
}  // namespace updater_test
