// The analytics consent on a screen, answered as a person would: asked once,
// and, while it is open, what else has finished waits for the application
// object's construction to end.
#include <gtest/gtest.h>

#include <QStringList>
#include <memory>

#include "app/AppIdentity.h"
#include "app/VirtualCamera.h"
#include "tests/app/AppHome.h"
#include "tests/common/TestApp.h"
#include "tests/ui/UiHarness.h"

namespace {

using namespace std::chrono_literals;
using app_test::ReadLog;
using test_common::Drain;
using test_common::Events;
using test_common::WaitFor;

const QString kConsent = QStringLiteral(
    "Help Zuno improve its products by sending diagnostics and usage data.                     Diagnostics data "
    "allows us to catch issues early so we may release fixes in a timely manner.");

class ConsentTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    app_test::UsePrivateHome();
    ui_test::ScreenApp();
  }
  void SetUp() override {
    AppSettings().clear();
    AppSettings().setValue(QStringLiteral("ExplanationShowed"), true);
  }
};

TEST_F(ConsentTest, CancelIsStoredAndNotAskedAgain) {
  QList<ui_test::SDialogSeen> seen;
  ui_test::ClickWhenModal(QStringLiteral("Cancel"), ui_test::RecordInto(&seen));
  EXPECT_FALSE(QVirtualCamera::IsAnalyticsAllowed());
  ASSERT_EQ(seen.size(), 1);
  EXPECT_TRUE(seen[0].texts.contains(QStringLiteral("Send diagnostics to Zuno?"))) << seen[0].texts.join('|').toStdString();
  EXPECT_TRUE(seen[0].texts.contains(kConsent)) << seen[0].texts.join('|').toStdString();
  EXPECT_FALSE(AppSettings().value(QStringLiteral("MixpanelAllowed"), true).toBool());
  // Answered: no question any more.
  EXPECT_FALSE(QVirtualCamera::IsAnalyticsAllowed());
}

// The first update check ends while the question is open: the application
// starts only once its construction is over, with every connection made
// (the extension's approval alert shows while the question is open).
TEST_F(ConsentTest, CheckFinishedDuringTheQuestionStartsAfterConstruction) {
  ui_test::ClickWhenModal(QStringLiteral("Ok"), [](QWidget*) {
    ASSERT_TRUE(WaitFor([] { return ReadLog().contains(QStringLiteral("[OnUpdateFinished]")) ||
                                    ReadLog().contains(QStringLiteral("onJsonDownloadError")); },
                        Events(), 30s));
    Drain(100ms);
  });
  // The camera extension here asks for approval, whenever its answer comes.
  ui_test::ClickWhenModal(QStringLiteral("Ok"));
  auto app = std::make_unique<QVirtualCamera>();
  EXPECT_TRUE(AppSettings().value(QStringLiteral("MixpanelAllowed")).toBool());
  EXPECT_FALSE(app->Started());
  EXPECT_TRUE(WaitFor([&] { return app->Started(); }, Events(), 30s));
  EXPECT_EQ(ReadLog().count(QStringLiteral("Start App...")), 1);
  app.reset();
  Drain(50ms);
}

}  // namespace
