/*
 * Tests CLogger installed through CWLogManager. Each test builds a logger on a folder inside a
 * fresh temporary directory and installs it for one scope. It then writes lines through Log and
 * inspects webcam.log, captured standard output and the DebugDialog's message list. Levels 0 to 3
 * are stamped and written to both file and console, and only level 3 is also queued to the dialog,
 * whose rows appear once the event loop runs. Rotation at start, folder creation, UTF-8 under the
 * C locale and concurrent writers are checked too.
 */
#include "base/Logger.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QListWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <clocale>
#include <memory>
#include <string>
#include <thread>

#include "app/DebugDialog.h"
#include "base/WLogManager.h"
#include "tests/base/LogThrough.h"

// The platform's font library keeps a cache for the process's lifetime.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  // LeakSanitizer calls this hook and reads one suppression per line; a leak: entry hides reports
  // whose stack passes through the named library.
  return "leak:libfontconfig\n";
}

namespace {

// Log size in bytes (6 × 1024 × 1024) at which the logger rotates on start;
// RotatesAtStartByLogSize shows that one byte less is kept and appended to.
constexpr qint64 kLimit = 6291456;

void EnsureApplication() {
  // Built once per process and never deleted, so every test's DebugDialog has an application; the
  // offscreen platform is set before construction so no display is needed.
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "base_log_test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  (void)app;
}

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  // A file that cannot be opened reads as empty, which the dropped-level case relies on when no
  // log was written.
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

void MakeFile(const QString& path, qint64 size, const QByteArray& content = {}) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(content);
  // Content is written first and resize then pads with zero bytes, so "first bytes" stays at the
  // head of a file of exactly size bytes; a size not above the content leaves just the content.
  if (size > content.size()) {
    ASSERT_TRUE(f.resize(size));
  }
}

// Numeric id of the calling thread in the form the logger prints after "Thread ID=", so it only
// matches lines written on the same thread.
QString ThreadId() { return QString::number(static_cast<quint64>(reinterpret_cast<quintptr>(QThread::currentThreadId()))); }

const QString kStamp = QStringLiteral(R"(\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \(Thread ID=)");

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApplication();
    ASSERT_TRUE(m_Dir.isValid());
    // Ends in a slash so file names are appended directly; the logs folder does not exist yet and
    // the logger creates it.
    m_Folder = m_Dir.path() + "/logs/";
    m_Dialog = std::make_unique<DebugDialog>(false, false, 200, nullptr);
  }
  QListWidget* List() { return m_Dialog->findChild<QListWidget*>(QStringLiteral("msg_list")); }
  QStringList Rows() {
    QStringList rows;
    for (int i = 0; i < List()->count(); ++i) rows << List()->item(i)->text();
    return rows;
  }
  QString LogPath() const { return m_Folder + "webcam.log"; }
  QString OldPath() const { return m_Folder + "webcam_old.log"; }

  QTemporaryDir m_Dir;
  QString m_Folder;
  std::unique_ptr<DebugDialog> m_Dialog;
};

struct LevelCase {
  uint32_t level;
  const char* tag;  // null: the line is dropped
};

TEST_F(LoggerTest, WritesOneStampedLinePerLevelToFileAndStandardOutput) {
  for (const LevelCase& c : {LevelCase{0, "INFO"}, LevelCase{1, "WARNING"}, LevelCase{2, "ERROR"},
                             LevelCase{3, "DEBUG"}, LevelCase{7, nullptr}}) {
    SCOPED_TRACE(c.level);
    // The file is removed for each level so it holds only this iteration's line, while the shared
    // dialog keeps its rows across iterations.
    QFile::remove(LogPath());
    QByteArray file;
    std::string console;
    {
      webcam_log::CLogger logger(m_Folder, m_Dialog.get());
      utils::CWLogManager installation(&logger);
      testing::internal::CaptureStdout();
      Log(c.level, "camera \"A\" ready");
      console = testing::internal::GetCapturedStdout();
      file = ReadAll(LogPath());
    }
    if (c.tag == nullptr) {
      EXPECT_TRUE(file.isEmpty());
      EXPECT_TRUE(console.empty());
      continue;
    }
    const QRegularExpression line("^" + kStamp + ThreadId() + QStringLiteral(R"(\) \[)") + c.tag +
                                  QStringLiteral(R"(\] camera "A" ready\r\n$)"));
    EXPECT_TRUE(line.match(QString::fromUtf8(file)).hasMatch()) << file.toStdString();
    // The console gets exactly the file bytes, CR LF included, followed by one more newline.
    EXPECT_EQ(console, file.toStdString() + "\n");
  }
  // Only the DEBUG line reached the debug window.
  QCoreApplication::processEvents();
  EXPECT_EQ(List()->count(), 1);
}

TEST_F(LoggerTest, DebugLineReachesDebugWindowWithItsTime) {
  webcam_log::CLogger logger(m_Folder, m_Dialog.get());
  utils::CWLogManager installation(&logger);
  testing::internal::CaptureStdout();
  Log(3, "decoder queue 4");
  Log(0, "not for the window");
  testing::internal::GetCapturedStdout();
  QCoreApplication::processEvents();
  ASSERT_EQ(List()->count(), 1);
  const QString row = List()->item(0)->text();
  // Group 1 captures the row's time, which is then looked for in the file stamp between the date
  // and the thread id.
  const QRegularExpression expected(QStringLiteral(R"(^\[(\d{2}:\d{2}:\d{2}\.\d{3})\] decoder queue 4$)"));
  const QRegularExpressionMatch m = expected.match(row);
  ASSERT_TRUE(m.hasMatch()) << row.toStdString();
  // The window shows the same moment as the file line.
  EXPECT_TRUE(QString::fromUtf8(ReadAll(LogPath())).contains(" " + m.captured(1) + " (Thread ID="));
}

TEST_F(LoggerTest, DebugLinesFromOtherThreadsArriveInOrder) {
  webcam_log::CLogger logger(m_Folder, m_Dialog.get());
  utils::CWLogManager installation(&logger);
  testing::internal::CaptureStdout();
  Log(3, "main 1");
  // Each join finishes the worker before the next Log call, so the order expected below is simply
  // the order of the Log calls.
  std::thread([] {
    Log(3, "worker 1");
    Log(3, "worker 2");
  }).join();
  EXPECT_EQ(List()->count(), 0);  // every line waits for the main thread's event loop
  Log(3, "main 2");
  std::thread([] { Log(3, "worker 3"); }).join();
  QCoreApplication::processEvents();
  testing::internal::GetCapturedStdout();
  QStringList texts;
  // mid(15) strips the "[hh:mm:ss.zzz] " prefix: one bracket, twelve time characters, one bracket
  // and one space.
  for (const QString& row : Rows()) texts << row.mid(15);
  EXPECT_EQ(texts, (QStringList{"main 1", "worker 1", "worker 2", "main 2", "worker 3"}));
}

TEST_F(LoggerTest, DebugWindowKeepsNewestTwentyLines) {
  std::thread([this] {
    for (int i = 1; i <= 12; ++i) m_Dialog->AddDebugMessage(QString("line %1").arg(i));
  }).join();
  for (int i = 13; i <= 25; ++i) m_Dialog->AddDebugMessage(QString("line %1").arg(i));
  QCoreApplication::processEvents();
  QStringList expected;
  for (int i = 6; i <= 25; ++i) expected << QString("line %1").arg(i);
  EXPECT_EQ(Rows(), expected);
}

struct RotationCase {
  qint64 logSize;
  bool oldPresent;
  bool rotated;  // the log starts empty
  bool moved;    // the large log became the old log
};

TEST_F(LoggerTest, RotatesAtStartByLogSize) {
  // One byte under the limit leaves the log in place; reaching the limit with no old log moves the
  // log to the old name; with an old log already there the new log still starts empty but the old
  // log is left as it was.
  for (const RotationCase& c : {RotationCase{kLimit - 1, false, false, false},
                                RotationCase{kLimit, false, true, true},
                                RotationCase{kLimit, true, true, false},
                                RotationCase{kLimit + 1000, true, true, false},
                                RotationCase{kLimit - 1, true, false, false}}) {
    SCOPED_TRACE(testing::Message() << c.logSize << " old " << c.oldPresent);
    QDir(m_Folder).removeRecursively();
    QDir().mkpath(m_Folder);
    MakeFile(LogPath(), c.logSize, "first bytes");
    if (c.oldPresent) MakeFile(OldPath(), 0, "kept old log");
    {
      webcam_log::CLogger logger(m_Folder, m_Dialog.get());
      utils::CWLogManager installation(&logger);
      testing::internal::CaptureStdout();
      Log(0, "after start");
      testing::internal::GetCapturedStdout();
    }
    const QByteArray log = ReadAll(LogPath());
    if (c.rotated) {
      // A rotated log begins with the new line's stamp, whose first characters are the current
      // year and a dot.
      EXPECT_TRUE(log.startsWith(QDateTime::currentDateTime().toString("yyyy.").toUtf8()));
    } else {
      EXPECT_EQ(log.left(11), QByteArray("first bytes"));
      EXPECT_GT(log.size(), c.logSize);
    }
    EXPECT_TRUE(log.endsWith(" after start\r\n"));
    if (c.moved) {
      EXPECT_EQ(QFileInfo(OldPath()).size(), c.logSize);
      EXPECT_EQ(ReadAll(OldPath()).left(11), QByteArray("first bytes"));
    } else if (c.oldPresent) {
      EXPECT_EQ(ReadAll(OldPath()), QByteArray("kept old log"));
    } else {
      EXPECT_FALSE(QFile::exists(OldPath()));
    }
  }
}

TEST_F(LoggerTest, CreatesMissingFolderWithParents) {
  const QString folder = m_Dir.path() + "/a/b/c/";
  {
    webcam_log::CLogger logger(folder, m_Dialog.get());
    utils::CWLogManager installation(&logger);
    testing::internal::CaptureStdout();
    Log(1, "first line");
    testing::internal::GetCapturedStdout();
  }
  EXPECT_TRUE(ReadAll(folder + "webcam.log").endsWith(") [WARNING] first line\r\n"));
}

TEST_F(LoggerTest, NonAsciiTextUnderCLocaleArrivesAsUtf8) {
  // Copied to a string because the pointer setlocale returns may be overwritten by the next call.
  const std::string old = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C");
  {
    webcam_log::CLogger logger(m_Folder, m_Dialog.get());
    utils::CWLogManager installation(&logger);
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(Log(0, "Caf\xc3\xa9 \xe2\x80\x94 Kamera \xff"));
    testing::internal::GetCapturedStdout();
  }
  std::setlocale(LC_ALL, old.c_str());
  // The valid sequences pass through unchanged and the lone 0xff byte comes out as EF BF BD, the
  // UTF-8 form of U+FFFD.
  EXPECT_TRUE(ReadAll(LogPath()).endsWith("[INFO] Caf\xc3\xa9 \xe2\x80\x94 Kamera \xef\xbf\xbd\r\n"));
}

TEST_F(LoggerTest, TwoThreadsWriteWholeLines) {
  constexpr int kLines = 300;
  {
    webcam_log::CLogger logger(m_Folder, m_Dialog.get());
    utils::CWLogManager installation(&logger);
    testing::internal::CaptureStdout();
    auto writer = [](const std::string& name) {
      for (int i = 0; i < kLines; ++i) Log(2, name + " line " + std::to_string(i) + " of the stream");
    };
    std::thread a(writer, "alpha"), b(writer, "beta");
    a.join();
    b.join();
    testing::internal::GetCapturedStdout();
  }
  const QString text = QString::fromUtf8(ReadAll(LogPath()));
  QStringList lines = text.split("\r\n");
  ASSERT_EQ(lines.takeLast(), QString());
  ASSERT_EQ(lines.size(), 2 * kLines);
  // \d+ instead of ThreadId() because the writers are not the main thread; a line mixing two
  // writes would fail this full-line match.
  const QRegularExpression line("^" + kStamp + QStringLiteral(R"(\d+\) \[ERROR\] (alpha|beta) line (\d+) of the stream$)"));
  int next[2] = {0, 0};
  for (const QString& l : lines) {
    const QRegularExpressionMatch m = line.match(l);
    ASSERT_TRUE(m.hasMatch()) << l.toStdString();
    const int who = m.captured(1) == "alpha" ? 0 : 1;
    // Each writer's numbers must appear as 0, 1, 2 and so on in file order, so no line is lost,
    // doubled or reordered within its thread.
    EXPECT_EQ(m.captured(2).toInt(), next[who]++);
  }
}

}  // namespace
