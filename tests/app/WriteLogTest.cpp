/*
 * Tests WriteLog, which passes a QString and a numeric level to the log manager that CLogCapture
 * records. A table checks that the level arrives unchanged and the text arrives as UTF-8 bytes cut
 * at the first zero character. A second test makes the log lock fail while a destructor is
 * logging. That line must be dropped and exactly one line written to standard error, with no
 * exception, and logging must work again afterwards.
 */
#include "app/WriteLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "tests/common/LockFailure.h"
#include "tests/common/LogCapture.h"

namespace {

using test_common::CLogCapture;

TEST(WriteLogTest, HandsTheLevelAndTheBytesUpToAZeroToTheLogManager) {
  struct SCase {
    const char* name;
    QString text;
    int level;
    std::string logged;
  };
  const SCase cases[] = {
      {"info", QStringLiteral("camera found"), 0, "camera found"},
      {"warning", QStringLiteral("slow"), 1, "slow"},
      {"error", QStringLiteral("gone"), 2, "gone"},
      {"debug", QStringLiteral("frame 7"), 3, "frame 7"},
      {"a zero character ends the line", QStringLiteral("before") + QChar(0) + QStringLiteral("after"), 0, "before"},
      {"empty text is a line of length 0", QString(), 0, ""},
      // 10 characters, 17 bytes: a character count would cut the line.
      {"multibyte text is counted in bytes", QString::fromUtf8(u8"Gr\u00f6\u00dfe \u20ac \U0001F600!"), 2,
       u8"Gr\u00f6\u00dfe \u20ac \U0001F600!"},
  };
  // Each case gets its own capture, so lines from earlier cases never count towards the single
  // line expected here.
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    CLogCapture log;
    WriteLog(c.text, c.level);
    const std::vector<CLogCapture::SLine> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u) << log.Text();
    EXPECT_EQ(lines[0].level, static_cast<uint32_t>(c.level));
    EXPECT_EQ(lines[0].text, c.logged);
  }
}

// Logs as a destructor does: an exception leaving it would end the program.
struct SLogsWhenDestroyed {
  ~SLogsWhenDestroyed() { WriteLog(QStringLiteral("closing"), 0); }
};

TEST(WriteLogTest, ALogLockThatFailsDropsTheLineWithOneNoteOnStandardError) {
  CLogCapture log;
  testing::internal::CaptureStderr();
  {
    SLogsWhenDestroyed caller;
    // The failure is armed inside the block, just before the closing brace runs
    // ~SLogsWhenDestroyed, so the only lock taken while it is pending is the one inside that
    // WriteLog call.
    test_common::FailNextMutexLock(EINVAL);
  }
  const std::string note = testing::internal::GetCapturedStderr();
  // A failure still pending here would mean WriteLog never tried to lock, and the other checks
  // would prove nothing.
  EXPECT_FALSE(test_common::MutexLockFailurePending()) << "the log manager took no lock";
  EXPECT_EQ(log.Count("closing"), 0) << log.Text();
  EXPECT_NE(note.find("pthread_mutex_lock failed"), std::string::npos) << note;
  EXPECT_NE(note.find("closing"), std::string::npos) << note;
  // A single newline means the note is one line that holds both the lock error and the dropped
  // text.
  EXPECT_EQ(std::count(note.begin(), note.end(), '\n'), 1) << note;

  // The failure was one-shot: the next line must reach the log manager normally.
  WriteLog(QStringLiteral("next"), 0);
  EXPECT_TRUE(log.Has("next")) << log.Text();
}

}  // namespace
