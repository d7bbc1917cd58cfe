// Without a screen every alert is answered at once, a question with "Cancel"
// (nobody chose), and written to standard error and the log.
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Alerts.h"
#include "app/NSAlertWrapper.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestApp.h"
#include "tests/ui/UiHarness.h"

namespace {

using test_common::CLogCapture;

// OffscreenApp gives an application with no screen, which sends every alert down its no-screen
// path. Standard error is captured from the start of each test.
class AlertsOffscreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_test::OffscreenApp();
    testing::internal::CaptureStderr();
  }
  // What went to standard error since the test began; read once.
  std::string Stderr() { return testing::internal::GetCapturedStderr(); }
};

// Counts overlapping matches, since each search resumes one character past the last hit: "aa"
// occurs 3 times in "aaaa".
int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(AlertsOffscreenTest, ModalAlertsAnswerAtOnceAndAQuestionNo) {
  struct SCase {
    const char* name;
    std::function<bool()> show;
    bool result;
    std::string line;
    // This is the level of the first log line: the critical alert expects 2, the rest 0.
    uint32_t level;
    int resultLines;  // "result = 0", from the question alone
  };
  const SCase cases[] = {
      {"question", [] { return ShowQuestion(QStringLiteral("Warning!"), QStringLiteral("Switch?")); }, false,
       "Warning!: Switch? (no screen, answered \"Cancel\")", 0, 1},
      {"alert", [] { return ShowAlert(QStringLiteral("Warning!"), QStringLiteral("Update required.")); }, true,
       "Warning!: Update required. (no screen, answered \"Ok\")", 0, 0},
      {"critical alert", [] { return ShowCriticalAlert(QStringLiteral("Error!"), QStringLiteral("Busy.")); }, true,
       "Error!: Busy. (no screen, answered \"Ok\")", 2, 0},
      {"password prompt",
       [] {
         // The password starts non-empty so the test can see a cancelled prompt clear it.
         QString password = QStringLiteral("left over");
         const bool ok = AskPassword(password);
         EXPECT_EQ(password, QString());
         return ok;
       },
       false, "Enter password (no screen, answered \"Cancel\")", 0, 0},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    CLogCapture log;
    EXPECT_EQ(c.show(), c.result);
    ASSERT_GE(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].text, c.line);
    EXPECT_EQ(log.Lines()[0].level, c.level);
    // Only the question logs a "result = 0" line, and no case logs "result = 1".
    EXPECT_EQ(log.Count("result = 0", 0), c.resultLines) << log.Text();
    EXPECT_EQ(log.Count("result = 1"), 0) << log.Text();
  }
  const std::string err = Stderr();
  // Across all four cases, each answer line reaches standard error exactly once, newline included.
  for (const SCase& c : cases) EXPECT_EQ(Occurrences(err, c.line + "\n"), 1) << err;
}

TEST_F(AlertsOffscreenTest, ASheetAnswersOnceFromTheEventLoopAfterItReturned) {
  QWidget form;
  form.show();
  std::vector<long> answers;
  // The answer must not come during this call; it arrives later from the event loop.
  ShowSheetAlert("Email verification", "Email cannot be empty.", &form, [&](long r) { answers.push_back(r); });
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(test_common::WaitFor([&] { return !answers.empty(); }, test_common::Events()));
  // Running the loop a little longer after the first answer would expose a second one.
  test_common::Drain(std::chrono::milliseconds(50));
  EXPECT_EQ(answers, std::vector<long>{1000});
  EXPECT_NE(Stderr().find("Email verification: Email cannot be empty. (no screen, answered \"Ok\")"),
            std::string::npos);
}

TEST_F(AlertsOffscreenTest, ASheetWithItsOkDisabledIsAnsweredOnceOkIsEnabled) {
  QWidget form;
  form.show();
  NSAlertWrapper sheet;
  sheet.SetMessageText("Report problem");
  sheet.SetInformativeText("Sending report...");
  sheet.AddButton("Ok");
  sheet.SetButtonEnabled(0, false);
  std::vector<long> answers;
  sheet.BeginSheet(&form, [&](long r) { answers.push_back(r); });
  // With Ok disabled, 100 ms of events bring no answer.
  test_common::Drain(std::chrono::milliseconds(100));
  EXPECT_TRUE(answers.empty());

  sheet.SetInformativeText("Sent successfully");
  // Enabling Ok releases the answer. The single "(no screen" line carries the text set before
  // enabling, so the sheet is answered once, at that point.
  sheet.SetButtonEnabled(0, true);
  EXPECT_TRUE(test_common::WaitFor([&] { return !answers.empty(); }, test_common::Events()));
  test_common::Drain(std::chrono::milliseconds(50));
  EXPECT_EQ(answers, std::vector<long>{1000});
  const std::string err = Stderr();
  EXPECT_EQ(Occurrences(err, "(no screen"), 1) << err;
  EXPECT_EQ(Occurrences(err, "Report problem: Sent successfully (no screen, answered \"Ok\")\n"), 1) << err;
}

// A Cancel button is chosen whenever one is present, even with Ok enabled. Without one the enabled
// button answers, and a lone disabled Ok gives false with a "no button" line.
TEST_F(AlertsOffscreenTest, RunModalAnswersCancelWhereThereIsOneElseItsEnabledButton) {
  struct SCase {
    const char* name;
    std::vector<std::string> buttons;
    bool firstEnabled;
    bool result;
    std::string answer;
  };
  const SCase cases[] = {
      {"question", {"Ok", "Cancel"}, true, false, "Cancel"},
      {"question, Ok disabled", {"Ok", "Cancel"}, false, false, "Cancel"},
      {"message", {"Ok"}, true, true, "Ok"},
      {"message, Ok disabled", {"Ok"}, false, false, ""},
  };
  const auto line = [](const SCase& c) {
    return c.answer.empty() ? std::string("Report problem (no screen, no button to answer with)")
                            : "Report problem (no screen, answered \"" + c.answer + "\")";
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    CLogCapture log;
    NSAlertWrapper alert;
    alert.SetMessageText("Report problem");
    for (const std::string& title : c.buttons) alert.AddButton(title);
    alert.SetButtonEnabled(0, c.firstEnabled);
    EXPECT_EQ(alert.RunModal(), c.result);
    // Each case's line must be logged exactly once.
    EXPECT_EQ(log.Count(line(c)), 1) << log.Text();
  }
  const std::string err = Stderr();
  // Standard error is only searched for each line, not counted.
  for (const SCase& c : cases) EXPECT_NE(err.find(line(c) + "\n"), std::string::npos) << err;
}

}  // namespace
