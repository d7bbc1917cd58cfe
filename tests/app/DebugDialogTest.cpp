/*
 * Tests for DebugDialog, run in an offscreen Qt application. The fixture builds a fresh dialog
 * before each test, and tests find its widgets by object name. The tests check the form's layout
 * and texts and the order of the signals it declares. They check that the constructor arguments
 * set the initial widget states, and that edits, clicks and the spin box emit the matching
 * signals. They also cover the minutes shown for an interval, the paused and secret boxes, the
 * crash button, and debug lines posted from several threads, which reach the list only through the
 * main thread's event loop.
 */
#include "app/DebugDialog.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaMethod>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QValidator>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/common/LogCapture.h"
#include "tests/ui/UiHarness.h"

namespace {

class DebugDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_test::OffscreenApp();
    // The arguments are in the order the start test uses: FullHD forced, Ostrel support, latency,
    // parent. Every test therefore starts with both boxes off and latency 200.
    m_Dialog = std::make_unique<DebugDialog>(false, false, 200, nullptr);
  }

  // Searches the dialog's whole child tree for the object name. A miss records a failure that
  // names the widget, and the null pointer is still returned.
  template <class T>
  T* Child(const char* name) {
    T* child = m_Dialog->findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  // Returns the message list's texts from top to bottom, so tests can compare whole contents and
  // order.
  QStringList Rows() {
    auto* list = Child<QListWidget>("msg_list");
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
    return rows;
  }

  std::unique_ptr<DebugDialog> m_Dialog;
};

TEST_F(DebugDialogTest, FormShowsItsTabsAndSettings) {
  EXPECT_EQ(m_Dialog->objectName(), "DebugDialog");
  EXPECT_EQ(m_Dialog->windowTitle(), "Debug");
  EXPECT_FALSE(m_Dialog->isModal());
  // The flag is tested by masking, so other window flags do not affect the result.
  EXPECT_TRUE(m_Dialog->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(m_Dialog->size(), QSize(922, 483));
  auto* tabs = Child<QTabWidget>("tabWidget");
  QStringList titles;
  for (int i = 0; i < tabs->count(); ++i) titles << tabs->tabText(i);
  EXPECT_EQ(titles, (QStringList{"Sync", "Audio", "Video", "Settings", "DBG Info"}));
  // The Settings tab is open at start even though it is fourth in the tab order.
  EXPECT_EQ(tabs->currentWidget()->objectName(), "settings");
  for (const char* name : {"sync_label", "audio_label", "video_label"}) {
    auto* label = Child<QLabel>(name);
    EXPECT_EQ(label->font().family(), "PT Mono");
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->alignment(), Qt::AlignLeft | Qt::AlignTop);
  }
  EXPECT_EQ(Child<QCheckBox>("force1080")->text(), "Force FullHD(Manuall reconnect to camera is needed)");
  EXPECT_EQ(Child<QLabel>("streamStopDelayLabel")->text(), "Stream Stop Delay (ms)");
  EXPECT_EQ(Child<QLineEdit>("streamStopDelayValue")->text(), "2000");
  EXPECT_EQ(Child<QLineEdit>("streamStopDelayValue")->width(), 274);
  EXPECT_EQ(Child<QLineEdit>("periodicalUpdateEdit")->width(), 274);
  EXPECT_EQ(Child<QCheckBox>("ostrel_enable")->text(), "Enable Ostrel Support");
  EXPECT_EQ(Child<QSpinBox>("latency")->minimum(), 0);
  EXPECT_EQ(Child<QSpinBox>("latency")->maximum(), 1000);
  EXPECT_EQ(Child<QCheckBox>("paused")->text(), "Paused");
  EXPECT_EQ(Child<QCheckBox>("secret")->text(), "My Precious");
  EXPECT_EQ(Child<QPushButton>("reset_btn")->text(), "Reset");
  EXPECT_EQ(Child<QPushButton>("crashMeButton")->text(), "Crash Me!");
}

// Starting at methodOffset skips every signal inherited from QDialog and its bases, so only
// DebugDialog's own signals are listed, in the order they are declared.
TEST_F(DebugDialogTest, SignalsInDeclarationOrder) {
  const QMetaObject* meta = m_Dialog->metaObject();
  QStringList signatures;
  for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
    if (meta->method(i).methodType() == QMetaMethod::Signal) signatures << meta->method(i).methodSignature();
  EXPECT_EQ(signatures, (QStringList{"resetStatistics()", "setUpdateInterval(int)", "setStreamStopDelay(int)",
                                     "setForce1080(bool)", "enableOstrelSupport(bool)", "latencyChanged(int)"}));
}

struct SStartCase {
  bool forced1080;
  bool ostrel;
  int latency;
};

TEST_F(DebugDialogTest, StartsFromTheStoredSettingsWithoutEmitting) {
  // The latency cases cover both spin box limits, 0 and 1000, and one value in between. The two
  // boxes take three of their four combinations.
  for (const SStartCase& c : {SStartCase{true, false, 0}, SStartCase{false, true, 1000}, SStartCase{true, true, 350}}) {
    SCOPED_TRACE(c.latency);
    DebugDialog dialog(c.forced1080, c.ostrel, c.latency, nullptr);
    EXPECT_EQ(dialog.findChild<QCheckBox*>("force1080")->isChecked(), c.forced1080);
    auto* ostrel = dialog.findChild<QCheckBox*>("ostrel_enable");
    EXPECT_EQ(ostrel->isChecked(), c.ostrel);
    // isVisibleTo asks whether the box would show with the dialog, which never becomes visible
    // here. The Ostrel box starts hidden whether or not it is checked.
    EXPECT_FALSE(ostrel->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.findChild<QSpinBox*>("latency")->value(), c.latency);
  }
}

struct SFieldCase {
  const char* field;
  const char* typed;
  const char* shown;           // the field's text once typed
  // nullopt means that Return must emit nothing.
  std::optional<int> emitted;  // on Return
};

// The update field is in minutes and emits milliseconds, so 5 gives 5 × 60000 = 300000. The delay
// field emits the typed number as it is. 0 and empty text emit nothing.
TEST_F(DebugDialogTest, FieldsEmitPositiveWholeNumbersOnReturn) {
  QSignalSpy interval(m_Dialog.get(), &DebugDialog::setUpdateInterval);
  QSignalSpy delay(m_Dialog.get(), &DebugDialog::setStreamStopDelay);
  const SFieldCase cases[] = {
      {"periodicalUpdateEdit", "0", "0", std::nullopt},
      {"periodicalUpdateEdit", "", "", std::nullopt},
      {"periodicalUpdateEdit", "5", "5", 5 * 60000},
      {"periodicalUpdateEdit", "1440", "1440", 1440 * 60000},
      // The group separator is refused as it is typed.
      {"periodicalUpdateEdit", "1,000", "1000", 1000 * 60000},
      {"streamStopDelayValue", "0", "0", std::nullopt},
      {"streamStopDelayValue", "", "", std::nullopt},
      {"streamStopDelayValue", "1", "1", 1},
      {"streamStopDelayValue", "10000", "10000", 10000},
      {"streamStopDelayValue", "1,000", "1000", 1000},
  };
  for (const SFieldCase& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " \"" + c.typed + "\"");
    auto* field = Child<QLineEdit>(c.field);
    // Both fields are tested through the same cases, so the spy is chosen by which field the case
    // names.
    QSignalSpy& spy = field->objectName() == "periodicalUpdateEdit" ? interval : delay;
    // The same widgets and spies serve every case, so the earlier count and text are cleared
    // first.
    spy.clear();
    field->clear();
    // keyClicks types one character at a time through the validator, so the comma is dropped. For
    // example, "1,000" shows "1000" and emits 60000000 from the update field.
    QTest::keyClicks(field, QString::fromLatin1(c.typed));
    EXPECT_EQ(field->text(), c.shown);
    QTest::keyClick(field, Qt::Key_Return);
    // This is an ASSERT, so spy.at(0) is never read when no emission arrived.
    ASSERT_EQ(spy.count(), c.emitted ? 1 : 0);
    if (c.emitted) {
      EXPECT_EQ(spy.at(0).at(0).toInt(), *c.emitted);
    }
    // Set from outside, the separated number is still no input the field takes.
    QString separated = QStringLiteral("1,000");
    int at = 0;
    // This calls the validator directly, as text set without typing would reach it, with the
    // cursor at 0.
    EXPECT_EQ(field->validator()->validate(separated, at), QValidator::Invalid);
  }
}

// Two clicks on force1080 emit true and then false. A partial check on the Ostrel box still emits
// true, and unchecking it emits false. Moving latency from 200 to 350 emits once. Each Reset click
// emits, even when nothing has changed between clicks.
TEST_F(DebugDialogTest, BoxesLatencyAndResetEmit) {
  QSignalSpy force(m_Dialog.get(), &DebugDialog::setForce1080);
  QSignalSpy ostrel(m_Dialog.get(), &DebugDialog::enableOstrelSupport);
  QSignalSpy latency(m_Dialog.get(), &DebugDialog::latencyChanged);
  QSignalSpy reset(m_Dialog.get(), &DebugDialog::resetStatistics);
  Child<QCheckBox>("force1080")->click();
  Child<QCheckBox>("force1080")->click();
  Child<QCheckBox>("ostrel_enable")->click();
  Child<QCheckBox>("ostrel_enable")->setCheckState(Qt::PartiallyChecked);
  Child<QCheckBox>("ostrel_enable")->setCheckState(Qt::Unchecked);
  Child<QSpinBox>("latency")->setValue(350);
  Child<QPushButton>("reset_btn")->click();
  Child<QPushButton>("reset_btn")->click();
  ASSERT_EQ(force.count(), 2);
  EXPECT_TRUE(force.at(0).at(0).toBool());
  EXPECT_FALSE(force.at(1).at(0).toBool());
  ASSERT_EQ(ostrel.count(), 3);
  EXPECT_TRUE(ostrel.at(0).at(0).toBool());
  EXPECT_TRUE(ostrel.at(1).at(0).toBool());
  EXPECT_FALSE(ostrel.at(2).at(0).toBool());
  ASSERT_EQ(latency.count(), 1);
  EXPECT_EQ(latency.at(0).at(0).toInt(), 350);
  EXPECT_EQ(reset.count(), 2);
}

struct SIntervalCase {
  int ms;
  const char* shown;
};

// Milliseconds become whole minutes by truncation: 119999 ms shows 1, 59999 shows 0, and 86400000
// shows 1440.
TEST_F(DebugDialogTest, UpdateIntervalShownInWholeMinutes) {
  for (const SIntervalCase& c :
       {SIntervalCase{86400000, "1440"}, SIntervalCase{60000, "1"}, SIntervalCase{119999, "1"}, SIntervalCase{59999, "0"}}) {
    m_Dialog->SetUpdateInterval(c.ms);
    EXPECT_EQ(Child<QLineEdit>("periodicalUpdateEdit")->text(), c.shown) << c.ms;
  }
}

TEST_F(DebugDialogTest, PausedKeepsTheStatisticsTexts) {
  // Member-function pointers pair each stats setter with the label it writes, so one loop checks
  // all three.
  const std::vector<std::pair<void (DebugDialog::*)(const QString&), const char*>> setters = {
      {&DebugDialog::SetSyncStats, "sync_label"},
      {&DebugDialog::SetAudioStats, "audio_label"},
      {&DebugDialog::SetVideoStats, "video_label"}};
  auto* paused = Child<QCheckBox>("paused");
  for (const auto& [set, name] : setters) {
    SCOPED_TRACE(name);
    auto* label = Child<QLabel>(name);
    ((*m_Dialog).*set)("first");
    EXPECT_EQ(label->text(), "first");
    // While paused, the setter's text must not reach the label, and the earlier "first" stays.
    paused->setChecked(true);
    ((*m_Dialog).*set)("while paused");
    EXPECT_EQ(label->text(), "first");
    paused->setChecked(false);
    ((*m_Dialog).*set)("next");
    EXPECT_EQ(label->text(), "next");
  }
}

TEST_F(DebugDialogTest, MyPreciousRevealsAndHidesOstrelSupport) {
  auto* secret = Child<QCheckBox>("secret");
  auto* ostrel = Child<QCheckBox>("ostrel_enable");
  // Checks that the secret box's style sheet holds a colour with alpha 0.
  EXPECT_TRUE(secret->styleSheet().contains("rgba(255, 255, 255, 0)"));
  // The first click reveals the Ostrel box and the second hides it again.
  secret->click();
  EXPECT_TRUE(ostrel->isVisibleTo(m_Dialog.get()));
  secret->click();
  EXPECT_FALSE(ostrel->isVisibleTo(m_Dialog.get()));
}

TEST_F(DebugDialogTest, CrashMeOnlyWritesALogLine) {
  QSignalSpy reset(m_Dialog.get(), &DebugDialog::resetStatistics);
  test_common::CLogCapture log;
  Child<QPushButton>("crashMeButton")->click();
  // Clicking the button writes exactly one captured log line matching its name. It does not crash
  // or reset the statistics.
  EXPECT_EQ(log.Count("crashMeButton", 0), 1) << log.Text();
  EXPECT_EQ(reset.count(), 0);
}

// Twenty-five DEBUG lines from four threads, handed over one at a time as the
// log manager's mutex does: the list shows lines 6 to 25 in log order, and only
// the main thread ever changes it.
TEST_F(DebugDialogTest, LinesFromFourThreadsKeepTheNewestTwentyInOrder) {
  // The lambda is connected with no context object, so it runs directly in whichever thread
  // changes the model. That lets it count any changes made off the main thread.
  const QThread* main = QThread::currentThread();
  std::atomic<int> offMainChanges{0};
  QAbstractItemModel* model = Child<QListWidget>("msg_list")->model();
  auto check = [&] {
    if (QThread::currentThread() != main) ++offMainChanges;
  };
  QObject::connect(model, &QAbstractItemModel::rowsInserted, check);
  QObject::connect(model, &QAbstractItemModel::rowsRemoved, check);

  std::mutex logMutex;
  int logged = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The shared mutex serialises the threads, so lines are numbered 1 to 25 in the order they are
    // added. Which thread sends each line varies from run to run, so rows are later matched by
    // prefix only.
    threads.emplace_back([&, t] {
      for (;;) {
        std::lock_guard<std::mutex> lock(logMutex);
        if (logged == 25) return;
        ++logged;
        m_Dialog->AddDebugMessage(QStringLiteral("line %1 from %2").arg(logged).arg(t));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // After all threads have joined, the list is still empty, so AddDebugMessage leaves the
  // insertion to the main thread's event loop.
  EXPECT_TRUE(Rows().isEmpty());  // nothing before the main thread's event loop runs

  QCoreApplication::processEvents();
  const QStringList rows = Rows();
  ASSERT_EQ(rows.size(), 20);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(rows[i].startsWith(QStringLiteral("line %1 from ").arg(i + 6))) << rows[i].toStdString();
  EXPECT_EQ(offMainChanges.load(), 0);

  // Later lines push the oldest rows out.
  m_Dialog->AddDebugMessage("line 26");
  QCoreApplication::processEvents();
  EXPECT_EQ(Rows().size(), 20);
  EXPECT_TRUE(Rows().first().startsWith("line 7 from "));
  EXPECT_EQ(Rows().last(), "line 26");
}

}  // namespace
