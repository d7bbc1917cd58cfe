// The tray host against tray-sample: the item, its menu as exported over the
// session bus, and clicks that reach the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSystemTrayIcon>

#include "tests/common/SecretService.h"
#include "tests/common/TestApp.h"
#include "tests/tray/TrayHost.h"
#include "tests/tray/TrayProgram.h"
#include "tests/ui/UiHarness.h"

namespace {

// This is the line the sample prints for an Activate: "activated" followed by the numeric value of
// QSystemTrayIcon::Trigger.
const QString kTriggered = QStringLiteral("activated %1").arg(QSystemTrayIcon::Trigger);

using tray_test::STrayEntry;

// What a test compares of an entry.
struct SEntrySeen {
  QString label;
  bool enabled;
  bool visible;
  bool checkable;
  bool checked;
  bool operator==(const SEntrySeen& o) const {
    return label == o.label && enabled == o.enabled && visible == o.visible && checkable == o.checkable &&
           checked == o.checked;
  }
};

void PrintTo(const SEntrySeen& entry, std::ostream* os) {
  *os << '"' << entry.label.toStdString() << "\" enabled " << entry.enabled << " visible " << entry.visible
      << " checkable " << entry.checkable << " checked " << entry.checked;
}

// Separators are dropped, so the expected lists hold only labeled entries, and index 1 is the
// kitchen camera.
QList<SEntrySeen> Seen(const QList<STrayEntry>& entries) {
  QList<SEntrySeen> seen;
  for (const STrayEntry& entry : entries)
    if (!entry.separator) seen.append({entry.label, entry.enabled, entry.visible, entry.checkable, entry.checked});
  return seen;
}

class TrayHost : public ::testing::Test {
 protected:
  // One X server and one session bus for the program: Qt keeps its session bus
  // connection for the process's life.
  static void SetUpTestSuite() {
    ui_test::ScreenApp();
    s_Bus = new test_common::CSecretService;
    QString error;
    // The error is stored so that each test's SetUp fails with it, instead of the suite failing
    // before any test runs.
    if (!s_Bus->Start(test_common::CSecretService::EKind::EmptyBus, &error)) s_BusError = error;
  }
  static void TearDownTestSuite() {
    delete s_Bus;
    s_Bus = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(s_BusError.isEmpty()) << s_BusError.toStdString();
    QString error;
    // The host starts before the program so that the program's tray icon finds a watcher.
    ASSERT_TRUE(m_Host.Start(&error)) << error.toStdString();
    // Each test gets a fresh host and a fresh sample program.
    m_Sample.reset(new tray_test::CTrayProgram(QStringLiteral(ZUNO_TRAY_SAMPLE), {}));
    ASSERT_TRUE(m_Host.Wait()) << m_Sample->Output().toStdString();
  }

  // Clicks the entry and waits for the program's line.
  bool ClickAndSee(const QString& label, const QString& line) {
    QString error;
    // A refused or missing click counts as a test failure, and the test then stops before waiting
    // for output.
    if (!m_Host.Click(label, &error)) {
      ADD_FAILURE() << error.toStdString();
      return false;
    }
    return m_Sample->AwaitLine(line);
  }

  static test_common::CSecretService* s_Bus;
  static QString s_BusError;
  tray_test::CTrayHost m_Host;
  std::unique_ptr<tray_test::CTrayProgram> m_Sample;
};

test_common::CSecretService* TrayHost::s_Bus = nullptr;
QString TrayHost::s_BusError;

// These labels must match exactly, em dashes included, because Click compares them with the
// exported labels once mnemonic markers are removed.
const QString kKitchen = QStringLiteral("Zuno Crest (Kitchen) \u2014 2.5 Mbit/s, 1920x1080, 30 fps \u2014 80%");
const QString kGarage = QStringLiteral("Zuno Drift (Garage) \u2014 Busy \u2014 44%");
const QString kConference =
    QStringLiteral("Polyloom (Conference Room, Second Floor, East Wing) \u2014 Ready \u2014 74%");

TEST_F(TrayHost, SeesTheItemAndItsMenu) {
  EXPECT_EQ(m_Host.ToolTip(), "Zuno Wireless Webcam");
  EXPECT_EQ(m_Host.Status(), "Active");
  // tray-sample's camera: white lens on a blue body.
  const QImage icon = m_Host.Icon();
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.pixelColor(icon.width() / 2, icon.height() / 2), QColor(Qt::white));
  EXPECT_EQ(icon.pixelColor(icon.width() / 6, icon.height() / 2), QColor(40, 110, 200));
  // The expected order is the layout's depth-first order, with separators left out.
  const QList<SEntrySeen> expected = {
      {"Looking for Zuno cameras...", false, true, false, false},
      {kKitchen, true, true, true, true},
      {kGarage, false, true, true, false},
      {kConference, true, true, true, false},
      {"Launch on startup", true, true, true, false},
      {"Check for updates...", true, true, false, false},
      {"Help", true, true, false, false},
      {"About...", true, true, false, false},
      {"Open Source Licenses", true, true, false, false},
      {"Report problem", true, true, false, false},
      // Qt disables what it hides.
      {"Debug window", false, false, false, false},
      {"Exit", true, true, false, false},
  };
  EXPECT_EQ(Seen(m_Host.Items()), expected);
}

TEST_F(TrayHost, ClicksReachTheProgram) {
  const struct {
    QString label;
    QString line;
  } clicks[] = {
      {kKitchen, "toggled crest-kitchen 0"},
      {kConference, "toggled polyloom-conference 1"},
      {"About...", "triggered about"},
  };
  // ASSERT stops at the first click that fails, and the test prints the program's output.
  for (const auto& click : clicks)
    ASSERT_TRUE(ClickAndSee(click.label, click.line)) << m_Sample->Output().toStdString();
  // The host sees the entries follow.
  EXPECT_TRUE(test_common::WaitFor(
      [&] {
        const QList<SEntrySeen> seen = Seen(m_Host.Items());
        // After the clicks the kitchen camera (index 1) must be unchecked and the conference room
        // (index 3) checked. The host sees this through the menu's change signals while WaitFor
        // runs events.
        return seen.value(1).label == kKitchen && !seen.value(1).checked && seen.value(3).label == kConference &&
               seen.value(3).checked;
      },
      test_common::Events()))
      << ::testing::PrintToString(Seen(m_Host.Items()));
}

TEST_F(TrayHost, ActivateIsALeftClick) {
  QString error;
  ASSERT_TRUE(m_Host.Activate(&error)) << error.toStdString();
  EXPECT_TRUE(m_Sample->AwaitLine(kTriggered)) << m_Sample->Output().toStdString();
}

TEST_F(TrayHost, TheItemLeavesWithItsProgramAndTheNextOneIsShown) {
  // Exit ends the program; its bus name then loses its owner, the watcher drops the item, and the
  // host clears its state.
  ASSERT_TRUE(ClickAndSee("Exit", "triggered exit")) << m_Sample->Output().toStdString();
  EXPECT_EQ(m_Sample->AwaitExit(), 0);
  EXPECT_TRUE(test_common::WaitFor([&] { return !m_Host.HasItem(); }, test_common::Events()));
  EXPECT_TRUE(m_Host.Items().isEmpty());
  EXPECT_TRUE(m_Host.ToolTip().isEmpty());

  // The second program registers anew, and Wait succeeds again because the host no longer holds an
  // item.
  m_Sample.reset(new tray_test::CTrayProgram(QStringLiteral(ZUNO_TRAY_SAMPLE), {}));
  ASSERT_TRUE(m_Host.Wait()) << m_Sample->Output().toStdString();
  EXPECT_EQ(m_Host.ToolTip(), "Zuno Wireless Webcam");
  EXPECT_EQ(Seen(m_Host.Items()).value(1).label, kKitchen);
}

TEST_F(TrayHost, ClickOnAnUnknownOrHiddenEntryFails) {
  // "Debug window" exists but is hidden, while "Quit" does not exist; both fail with the same
  // message.
  for (const QString& label : {QStringLiteral("Debug window"), QStringLiteral("Quit")}) {
    QString error;
    EXPECT_FALSE(m_Host.Click(label, &error)) << label.toStdString();
    EXPECT_EQ(error, QStringLiteral("no visible entry \"%1\"").arg(label));
  }
}

}  // namespace
