// The tray menu's operations: what stands in the menu afterwards, in which
// order and state, and where the checkmark column is.
#include <gtest/gtest.h>

#include <QActionEvent>
#include <QWidgetAction>
#include <functional>

#include "app/ZunoItemView.h"
#include "app/ZunoMenu.h"
#include "tests/app/MenuDescription.h"
#include "tests/common/TestApp.h"
#include "tests/ui/UiHarness.h"

namespace {

using menu_test::Describe;

// Adds a camera item whose title is the id followed by " camera", with status "Ready". The
// disabled flag shows in Describe as a trailing "!".
void Add(QZunoMenu& menu, const QString& id, bool disabled = false) {
  menu.AddCameraItem(id, id + QStringLiteral(" camera"), QStringLiteral("Ready"), 50, false, disabled);
}

// The fixed entries that end every description. "-" is a separator, a trailing "!" marks disabled,
// "*" marks checked and a leading "~" marks hidden, so debug is hidden by default.
const QString kTail = QStringLiteral("- autorun update help about license report - ~debug exit");

struct SCase {
  const char* name;
  std::function<void(QZunoMenu&)> operations;
  QString expected;  // tokens of Describe, blank-separated; "..." stands for kTail
  QStringList cameraIds;
};

class ZunoMenuOperations : public ::testing::TestWithParam<SCase> {};

// Each case builds a fresh menu with no parent, applies its operations, then compares both the
// description and CameraIds.
TEST_P(ZunoMenuOperations, LeaveTheMenuAsExpected) {
  ui_test::OffscreenApp();
  QZunoMenu menu(nullptr);
  GetParam().operations(menu);
  QString expected = GetParam().expected;
  expected.replace(QStringLiteral("..."), kTail);
  EXPECT_EQ(Describe(menu).join(' '), expected);
  // CameraIds comes back sorted rather than in menu order: in SourcesInOrderOfAddition the menu
  // reads B A C while the ids are A, B, C.
  EXPECT_EQ(menu.CameraIds(), GetParam().cameraIds);
}

// Every description starts with the disabled "looking!" entry and ends with col or nocol. The
// column opens when a camera or autorun is checked, and closes again when nothing checked remains.
const SCase kCases[] = {
    {"Empty", [](QZunoMenu&) {}, "looking! ... nocol", {}},
    {"SourcesInOrderOfAddition",
     [](QZunoMenu& m) {
       Add(m, "B");
       Add(m, "A");
       Add(m, "C");
     },
     "looking! B A C ... nocol",
     {"A", "B", "C"}},
    {"RemovingClosesTheGap",
     [](QZunoMenu& m) {
       Add(m, "A");
       Add(m, "B");
       m.RemoveCameraItem("A");
       Add(m, "C");
     },
     "looking! B C ... nocol",
     {"B", "C"}},
    {"AddingAnIdAgainReplacesTheEntry",
     [](QZunoMenu& m) {
       Add(m, "A");
       Add(m, "B");
       // Re-adding A drops the old entry and appends a new one after B. AddOrUpdateCameraItem in
       // the next case keeps the old place instead.
       Add(m, "A", true);
     },
     "looking! B A! ... nocol",
     {"A", "B"}},
    {"UpdateKeepsThePlace",
     [](QZunoMenu& m) {
       Add(m, "A");
       Add(m, "B");
       // The last argument disables the item, which shows as "A!" while A stays above B.
       m.AddOrUpdateCameraItem("A", "A camera", "", 10, true, true);
     },
     "looking! A! B ... nocol",
     {"A", "B"}},
    {"CheckedSourceOpensTheColumn",
     [](QZunoMenu& m) {
       Add(m, "A");
       m.SetCameraChecked("A", true);
     },
     "looking! A* ... col",
     {"A"}},
    {"SourceAddedBelowACheckedOneJoinsTheColumn",
     [](QZunoMenu& m) {
       Add(m, "A");
       m.SetCameraChecked("A", true);
       // B is added after the column opened and joins it; the column does not close just because B
       // is unchecked.
       Add(m, "B");
     },
     "looking! A* B ... col",
     {"A", "B"}},
    {"UncheckingClosesIt",
     [](QZunoMenu& m) {
       Add(m, "A");
       m.SetCameraChecked("A", true);
       m.SetCameraChecked("A", false);
     },
     "looking! A ... nocol",
     {"A"}},
    {"RemovingTheCheckedSourceClosesIt",
     [](QZunoMenu& m) {
       Add(m, "A");
       m.SetCameraChecked("A", true);
       m.RemoveCameraItem("A");
     },
     "looking! ... nocol",
     {}},
    {"AutorunChecked",
     [](QZunoMenu& m) { m.SetAutorunChecked(true); },
     "looking! - autorun* update help about license report - ~debug exit col",
     {}},
    {"AutorunUnchecked",
     [](QZunoMenu& m) {
       m.SetAutorunChecked(true);
       m.SetAutorunChecked(false);
     },
     "looking! ... nocol",
     {}},
    {"DisableOtherCameras",
     [](QZunoMenu& m) {
       Add(m, "A");
       Add(m, "B", true);
       Add(m, "C");
       // A and C are disabled. B is left enabled even though it was added disabled.
       m.DisableOtherCameras("B");
     },
     "looking! A! B C! ... nocol",
     {"A", "B", "C"}},
    {"DisableDialogItems",
     [](QZunoMenu& m) { m.DisableDialogItems(); },
     "looking! - autorun! update help about! license! report - ~debug exit! nocol",
     {}},
    {"EnableDialogItems",
     [](QZunoMenu& m) {
       m.DisableDialogItems();
       m.EnableDialogItems();
     },
     "looking! ... nocol",
     {}},
    {"DisableUpdateItem",
     [](QZunoMenu& m) { m.DisableUpdateItem(); },
     "looking! - autorun update! help about license report - ~debug exit nocol",
     {}},
    {"EnableUpdateItem",
     [](QZunoMenu& m) {
       m.DisableUpdateItem();
       m.EnableUpdateItem();
     },
     "looking! ... nocol",
     {}},
    {"UnknownIdsDoNothing",
     [](QZunoMenu& m) {
       Add(m, "A");
       m.RemoveCameraItem("X");
       m.SetCameraStatus("X", "Gone");
       // Every call names an id that is not in the menu, so nothing changes and nothing is added.
       m.SetCameraChecked("X", true);
     },
     "looking! A ... nocol",
     {"A"}},
    {"SourceWithAFixedId",
     [](QZunoMenu& m) {
       Add(m, "about");
       // A camera id equal to a fixed entry's name still addresses the camera; the About entry
       // stays unchecked.
       m.SetCameraChecked("about", true);
     },
     "looking! about* ... col",
     {"about"}},
    {"DebugShownWithAlt",
     [](QZunoMenu& m) {
       m.SetModifiersQuery([] { return Qt::KeyboardModifiers(Qt::AltModifier); });
       // The modifier query is read when aboutToShow fires; with Alt held the debug entry loses
       // its "~".
       emit m.aboutToShow();
     },
     "looking! - autorun update help about license report - debug exit nocol",
     {}},
    {"DebugHiddenAgainWithoutAlt",
     [](QZunoMenu& m) {
       m.SetModifiersQuery([] { return Qt::KeyboardModifiers(Qt::AltModifier | Qt::ShiftModifier); });
       emit m.aboutToShow();
       m.SetModifiersQuery([] { return Qt::KeyboardModifiers(Qt::ShiftModifier); });
       // The query is read again on each showing, so Shift without Alt hides debug once more.
       emit m.aboutToShow();
     },
     "looking! ... nocol",
     {}},
};

INSTANTIATE_TEST_SUITE_P(Table, ZunoMenuOperations, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

NSZunoItemView* View(QZunoMenu& menu, const QString& id) { return menu.CameraItem(id)->ZunoView(); }

TEST(ZunoMenu, UpdateChangesTheViewAndAnEmptyStatusKeepsTheOldOne) {
  ui_test::OffscreenApp();
  QZunoMenu menu(nullptr);
  menu.AddOrUpdateCameraItem("A", "Desk", "Ready", 80, false, false);
  // The empty status keeps "Ready". The native text doubles "&" and joins title, status and
  // battery with dashes.
  menu.AddOrUpdateCameraItem("A", "Desk & Door", "", 30, true, false);
  NSZunoItemView* view = View(menu, "A");
  EXPECT_EQ(view->Title(), "Desk & Door");
  EXPECT_EQ(view->Status(), "Ready");
  EXPECT_EQ(view->BatteryText(), "30%");
  EXPECT_TRUE(view->IsLockShown());
  EXPECT_EQ(menu.CameraItem("A")->NativeItem()->text(), QString::fromUtf8("Desk && Door — Ready — 30%"));

  menu.SetCameraStatus("A", "Streaming");
  EXPECT_EQ(view->Status(), "Streaming");
  EXPECT_EQ(menu.CameraItem("A")->NativeItem()->text(), QString::fromUtf8("Desk && Door — Streaming — 30%"));
}

TEST(ZunoMenu, FixedEntriesCarryTheirTitles) {
  ui_test::OffscreenApp();
  QZunoMenu menu(nullptr);
  QStringList titles;
  for (QAction* action : menu.actions())
    if (!action->isSeparator()) titles << action->text();
  EXPECT_EQ(titles, (QStringList{"Looking for Zuno cameras...", "Launch on startup", "Check for updates...", "Help",
                                 "About...", "Open Source Licenses", "Report problem", "Debug window", "Exit"}));
  EXPECT_TRUE(menu.FixedItem("autorun")->IsCheckable());
  EXPECT_FALSE(menu.FixedItem("update")->IsCheckable());
}

// Each action leaves the menu by removal as the menu goes, separators
// included: only then does a tray that exports the menu free its entry.
TEST(ZunoMenu, DestructionRemovesEveryAction) {
  ui_test::OffscreenApp();
  struct CRemovals : QObject {
    QList<QAction*> removed;
    bool eventFilter(QObject*, QEvent* event) override {
      // Collects every action removed from the menu; returning false lets the event continue.
      if (event->type() == QEvent::ActionRemoved) removed << static_cast<QActionEvent*>(event)->action();
      return false;
    }
  } removals;
  auto* menu = new QZunoMenu(nullptr);
  Add(*menu, "A");
  const QList<QAction*> actions = menu->actions();
  // The action list is taken before the filter goes in, so only removals made by the destructor
  // are recorded.
  menu->installEventFilter(&removals);
  delete menu;
  for (QAction* action : actions) EXPECT_TRUE(removals.removed.contains(action)) << action;
}

}  // namespace
