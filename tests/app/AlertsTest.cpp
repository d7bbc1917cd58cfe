// The alerts on a screen, answered as a person would: each button, Return,
// Escape and closing the window.
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "app/Alerts.h"
#include "app/NSAlertWrapper.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestApp.h"
#include "tests/ui/UiHarness.h"

namespace {

using test_common::CLogCapture;

// The ways a person can end an alert: three named buttons, two keys, and closing the window.
enum class EAnswer { Ok, Later, Cancel, Return, Escape, Close };

// Gives each answer a readable label for SCOPED_TRACE, so a failing table row names how it was
// answered.
const char* Name(EAnswer answer) {
  switch (answer) {
    case EAnswer::Ok: return "click Ok";
    case EAnswer::Later: return "click Later";
    case EAnswer::Cancel: return "click Cancel";
    case EAnswer::Return: return "Return";
    case EAnswer::Escape: return "Escape";
    case EAnswer::Close: return "close the window";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

// Sets up the screen harness to answer the next modal window in the chosen way; `before` runs with
// that window first, so its checks see the alert while it is still open.
void AnswerWhenModal(EAnswer answer, std::function<void(QWidget*)> before = {}) {
  switch (answer) {
    case EAnswer::Ok: return ui_test::ClickWhenModal(QStringLiteral("Ok"), std::move(before));
    case EAnswer::Later: return ui_test::ClickWhenModal(QStringLiteral("Later"), std::move(before));
    case EAnswer::Cancel: return ui_test::ClickWhenModal(QStringLiteral("Cancel"), std::move(before));
    case EAnswer::Return: return ui_test::KeyWhenModal(Qt::Key_Return, std::move(before));
    case EAnswer::Escape: return ui_test::KeyWhenModal(Qt::Key_Escape, std::move(before));
    case EAnswer::Close: return ui_test::CloseWhenModal(std::move(before));
  }
}

// The buttons' titles from left to right.
QStringList ButtonsInRow(QWidget* window) {
  // Only visible buttons count, since a message box may hold hidden ones.
  QList<QAbstractButton*> buttons;
  for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
    if (b->isVisible()) buttons.append(b);
  // Ordered by left edge in screen coordinates, so the list reads as a person sees the row,
  // whatever the order of the children.
  std::sort(buttons.begin(), buttons.end(),
            [](QAbstractButton* a, QAbstractButton* b) { return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x(); });
  QStringList titles;
  for (QAbstractButton* b : buttons) titles.append(b->text());
  return titles;
}

class AlertsTest : public ::testing::Test {
 protected:
  void SetUp() override { ui_test::ScreenApp(); }

  // A small window for the sheets.
  std::unique_ptr<QWidget> Form() {
    // Each sheet test gets its own 320 by 240 window, shown and settled, which is destroyed when
    // the returned pointer goes.
    auto form = std::make_unique<QWidget>();
    form->resize(320, 240);
    ui_test::ShowAndSettle(form.get());
    return form;
  }

  // Polls `done` and lets events run for 10 ms between tries, until it holds or WaitFor gives up.
  static bool Waits(const std::function<bool()>& done) { return test_common::WaitFor(done, [] { QTest::qWait(10); }); }
};

TEST_F(AlertsTest, ModalAlertsAnswerWithTheButtonChosen) {
  const QString title = QStringLiteral("Warning!");
  const QString text = QStringLiteral("This Zuno is currently wired.  Switch to wireless mode?");
  struct SCase {
    const char* function;
    EAnswer answer;
    bool result;
  };
  // Maps each row's function name to a call with the same title and text, so one loop covers all
  // three alert functions.
  const std::map<std::string, std::function<bool()>> functions = {
      {"ShowQuestion", [&] { return ShowQuestion(title, text); }},
      {"ShowAlert", [&] { return ShowAlert(title, text); }},
      {"ShowCriticalAlert", [&] { return ShowCriticalAlert(title, text); }},
  };
  // Only the question can be refused: Cancel, Escape and closing give false there, while Return
  // picks the default Ok. The plain and critical alerts have one button and report true however
  // they end.
  const SCase cases[] = {
      {"ShowQuestion", EAnswer::Ok, true},           {"ShowQuestion", EAnswer::Cancel, false},
      {"ShowQuestion", EAnswer::Return, true},       {"ShowQuestion", EAnswer::Escape, false},
      {"ShowQuestion", EAnswer::Close, false},       {"ShowAlert", EAnswer::Ok, true},
      {"ShowAlert", EAnswer::Return, true},          {"ShowAlert", EAnswer::Escape, true},
      {"ShowAlert", EAnswer::Close, true},           {"ShowCriticalAlert", EAnswer::Ok, true},
      {"ShowCriticalAlert", EAnswer::Return, true},  {"ShowCriticalAlert", EAnswer::Escape, true},
      {"ShowCriticalAlert", EAnswer::Close, true},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::string(c.function) + ", " + Name(c.answer));
    const bool critical = std::string(c.function) == "ShowCriticalAlert";
    const bool question = std::string(c.function) == "ShowQuestion";
    CLogCapture log;
    // Checked on the open box before it is answered: application modality, title as text, message
    // as informative text, Ok as default, and the warning icon only for the critical alert.
    AnswerWhenModal(c.answer, [&](QWidget* window) {
      auto* box = qobject_cast<QMessageBox*>(window);
      ASSERT_TRUE(box);
      EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
      EXPECT_EQ(box->text(), title);
      EXPECT_EQ(box->informativeText(), text);
      EXPECT_EQ(ButtonsInRow(box), question ? QStringList({"Ok", "Cancel"}) : QStringList({"Ok"}));
      ASSERT_TRUE(box->defaultButton());
      EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Ok"));
      EXPECT_EQ(box->icon(), critical ? QMessageBox::Warning : QMessageBox::NoIcon);
    });
    EXPECT_EQ(functions.at(c.function)(), c.result);
    // The title and text are logged once per call; Count's second argument is 2 for the critical
    // alert and 0 for the others.
    EXPECT_EQ(log.Count((title + QStringLiteral(": ") + text).toStdString(), critical ? 2 : 0), 1) << log.Text();
    // Only the question logs its result, exactly once, as 1 or 0.
    EXPECT_EQ(log.Count(c.result ? "result = 1" : "result = 0", 0), question ? 1 : 0) << log.Text();
  }
}

TEST_F(AlertsTest, ThePasswordPromptHandsOverWhatWasTypedEvenWhenCancelled) {
  const struct {
    EAnswer answer;
    bool result;
  } cases[] = {{EAnswer::Ok, true},
               {EAnswer::Cancel, false},
               {EAnswer::Return, true},
               {EAnswer::Escape, false},
               {EAnswer::Close, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Name(c.answer));
    CLogCapture log;
    // Text is typed before answering, so the check below shows the typed text is handed over even
    // on Cancel, Escape or close.
    AnswerWhenModal(c.answer, [](QWidget* window) {
      auto* field = window->findChild<QLineEdit*>();
      ASSERT_TRUE(field);
      // The field must be exactly 290 by 21, in password mode and focused.
      EXPECT_EQ(field->size(), QSize(290, 21));
      EXPECT_EQ(field->echoMode(), QLineEdit::Password);
      EXPECT_TRUE(field->hasFocus());
      EXPECT_EQ(ButtonsInRow(window), QStringList({"Ok", "Cancel"}));
      QTest::keyClicks(field, QStringLiteral("s3cret"));
    });
    QString password;
    EXPECT_EQ(AskPassword(password), c.result);
    EXPECT_EQ(password, QStringLiteral("s3cret"));
    EXPECT_TRUE(log.Has("Enter password")) << log.Text();
  }
}

TEST_F(AlertsTest, ASheetReturnsAtOnceAndItsCompletionHearsTheAnswerOnce) {
  for (const EAnswer answer : {EAnswer::Ok, EAnswer::Return, EAnswer::Escape, EAnswer::Close}) {
    SCOPED_TRACE(Name(answer));
    const auto form = Form();
    CLogCapture log;
    std::vector<long> answers;
    // Served from the event loop, after the checks below.
    AnswerWhenModal(answer);
    ShowSheetAlert("Email verification", "Email cannot be empty.", form.get(),
                   [&](long response) { answers.push_back(response); });
    // An empty list here shows the sheet returned before it was answered.
    EXPECT_TRUE(answers.empty());
    // A QPointer turns null when the box is deleted, and the wait below relies on that.
    QPointer<QMessageBox> box = form->findChild<QMessageBox*>();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(ButtonsInRow(box), QStringList({"Ok"}));
    EXPECT_TRUE(log.Has("Email verification: Email cannot be empty.")) << log.Text();

    // Done only once the completion has run and the box is gone.
    ASSERT_TRUE(Waits([&] { return !answers.empty() && !box; }));
    // Settling the form once more lets a late second call of the completion show up before the
    // list is compared.
    ui_test::ShowAndSettle(form.get());
    // Every way of ending this one-button sheet gives 1000, the first button's response, exactly
    // once.
    EXPECT_EQ(answers, std::vector<long>{1000});
  }
}

TEST_F(AlertsTest, ASheetWithoutCompletionIsAnsweredAndGoes) {
  const auto form = Form();
  AnswerWhenModal(EAnswer::Ok);
  // An empty completion is accepted; the box still closes and is deleted.
  ShowSheetAlert("Name verification", "Name cannot be empty.", form.get(), {});
  QPointer<QMessageBox> box = form->findChild<QMessageBox*>();
  ASSERT_TRUE(box);
  EXPECT_TRUE(Waits([&] { return !box; }));
}

TEST_F(AlertsTest, ASheetWithoutAViewIsApplicationModalAndDoesNotBlock) {
  std::vector<long> answers;
  AnswerWhenModal(EAnswer::Ok);
  ShowSheetAlert("Email verification", "Email format is incorrect.", nullptr,
                 [&](long response) { answers.push_back(response); });
  QMessageBox* box = nullptr;
  // With no view the box has no form as parent, so it is found among the visible top-level
  // widgets.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
  ASSERT_TRUE(box);
  EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
  EXPECT_TRUE(Waits([&] { return !answers.empty(); }));
  EXPECT_EQ(answers, std::vector<long>{1000});
}

TEST_F(AlertsTest, WrapperSheetButtonsAnswerInTheOrderAdded) {
  const struct {
    EAnswer answer;
    long response;
  } cases[] = {{EAnswer::Ok, 1000},     {EAnswer::Later, 1001},  {EAnswer::Cancel, 1002},
               {EAnswer::Return, 1000}, {EAnswer::Escape, 1002}, {EAnswer::Close, 1002}};
  for (const auto& c : cases) {
    SCOPED_TRACE(Name(c.answer));
    const auto form = Form();
    NSAlertWrapper sheet;
    sheet.SetMessageText("Report problem");
    sheet.SetInformativeText("Sending report...");
    for (const char* title : {"Ok", "Later", "Cancel"}) sheet.AddButton(title);
    std::vector<long> answers;
    AnswerWhenModal(c.answer, [](QWidget* window) {
      EXPECT_EQ(ButtonsInRow(window), QStringList({"Ok", "Later", "Cancel"}));
    });
    sheet.BeginSheet(form.get(), [&](long response) { answers.push_back(response); });
    ASSERT_TRUE(Waits([&] { return !answers.empty(); }));
    ui_test::ShowAndSettle(form.get());
    EXPECT_EQ(answers, std::vector<long>{c.response});
  }
}

TEST_F(AlertsTest, WithoutCancelEscapeChoosesTheFirstButton) {
  const auto form = Form();
  NSAlertWrapper sheet;
  sheet.SetMessageText("Report problem");
  sheet.AddButton("Ok");
  sheet.AddButton("Retry");
  std::vector<long> answers;
  // With no Cancel button, Escape ends the sheet with the first button's response, 1000.
  AnswerWhenModal(EAnswer::Escape);
  sheet.BeginSheet(form.get(), [&](long response) { answers.push_back(response); });
  ASSERT_TRUE(Waits([&] { return !answers.empty(); }));
  EXPECT_EQ(answers, std::vector<long>{1000});
}

TEST_F(AlertsTest, ADisabledOkCannotEndASheetUntilItIsEnabled) {
  const auto form = Form();
  CLogCapture log;
  NSAlertWrapper sheet;
  sheet.SetMessageText("Report problem");
  sheet.SetInformativeText("Sending report...");
  sheet.AddButton("Ok");
  // Button 0 is disabled, so Return, Escape and closing below must all leave the sheet open and
  // the completion uncalled after 100 ms of events.
  sheet.SetButtonEnabled(0, false);
  std::vector<long> answers;
  sheet.BeginSheet(form.get(), [&](long response) { answers.push_back(response); });
  auto* box = form->findChild<QMessageBox*>();
  ASSERT_TRUE(box);
  ui_test::ShowAndSettle(box);
  QTest::keyClick(box, Qt::Key_Return);
  QTest::keyClick(box, Qt::Key_Escape);
  box->close();
  test_common::Drain(std::chrono::milliseconds(100));
  EXPECT_TRUE(box->isVisible());
  EXPECT_TRUE(answers.empty());

  // Index 3 does not exist when there is only one button; the call logs one message and changes
  // nothing.
  sheet.SetButtonEnabled(3, true);
  EXPECT_EQ(log.Count("NSAlertWrapper: no button 3 to enable", 1), 1) << log.Text();
  sheet.SetInformativeText("Sent successfully");
  sheet.SetButtonEnabled(0, true);
  // Informative text set after the sheet opened shows on the box that is already on screen.
  EXPECT_EQ(box->informativeText(), QStringLiteral("Sent successfully"));
  QTest::keyClick(box, Qt::Key_Return);
  ASSERT_TRUE(Waits([&] { return !answers.empty(); }));
  EXPECT_EQ(answers, std::vector<long>{1000});
}

TEST_F(AlertsTest, RunModalIsTrueForTheFirstButton) {
  for (const EAnswer answer : {EAnswer::Ok, EAnswer::Cancel}) {
    SCOPED_TRACE(Name(answer));
    NSAlertWrapper alert;
    alert.SetMessageText("Report problem");
    // Alert style 2 is expected to give the warning icon, with the alert application modal.
    alert.SetAlertStyle(2);
    alert.AddButton("Ok");
    alert.AddButton("Cancel");
    AnswerWhenModal(answer, [](QWidget* window) {
      EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
      EXPECT_EQ(qobject_cast<QMessageBox*>(window)->icon(), QMessageBox::Warning);
    });
    // RunModal reports true only for the first button added, here Ok, and false for Cancel.
    EXPECT_EQ(alert.RunModal(), answer == EAnswer::Ok);
  }
}

TEST_F(AlertsTest, AWrapperOutlivesTheWindowThatTookItsBox) {
  // The form that took the wrapper's box is destroyed while the sheet is open; the wrapper's later
  // calls must still work, RunModal gives false, and the completion is never called.
  auto form = Form();
  NSAlertWrapper sheet;
  sheet.AddButton("Ok");
  bool called = false;
  sheet.BeginSheet(form.get(), [&](long) { called = true; });
  form.reset();
  sheet.SetMessageText("Report problem");
  sheet.SetButtonEnabled(0, true);
  EXPECT_FALSE(sheet.RunModal());
  test_common::Drain(std::chrono::milliseconds(50));
  EXPECT_FALSE(called);
}

TEST_F(AlertsTest, ACompletionMayDeleteItsWrapper) {
  const auto form = Form();
  auto sheet = std::make_unique<NSAlertWrapper>();
  sheet->AddButton("Ok");
  long answer = 0;
  AnswerWhenModal(EAnswer::Ok);
  // The completion deletes the very wrapper that calls it; the test ends once the wrapper is gone,
  // with 1000 kept and no box left on the form.
  sheet->BeginSheet(form.get(), [&](long response) {
    answer = response;
    sheet.reset();
  });
  ASSERT_TRUE(Waits([&] { return !sheet; }));
  ui_test::ShowAndSettle(form.get());
  EXPECT_EQ(answer, 1000);
  EXPECT_FALSE(form->findChild<QMessageBox*>());
}

}  // namespace
