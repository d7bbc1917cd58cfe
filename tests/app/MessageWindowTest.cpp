/*
 * Checks the message window's button sets, keys, closing, form, links and height. MakeWindow
 * builds a window for a numbered button set. Texts reads the labels of a named button layout.
 * Answered records every onUserAction emission, arranges the answer and then runs Exec, which
 * blocks until that answer ends the window. Each test starts an offscreen application first.
 */
#include "app/MessageWindow.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <vector>

#include "tests/ui/UiHarness.h"

namespace {

using State = QVLMessageWindowState;

// The caller owns the returned window. With no parent and a size of (-1, -1), it takes the default
// limits that FormAndFlags checks: at least 420 by 0 and at most 900 by 720.
QVLMessageWindow* MakeWindow(int set, const QString& message = QStringLiteral("Cannot start")) {
  return new QVLMessageWindow(nullptr, message, set, Qt::RichText, Qt::Dialog, QSize(-1, -1));
}

QStringList Texts(const QVLMessageWindow& window, const char* group) {
  QStringList texts;
  auto* layout = window.findChild<QHBoxLayout*>(QLatin1String(group));
  // Each layout item is taken to hold a push button. The labels come out left to right.
  for (int i = 0; i < layout->count(); ++i) texts << static_cast<QPushButton*>(layout->itemAt(i)->widget())->text();
  return texts;
}

// Runs the window and answers it with `answer`; gives the result and every
// onUserAction it emitted.
struct SRun {
  State result;
  std::vector<State> actions;
};
// The answer must be arranged before Exec, because Exec blocks. Exec's result and the signals are
// both returned, so a test can check that they agree.
SRun Answered(QVLMessageWindow& window, const std::function<void()>& answer) {
  SRun run{};
  QObject::connect(&window, &QVLMessageWindow::onUserAction, [&](State s) { run.actions.push_back(s); });
  answer();
  run.result = window.Exec();
  return run;
}

struct SClick {
  const char* text;
  State result;
};

struct SSetCase {
  int set;
  QStringList left;   // left group, left to right
  QStringList right;  // right group, left to right
  const char* defaultButton;
  std::vector<SClick> clicks;
};

class MessageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ui_test::OffscreenApp(); }
};

// Sets 0 and 9 have no buttons and no default. Set 8 shows RECOVER FIRMWARE, which answers RETRY.
// Only sets 4 and 5 put a button in the left group.
TEST_F(MessageWindowTest, ButtonSets) {
  const SSetCase cases[] = {
      {0, {}, {}, nullptr, {}},
      {1, {}, {"CANCEL", "OK"}, "OK", {{"OK", State::OK}, {"CANCEL", State::CANCEL}}},
      {2, {}, {"CANCEL", "RETRY"}, "RETRY", {{"RETRY", State::RETRY}, {"CANCEL", State::CANCEL}}},
      {3, {}, {"NO", "YES"}, "YES", {{"YES", State::YES}, {"NO", State::NO}}},
      {4, {"CANCEL"}, {"NO", "YES"}, "YES", {{"YES", State::YES}, {"NO", State::NO}, {"CANCEL", State::CANCEL}}},
      {5,
       {"ALWAYSNEWER"},
       {"NO", "YES"},
       "YES",
       {{"YES", State::YES}, {"NO", State::NO}, {"ALWAYSNEWER", State::ALWAYSNEWER}}},
      {6, {}, {"OK"}, "OK", {{"OK", State::OK}}},
      {7, {}, {"CANCEL"}, "CANCEL", {{"CANCEL", State::CANCEL}}},
      {8, {}, {"CANCEL", "RECOVER FIRMWARE"}, "RECOVER FIRMWARE",
       {{"RECOVER FIRMWARE", State::RETRY}, {"CANCEL", State::CANCEL}}},
      {9, {}, {}, nullptr, {}},
  };
  for (const SSetCase& c : cases) {
    SCOPED_TRACE(c.set);
    std::unique_ptr<QVLMessageWindow> window(MakeWindow(c.set));
    EXPECT_EQ(Texts(*window, "layout_btn"), c.left);
    EXPECT_EQ(Texts(*window, "layout_btn_right"), c.right);
    QStringList defaults;
    // Every button has a height of 30, a minimum width of 80 and a maximum width 20 wider than its
    // hint, and none takes focus.
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
      if (b->isDefault()) defaults << b->text();
      EXPECT_EQ(b->height(), 30);
      EXPECT_EQ(b->minimumWidth(), 80);
      EXPECT_EQ(b->maximumWidth(), b->sizeHint().width() + 20);
      EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    }
    EXPECT_EQ(defaults, c.defaultButton ? QStringList{c.defaultButton} : QStringList{});
    for (const SClick& click : c.clicks) {
      SCOPED_TRACE(click.text);
      // A fresh window is built for each click, because answering ends the window's Exec.
      std::unique_ptr<QVLMessageWindow> w(MakeWindow(c.set));
      const SRun run = Answered(*w, [&] { ui_test::ClickWhenModal(QString::fromLatin1(click.text)); });
      EXPECT_EQ(run.result, click.result);
      EXPECT_EQ(run.actions, std::vector<State>{click.result});
    }
  }
}

struct SKeyCase {
  int set;
  int key;
  State result;
};

TEST_F(MessageWindowTest, ReturnPressesTheDefaultAndEscapeCancels) {
  // Return presses the default button. Escape answers CANCEL even for set 3, which has no CANCEL
  // button, and for set 0, which has no buttons at all.
  for (const SKeyCase& c : {SKeyCase{6, Qt::Key_Return, State::OK}, SKeyCase{1, Qt::Key_Return, State::OK},
                            SKeyCase{8, Qt::Key_Return, State::RETRY}, SKeyCase{4, Qt::Key_Escape, State::CANCEL},
                            SKeyCase{3, Qt::Key_Escape, State::CANCEL}, SKeyCase{0, Qt::Key_Escape, State::CANCEL}}) {
    SCOPED_TRACE(testing::Message() << c.set << " key " << c.key);
    std::unique_ptr<QVLMessageWindow> window(MakeWindow(c.set));
    const SRun run = Answered(*window, [&] { ui_test::KeyWhenModal(c.key); });
    EXPECT_EQ(run.result, c.result);
    EXPECT_EQ(run.actions, std::vector<State>{c.result});
  }
}

TEST_F(MessageWindowTest, ClosingAnswersCancel) {
  std::unique_ptr<QVLMessageWindow> window(MakeWindow(3));
  const SRun run = Answered(*window, [] { ui_test::CloseWhenModal(); });
  EXPECT_EQ(run.result, State::CANCEL);
  EXPECT_EQ(run.actions, std::vector<State>{State::CANCEL});
}

TEST_F(MessageWindowTest, FormAndFlags) {
  // A window with no parent stays on top and keeps the default size limits.
  std::unique_ptr<QVLMessageWindow> window(MakeWindow(6));
  EXPECT_EQ(window->objectName(), "QVLMessageWindow");
  EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(window->minimumSize(), QSize(420, 0));
  EXPECT_EQ(window->maximumSize(), QSize(900, 720));
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(window->findChild<QLabel*>("label_message")->text(), "Cannot start");
  EXPECT_EQ(window->findChild<QWidget*>("button_list")->height(), 62);

  QWidget parent;
  // With a parent, the window does not stay on top, and the given size fixes both its minimum and
  // maximum.
  QVLMessageWindow child(&parent, "text", 6, Qt::PlainText, Qt::Dialog, QSize(500, 300));
  EXPECT_FALSE(child.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(child.minimumSize(), QSize(500, 300));
  EXPECT_EQ(child.maximumSize(), QSize(500, 300));
  EXPECT_EQ(child.findChild<QLabel*>("label_message")->textFormat(), Qt::PlainText);
}

TEST_F(MessageWindowTest, LinkOpensAndTheWindowStays) {
  ui_test::CUrlCapture urls;
  std::unique_ptr<QVLMessageWindow> window(
      MakeWindow(6, QStringLiteral("<a href=\"https://help.zuno-webcam.invalid/start\">Read the help</a>")));
  bool stayed = false;
  // The link is clicked inside the modal callback while the window runs. The window must stay
  // shown, and OK then ends it.
  const SRun run = Answered(*window, [&] {
    ui_test::ClickWhenModal(QStringLiteral("OK"), [&](QWidget* shown) {
      auto* label = shown->findChild<QLabel*>(QStringLiteral("label_message"));
      // The point 4 pixels in, halfway down the first line, lands on the link's opening
      // characters.
      QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(4, label->fontMetrics().height() / 2));
      QCoreApplication::processEvents();
      stayed = shown->isVisible();
    });
  });
  EXPECT_EQ(urls.Urls(), QList<QUrl>{QUrl("https://help.zuno-webcam.invalid/start")});
  EXPECT_TRUE(stayed);
  EXPECT_EQ(run.result, State::OK);
}

struct SHeightCase {
  int lines;
  bool capped;
};

// One and ten lines keep the window below 720 high with no scrolling, at the minimum width of 420.
// Two hundred lines cap it at 720 and give the scroll area a range.
TEST_F(MessageWindowTest, HeightFollowsTheMessageUpTo720ThenScrolls) {
  for (const SHeightCase& c : {SHeightCase{1, false}, SHeightCase{10, false}, SHeightCase{200, true}}) {
    SCOPED_TRACE(c.lines);
    QStringList lines;
    for (int i = 1; i <= c.lines; ++i) lines << QStringLiteral("Line %1 of the message").arg(i);
    std::unique_ptr<QVLMessageWindow> window(MakeWindow(1, lines.join("<br>")));
    int height = 0;
    int scrollRange = 0;
    Answered(*window, [&] {
      // Height and scroll range are read while the window is shown and modal, before OK ends it.
      ui_test::ClickWhenModal(QStringLiteral("OK"), [&](QWidget* shown) {
        height = shown->height();
        scrollRange = shown->findChild<QScrollArea*>(QStringLiteral("scrollArea"))->verticalScrollBar()->maximum();
      });
    });
    if (c.capped) {
      EXPECT_EQ(height, 720);
      EXPECT_GT(scrollRange, 0);
    } else {
      EXPECT_LT(height, 720);
      EXPECT_EQ(scrollRange, 0);
      EXPECT_EQ(window->width(), 420);
    }
  }
}

}  // namespace
