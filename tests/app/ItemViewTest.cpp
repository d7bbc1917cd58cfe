// The entry views' contents and arrangement.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QWidgetAction>

#include "app/NSItem.h"
#include "app/ZunoItemView.h"
#include "app/ZunoMenu.h"
#include "tests/common/LogCapture.h"
#include "tests/ui/UiHarness.h"

namespace {

// Expected battery picture and text for one charge level.
struct SBatteryCase {
  int level;
  EMenuPixmap image;
  const char* text;
};

class BatteryLevel : public ::testing::TestWithParam<SBatteryCase> {};

TEST_P(BatteryLevel, PicksIconAndText) {
  ui_test::OffscreenApp();
  NSZunoItemView view("Desk", "Ready", GetParam().level, false, false, nullptr, true);
  EXPECT_EQ(view.BatteryImage(), GetParam().image);
  EXPECT_EQ(view.BatteryText(), GetParam().text);
}

// Levels from 75 up show full, 45 to 74 show mid, and below 45 show low. The text is always the
// level followed by %.
INSTANTIATE_TEST_SUITE_P(Table, BatteryLevel,
                         ::testing::Values(SBatteryCase{100, BatteryFull, "100%"}, SBatteryCase{75, BatteryFull, "75%"},
                                           SBatteryCase{74, BatteryMid, "74%"}, SBatteryCase{45, BatteryMid, "45%"},
                                           SBatteryCase{44, BatteryLow, "44%"}, SBatteryCase{0, BatteryLow, "0%"}));

// The lock column adds 12 px before the title, and the checkmark offset adds another 12. Turning
// both off brings the title back, and the lock rect's width drops to 0.
TEST(ZunoItemView, LockAndCheckmarkColumnMoveTheTitle) {
  ui_test::OffscreenApp();
  NSZunoItemView view("Desk", "Ready", 80, false, false, nullptr, true);
  view.resize(view.sizeHint());
  const int plain = view.TitleRect().left();
  view.SetLockShow(true);
  EXPECT_EQ(view.TitleRect().left(), plain + 12);
  EXPECT_EQ(view.LockRect().width(), 12);
  view.SetOffset(true);
  EXPECT_EQ(view.TitleRect().left(), plain + 24);
  view.SetLockShow(false);
  view.SetOffset(false);
  EXPECT_EQ(view.TitleRect().left(), plain);
  EXPECT_EQ(view.LockRect().width(), 0);
}

// Horizontally, the checkmark spans x 10 to 21, the lock 25 to 36 and the title starts at 39. The
// battery field is 32 px wide and ends 8 px from the right edge, its icon sits 2 px before it, and
// the title stops 4 px before the icon. Vertically, the margins are 4 px, so a checkmark at least
// 28 tall means the view is at least 36 tall. The status row starts at 27, directly below the
// title.
TEST(ZunoItemView, ArrangementFollowsTheMargins) {
  ui_test::OffscreenApp();
  NSZunoItemView view("Desk", "Ready", 80, true, false, nullptr, true);
  view.SetOffset(true);
  view.resize(view.sizeHint());
  EXPECT_EQ(view.CheckmarkRect(), QRect(10, 4, 12, view.height() - 8));
  EXPECT_GE(view.CheckmarkRect().height(), 28);
  EXPECT_EQ(view.LockRect(), QRect(25, 8, 12, 9));
  EXPECT_EQ(view.TitleRect().left(), 39);
  EXPECT_EQ(view.BatteryFieldRect().right() + 1, view.width() - 8);
  EXPECT_EQ(view.BatteryFieldRect().width(), 32);
  EXPECT_EQ(view.BatteryIconRect(), QRect(view.BatteryFieldRect().left() - 30, 8, 28, 9));
  EXPECT_EQ(view.TitleRect().right() + 1, view.BatteryIconRect().left() - 4);
  EXPECT_EQ(view.StatusRect().left(), 27);
  EXPECT_EQ(view.StatusRect().bottom() + 1, view.height() - 4);
  EXPECT_EQ(view.TitleRect().bottom() + 1, view.StatusRect().top());
}

// A base view is 240 px wide. The offset moves its title from 15 to 27, making room for a 12 × 14
// checkmark.
TEST(NSBaseItemView, PlainArrangement) {
  ui_test::OffscreenApp();
  NSBaseItemView view("Help", false, nullptr, false);
  view.resize(view.sizeHint());
  EXPECT_EQ(view.width(), 240);
  EXPECT_GE(view.height(), 22);
  EXPECT_EQ(view.TitleRect().left(), 15);
  view.SetOffset(true);
  EXPECT_EQ(view.TitleRect().left(), 27);
  EXPECT_EQ(view.CheckmarkRect().size(), QSize(12, 14));
}

// Enter turns the highlight on and Leave turns it off. Click clears it even while the pointer is
// still inside.
TEST(NSBaseItemView, HoverHighlightsUntilLeftOrClicked) {
  ui_test::OffscreenApp();
  NSBaseItemView view("Help", false, nullptr, false);
  QEvent enter(QEvent::Enter);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&view, &enter);
  EXPECT_TRUE(view.IsFocused());
  QApplication::sendEvent(&view, &leave);
  EXPECT_FALSE(view.IsFocused());
  QApplication::sendEvent(&view, &enter);
  view.Click();
  EXPECT_FALSE(view.IsFocused());
}

// 200 W's would be far wider than 315 px, but the size hint stops at 315. Once the menu pops up,
// the view's width stays between 240 and 315.
TEST(ZunoItemView, LongTitleStopsAtTheWidestEntry) {
  ui_test::OffscreenApp();
  QZunoMenu menu(nullptr);
  menu.AddCameraItem("A", QString(200, QLatin1Char('W')), "Ready", 80, false, false);
  NSZunoItemView* view = menu.CameraItem("A")->ZunoView();
  EXPECT_EQ(view->sizeHint().width(), 315);
  menu.popup(QPoint(0, 0));
  EXPECT_LE(view->width(), 315);
  EXPECT_GE(view->width(), 240);
  menu.hide();
}

// A short title keeps the 240 px minimum. Fourteen W's widen the view but stay under the 315 cap.
TEST(ZunoItemView, WidthGrowsWithTheTitle) {
  ui_test::OffscreenApp();
  NSZunoItemView view("Desk", "Ready", 80, false, false, nullptr, true);
  EXPECT_EQ(view.sizeHint().width(), 240);
  view.ChangeTitle(QString(14, QLatin1Char('W')));
  EXPECT_GT(view.sizeHint().width(), 240);
  EXPECT_LT(view.sizeHint().width(), 315);
}

TEST(ZunoItemView, ActionMirrorsTheView) {
  ui_test::OffscreenApp();
  QMenu menu;
  // The item adds its QWidgetAction to the menu. The action's object name is the id, and its text
  // joins title, status and battery with em dashes. These constructor arguments leave it
  // checkable, unchecked and disabled.
  NSZunoItem item(&menu, "id-1", "Desk", "Ready", 80, true, true, 0, nullptr);
  QWidgetAction* action = item.NativeItem();
  EXPECT_EQ(menu.actions(), QList<QAction*>{action});
  EXPECT_EQ(action->objectName(), "id-1");
  EXPECT_EQ(action->text(), QString::fromUtf8("Desk — Ready — 80%"));
  EXPECT_TRUE(action->isCheckable());
  EXPECT_FALSE(action->isChecked());
  EXPECT_FALSE(action->isEnabled());
  item.SetDisabled(false);
  item.SetChecked(true);
  EXPECT_TRUE(action->isEnabled());
  EXPECT_TRUE(action->isChecked());
  // Once the item is no longer checkable, IsChecked reports false even though it was just checked.
  item.SetCheckable(false);
  EXPECT_FALSE(action->isCheckable());
  EXPECT_FALSE(item.IsChecked());
  item.SetHidden(true);
  EXPECT_FALSE(action->isVisible());
}

struct SEmptyCase {
  const char* title;
  const char* status;
  const char* logged;
};

class EmptySourceText : public ::testing::TestWithParam<SEmptyCase> {};

// An empty title or status logs one message, and the entry is still added. Index 0 holds an action
// of the menu's own, so A and B follow it at 1 and 2.
TEST_P(EmptySourceText, IsLoggedAndTheEntryBuilt) {
  ui_test::OffscreenApp();
  test_common::CLogCapture log;
  QZunoMenu menu(nullptr);
  menu.AddCameraItem("A", GetParam().title, GetParam().status, 50, false, false);
  menu.AddCameraItem("B", "Door", "Ready", 50, false, false);
  EXPECT_EQ(log.Count(GetParam().logged, 2), 1) << log.Text();
  // Exactly one log line in all, so entry B, with both texts set, logs nothing.
  EXPECT_EQ(log.Lines().size(), 1u) << log.Text();
  EXPECT_EQ(menu.actions().value(1)->objectName(), "A");
  EXPECT_EQ(menu.actions().value(2)->objectName(), "B");
}

INSTANTIATE_TEST_SUITE_P(
    Table, EmptySourceText,
    ::testing::Values(
        SEmptyCase{"", "Ready", "Title may not be nil - otherwise, use an ordinary NSMenuItem without .view instead"},
        SEmptyCase{"Desk", "",
                   "Subtitle may not be nil - otherwise, use an ordinary NSMenuItem without .view instead"}));

TEST(MenuPixmap, LoadsTheFourImages) {
  ui_test::OffscreenApp();
  for (EMenuPixmap image : {BatteryLow, BatteryMid, BatteryFull, Lock})
    EXPECT_FALSE(MenuPixmap(image).isNull()) << image;
  // Both calls return the same object, so each image is loaded once and then kept.
  EXPECT_EQ(&MenuPixmap(Lock), &MenuPixmap(Lock));
}

}  // namespace
