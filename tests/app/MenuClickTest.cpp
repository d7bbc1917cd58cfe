// Clicks on the tray menu's entries: by mouse on the view, and by a host that
// triggers the mirrored action.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWidgetAction>
#include <functional>
#include <map>
#include <memory>

#include "app/ZunoItemView.h"
#include "app/ZunoMenu.h"
#include "tests/common/TestApp.h"
#include "tests/ui/UiHarness.h"

namespace {

using namespace std::chrono_literals;
using test_common::Drain;
using test_common::Events;
using test_common::WaitFor;

// Every signal of the menu, counted, by name.
class CSignals {
 public:
  // Each spy is keyed by the signal name without its parameter list. For example,
  // autorunActionTriggered(bool) becomes autorunActionTriggered.
  explicit CSignals(QZunoMenu* menu) {
    for (const char* signature : {"zunoActionToggled(QString,bool)", "updateActionTriggered()", "helpActionTriggered()",
                                  "aboutActionTriggered()", "autorunActionTriggered(bool)", "licenseActionTriggered()",
                                  "reportActionTriggered()", "debugActionTriggered()", "exitActionTriggered()"}) {
      const QByteArray name = QByteArray(signature).left(QByteArray(signature).indexOf('('));
      // QSignalSpy takes the SIGNAL() form: a leading '2'.
      m_Spies[name.toStdString()] = std::make_unique<QSignalSpy>(menu, ("2" + QByteArray(signature)).constData());
    }
  }
  // The sum over all spies, so a test can check that exactly one signal of any kind was emitted.
  int Total() const {
    int total = 0;
    for (const auto& spy : m_Spies) total += spy.second->count();
    return total;
  }
  // at() throws std::out_of_range for a name that is not in the list above.
  QSignalSpy& operator[](const char* name) { return *m_Spies.at(name); }

 private:
  std::map<std::string, std::unique_ptr<QSignalSpy>> m_Spies;
};

enum class EVia { Mouse, Action };

struct SClickCase {
  const char* name;
  std::function<void(QZunoMenu&)> setup;
  QString entry;  // a source id, else a fixed one
  EVia via;
  const char* signal;  // none when null
  QVariantList arguments;
};

// Sources are looked up first, so a source whose id equals a fixed entry's id is the one clicked,
// as SourceWithAFixedIdStaysASource checks.
NSItem* Entry(QZunoMenu& menu, const QString& id) {
  if (NSItem* item = menu.CameraItem(id)) return item;
  return menu.FixedItem(id);
}

// Mouse releases the left button at the view's centre. Action triggers the mirrored native action,
// as a host would.
void Click(NSItem* item, EVia via) {
  if (via == EVia::Mouse)
    QTest::mouseRelease(item->View(), Qt::LeftButton, {}, item->View()->rect().center());
  else
    item->NativeItem()->trigger();
}

void AddSource(QZunoMenu& menu, const QString& id, bool disabled = false) {
  // Each source gets the title "Camera " plus its id and the status "Ready".
  menu.AddCameraItem(id, QStringLiteral("Camera ") + id, QStringLiteral("Ready"), 80, false, disabled);
}

class MenuClick : public ::testing::TestWithParam<SClickCase> {};

TEST_P(MenuClick, ReportsItsSignalOrNothing) {
  ui_test::OffscreenApp();
  QZunoMenu menu(nullptr);
  // Setup runs before the popup, and the spies are made after the menu shows, so signals from
  // setup are never counted.
  GetParam().setup(menu);
  menu.popup(QPoint(10, 10));
  ASSERT_TRUE(WaitFor([&] { return menu.isVisible(); }, Events()));
  CSignals spies(&menu);

  Click(Entry(menu, GetParam().entry), GetParam().via);
  // With no signal expected, the test waits 150 ms so any delayed step has time to run, then
  // checks that nothing at all was emitted.
  if (!GetParam().signal) {
    Drain(150ms);
    EXPECT_EQ(spies.Total(), 0);
    // A triggered action closes its menu in Qt itself; a host never triggers
    // a disabled one.
    if (GetParam().via == EVia::Mouse) {
      EXPECT_TRUE(menu.isVisible());
    }
    return;
  }
  QSignalSpy& spy = spies[GetParam().signal];
  // Reporting is delayed, so the test waits for the signal and then drains 50 ms more to catch any
  // second emission.
  ASSERT_TRUE(WaitFor([&] { return spy.count() > 0; }, Events()));
  Drain(50ms);
  EXPECT_EQ(spies.Total(), 1);
  // The first emission's arguments must match the row's. For example, ticking source A gives ("A",
  // true).
  EXPECT_EQ(spy.takeFirst(), GetParam().arguments);
  // Every reporting click, by mouse or by action, leaves the menu closed.
  EXPECT_FALSE(menu.isVisible());
}

const auto kNoSetup = [](QZunoMenu&) {};
const auto kSourceA = [](QZunoMenu& m) { AddSource(m, "A"); };

// Each row names the entry to click, by a source id or a fixed id, and the signal with arguments
// it must give. A row with a null signal expects nothing.
const SClickCase kClickCases[] = {
    {"SourceTicked", kSourceA, "A", EVia::Mouse, "zunoActionToggled", {QString("A"), true}},
    {"SourceUnticked",
     [](QZunoMenu& m) {
       AddSource(m, "A");
       m.SetCameraChecked("A", true);
     },
     "A",
     EVia::Mouse,
     "zunoActionToggled",
     {QString("A"), false}},
    {"DisabledSource", [](QZunoMenu& m) { AddSource(m, "A", true); }, "A", EVia::Mouse, nullptr, {}},
    {"DisabledFixed", kNoSetup, "looking", EVia::Mouse, nullptr, {}},
    {"AutorunOn", kNoSetup, "autorun", EVia::Mouse, "autorunActionTriggered", {true}},
    {"AutorunOff",
     [](QZunoMenu& m) { m.SetAutorunChecked(true); },
     "autorun",
     EVia::Mouse,
     "autorunActionTriggered",
     {false}},
    {"Update", kNoSetup, "update", EVia::Mouse, "updateActionTriggered", {}},
    {"Help", kNoSetup, "help", EVia::Mouse, "helpActionTriggered", {}},
    {"About", kNoSetup, "about", EVia::Mouse, "aboutActionTriggered", {}},
    {"License", kNoSetup, "license", EVia::Mouse, "licenseActionTriggered", {}},
    {"Report", kNoSetup, "report", EVia::Mouse, "reportActionTriggered", {}},
    {"Exit", kNoSetup, "exit", EVia::Mouse, "exitActionTriggered", {}},
    {"DisabledDialogEntry", [](QZunoMenu& m) { m.DisableDialogItems(); }, "about", EVia::Mouse, nullptr, {}},
    {"SourceWithAFixedIdStaysASource",
     [](QZunoMenu& m) { AddSource(m, "about"); },
     "about",
     EVia::Mouse,
     "zunoActionToggled",
     {QString("about"), true}},
    {"SourceByAction", kSourceA, "A", EVia::Action, "zunoActionToggled", {QString("A"), true}},
    {"AutorunByAction", kNoSetup, "autorun", EVia::Action, "autorunActionTriggered", {true}},
    {"ExitByAction", kNoSetup, "exit", EVia::Action, "exitActionTriggered", {}},
    {"DisabledSourceByAction", [](QZunoMenu& m) { AddSource(m, "A", true); }, "A", EVia::Action, nullptr, {}},
};

// Each row's name becomes its test name, so names must be unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(Table, MenuClick, ::testing::ValuesIn(kClickCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MenuClick, DebugEntryReportsWhenShown) {
  ui_test::OffscreenApp();
  QZunoMenu menu(nullptr);
  // The modifiers query reports Alt held, which makes the debug entry visible once the menu pops
  // up.
  menu.SetModifiersQuery([] { return Qt::KeyboardModifiers(Qt::AltModifier); });
  menu.popup(QPoint(10, 10));
  ASSERT_TRUE(WaitFor([&] { return menu.FixedItem("debug")->View()->isVisible(); }, Events()));
  QSignalSpy spy(&menu, &QZunoMenu::debugActionTriggered);
  Click(menu.FixedItem("debug"), EVia::Mouse);
  EXPECT_TRUE(WaitFor([&] { return spy.count() == 1; }, Events()));
}

// No popup is needed here. Ticking one source must check both its view and its native action, and
// must open the checkmark column on other entries such as exit.
TEST(MenuClick, TickingASourceOpensTheCheckmarkColumn) {
  ui_test::OffscreenApp();
  QZunoMenu menu(nullptr);
  AddSource(menu, "A");
  Click(menu.CameraItem("A"), EVia::Mouse);
  ASSERT_TRUE(WaitFor([&] { return menu.CameraItem("A")->IsChecked(); }, Events()));
  EXPECT_TRUE(menu.FixedItem("exit")->View()->HasOffset());
  EXPECT_TRUE(menu.CameraItem("A")->NativeItem()->isChecked());
}

// The autorun signal is queued: it arrives after the click handling returned.
TEST(MenuClick, AutorunSignalIsQueued) {
  ui_test::OffscreenApp();
  QZunoMenu menu(nullptr);
  QSignalSpy spy(&menu, &QZunoMenu::autorunActionTriggered);
  menu.FixedItem("autorun")->SetChecked(true);
  // OnItemAction is called directly. The count is still 0 right after it returns, and the signal
  // arrives only once events are processed.
  menu.OnItemAction("autorun", true, false);
  EXPECT_EQ(spy.count(), 0);
  ASSERT_TRUE(WaitFor([&] { return spy.count() == 1; }, Events()));
  EXPECT_EQ(spy.takeFirst(), QVariantList{true});
  EXPECT_TRUE(menu.FixedItem("exit")->View()->HasOffset());
}

TEST(MenuClick, EntryRemovedBeforeTheDelayedStepReportsNothing) {
  ui_test::OffscreenApp();
  QZunoMenu menu(nullptr);
  AddSource(menu, "A");
  QSignalSpy spy(&menu, &QZunoMenu::zunoActionToggled);
  Click(menu.CameraItem("A"), EVia::Mouse);
  // The source is removed between the click and its delayed step, so that step must find no entry
  // and emit nothing.
  menu.RemoveCameraItem("A");
  Drain(150ms);
  EXPECT_EQ(spy.count(), 0);
  EXPECT_TRUE(menu.CameraIds().isEmpty());
}

TEST(MenuClick, MenuDestroyedBeforeTheDelayedStepReportsNothing) {
  ui_test::OffscreenApp();
  int reports = 0;
  {
    // The menu goes out of scope while the click's delayed step is still pending. The later drain
    // must not deliver a report from the destroyed menu.
    QZunoMenu menu(nullptr);
    AddSource(menu, "A");
    QObject::connect(&menu, &QZunoMenu::zunoActionToggled, [&reports] { ++reports; });
    menu.popup(QPoint(10, 10));
    Click(menu.CameraItem("A"), EVia::Mouse);
  }
  Drain(150ms);
  EXPECT_EQ(reports, 0);
}

// The application's slot may remove the entry that reported (after a modal alert).
TEST(MenuClick, EntryRemovedWhileItReports) {
  ui_test::OffscreenApp();
  QZunoMenu menu(nullptr);
  AddSource(menu, "A");
  AddSource(menu, "B");
  QStringList reported;
  // The slot has the menu as its context and removes the reporting entry from inside the signal.
  // Only A may be reported, and B must survive.
  QObject::connect(&menu, &QZunoMenu::zunoActionToggled, &menu, [&](const QString& id, bool) {
    reported << id;
    menu.RemoveCameraItem(id);
  });
  Click(menu.CameraItem("A"), EVia::Mouse);
  ASSERT_TRUE(WaitFor([&] { return !reported.isEmpty(); }, Events()));
  Drain(50ms);
  EXPECT_EQ(reported, QStringList{"A"});
  EXPECT_EQ(menu.CameraIds(), QStringList{"B"});
  // After the removal, B's action sits at index 1 of the menu's actions.
  EXPECT_EQ(menu.actions().value(1)->objectName(), "B");
}

}  // namespace
