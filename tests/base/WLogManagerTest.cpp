/*
 * Tests the log manager, which decodes each line from UTF-8 to wide text and forwards it to the
 * one observer installed by a live CWLogManager object. Two helpers are tested as well: WriteLog,
 * which passes a QString with a level, and LogStream, a stream buffer that hands each completed
 * line to a sink function. CaptureObserver records what arrives, and the LogStream tests collect
 * sink lines in mutex-guarded globals.
 */
#include "base/WLogManager.h"
#include "tests/base/LogThrough.h"

#include <gtest/gtest.h>

#include <QString>
#include <clocale>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/WriteLog.h"

namespace {

class CaptureObserver : public utils::CWLogManager::IObserver {
 public:
  struct Line {
    uint32_t level;
    std::wstring text;
  };
  // Copies the text by length, so embedded zero characters survive, as the a\0b decode case needs.
  void Write(uint32_t level, const wchar_t* text, size_t length) override {
    lines.push_back({level, std::wstring(text, length)});
  }
  void Flush() override {}
  std::vector<Line> lines;
};

TEST(WLogManagerTest, LinesReachOnlyTheInstalledObserver) {
  CaptureObserver observer;
  Log(0, "before");
  {
    utils::CWLogManager installation(&observer);
    Log(0, "inside");
    // Levels are not filtered here: level 7 reaches the observer unchanged.
    Log(7, "any level");
  }
  Log(0, "after");
  ASSERT_EQ(observer.lines.size(), 2u);
  EXPECT_EQ(observer.lines[0].level, 0u);
  EXPECT_EQ(observer.lines[0].text, L"inside");
  EXPECT_EQ(observer.lines[1].level, 7u);
}

TEST(WLogManagerTest, ObserverMayBeInstalledAgainAfterRemoval) {
  CaptureObserver first, second;
  { utils::CWLogManager installation(&first); }
  {
    utils::CWLogManager installation(&second);
    Log(1, "x");
  }
  EXPECT_TRUE(first.lines.empty());
  EXPECT_EQ(second.lines.size(), 1u);
}

struct DecodeCase {
  std::string utf8;
  std::wstring wide;
};

// Log text is UTF-8 whatever the locale; what is not valid UTF-8 becomes U+FFFD and
// never makes the log call fail (under the C locale the C library would refuse it).
TEST(WLogManagerTest, DecodesUtf8UnderCLocaleWithReplacement) {
  const std::string old = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "C");
  // Valid sequences, four-byte ones and an embedded zero included, decode exactly; a sequence cut
  // short yields one U+FFFD, while bytes that cannot begin or continue a valid sequence yield one
  // each, as the overlong, surrogate and out-of-range cases show.
  const std::vector<DecodeCase> cases = {
      {"caf\xc3\xa9", L"caf\u00e9"},
      {"\xe2\x82\xac 5", L"\u20ac 5"},
      {"\xf0\x9f\x98\x80", L"\U0001F600"},
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"\xff", L"\uFFFD"},
      {"x\xc3", L"x\uFFFD"},              // cut at the end
      {"\xe2\x82x", L"\uFFFDx"},          // cut inside
      {"\xc0\xaf", L"\uFFFD\uFFFD"},      // overlong
      {"\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xf4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\x80\xbf", L"\uFFFD\uFFFD"},
  };
  CaptureObserver observer;
  {
    utils::CWLogManager installation(&observer);
    for (const DecodeCase& c : cases) EXPECT_NO_THROW(Log(2, c.utf8));
  }
  std::setlocale(LC_ALL, old.c_str());
  ASSERT_EQ(observer.lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(observer.lines[i].text, cases[i].wide) << "case " << i;
}

TEST(WLogManagerTest, ObserverExceptionReleasesTheLock) {
  struct Throwing : utils::CWLogManager::IObserver {
    void Write(uint32_t, const wchar_t*, size_t) override { throw std::runtime_error("disk gone"); }
    void Flush() override {}
  } throwing;
  {
    utils::CWLogManager installation(&throwing);
    // The observer's exception reaches the caller; the installation and write that follow show the
    // manager is still usable.
    EXPECT_THROW(Log(0, "x"), std::runtime_error);
  }
  CaptureObserver observer;
  utils::CWLogManager installation(&observer);
  Log(0, "still works");
  EXPECT_EQ(observer.lines.size(), 1u);
}

TEST(WriteLogTest, PassesUtf8UpToFirstZeroCharacter) {
  CaptureObserver observer;
  {
    utils::CWLogManager installation(&observer);
    WriteLog(QString::fromUtf8("gr\xc3\xbc\xc3\x9f"), 3);
    // Text after the zero character is not passed on, and an empty QString still produces one
    // empty line.
    WriteLog(QString("ab") + QChar(0) + QString("cd"), 1);
    WriteLog(QString(), 0);
  }
  ASSERT_EQ(observer.lines.size(), 3u);
  EXPECT_EQ(observer.lines[0].level, 3u);
  EXPECT_EQ(observer.lines[0].text, L"gr\u00fc\u00df");
  EXPECT_EQ(observer.lines[1].level, 1u);
  EXPECT_EQ(observer.lines[1].text, L"ab");
  EXPECT_EQ(observer.lines[2].text, L"");
}

// Globals because the sink is a plain function; the mutex guards them when several threads
// complete lines at once.
std::mutex g_SinkMutex;
std::vector<std::string> g_SinkLines;

void RecordLine(const char* line) {
  std::lock_guard<std::mutex> lock(g_SinkMutex);
  g_SinkLines.push_back(line);
}

TEST(LogStreamTest, HandsCompletedLinesToTheSinkAndStartsAfresh) {
  // Cleared first since the globals outlive each test.
  g_SinkLines.clear();
  LogStream buffer(&RecordLine);
  std::ostream out(&buffer);
  out << "abc" << 12;
  EXPECT_TRUE(g_SinkLines.empty());
  out << "def\n";
  out << "next\r";
  out.put('z');
  out.put('\n');
  out << std::endl;
  // A newline or carriage return ends a line and stays in it; text before that, across several
  // insertions, waits in the buffer, and std::endl's newline alone forms a line.
  EXPECT_EQ(g_SinkLines, (std::vector<std::string>{"abc12def\n", "next\r", "z\n", "\n"}));
  EXPECT_TRUE(out.good());
}

TEST(LogStreamTest, ConcurrentWritersHandOverWholeLines) {
  g_SinkLines.clear();
  LogStream buffer(&RecordLine);
  std::ostream out(&buffer);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&out, t] {
      const std::string line = "writer " + std::to_string(t) + " line\n";
      for (int i = 0; i < 200; ++i) out.write(line.data(), static_cast<std::streamsize>(line.size()));
    });
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(g_SinkLines.size(), 800u);
  // 4 threads × 200 writes give 800 lines, each the 14 characters of one writer's line, so no two
  // writes were mixed.
  for (const std::string& l : g_SinkLines) EXPECT_TRUE(l.size() == 14 && l.compare(0, 7, "writer ") == 0) << l;
}

TEST(LogStreamTest, GlobalStreamAcceptsTraces) {
  g_LogStream << "socket trace " << 42 << std::endl;
  EXPECT_TRUE(g_LogStream.good());
}

}  // namespace
