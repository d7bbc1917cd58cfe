// A protected source ticked before the camera extension is installed, on a
// screen where a person types its password: it waits for the extension as the
// source in use, and its record's updates meanwhile ask for nothing again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/AppIdentity.h"
#include "app/VirtualCamera.h"
#include "tests/app/AppHome.h"
#include "tests/app/MenuDescription.h"
#include "tests/app/SourceRecords.h"
#include "tests/common/TestApp.h"
#include "tests/peer/cman_server.h"
#include "tests/ui/UiHarness.h"

namespace {

using namespace std::chrono_literals;
using app_test::MakeRecord;
using app_test::ReadLog;
using app_test::SRecordSpec;
using test_common::Drain;
using test_common::Events;
using test_common::WaitFor;

const QString kPassword = QStringLiteral("s3cret");

// A person at the screen while it lives: types the password into every
// password prompt (counted) and answers any other box with its first button.
class CPerson {
 public:
  CPerson() {
    QObject::connect(&m_Timer, &QTimer::timeout, [this] { Answer(); });
    m_Timer.start(20);
  }
  int Prompts() const { return m_Prompts; }

 private:
  void Answer() {
    QWidget* window = QApplication::activeModalWidget();
    if (!window || !window->isVisible()) return;
    auto* prompt = qobject_cast<QMessageBox*>(window);
    if (auto* field = window->findChild<QLineEdit*>(); prompt && field) {
      ++m_Prompts;
      field->setText(kPassword);
      prompt->defaultButton()->click();
    } else if (auto* button = window->findChild<QPushButton*>()) {
      button->click();
    }
  }

  QTimer m_Timer;
  int m_Prompts = 0;
};

class HeldSourceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No session bus answers a test program that starts none: no keyring has a
    // stored password, none is written to, and none is started on the screen's behalf.
    app_test::UsePrivateHome();
    ui_test::ScreenApp();
  }
  void SetUp() override {
    AppSettings().clear();
    AppSettings().setValue(QStringLiteral("MixpanelAllowed"), false);
    AppSettings().setValue(QStringLiteral("ExplanationShowed"), true);
  }
};

TEST_F(HeldSourceTest, AsksForThePasswordOnceAndConnectsWithItOnceTheExtensionIsInstalled) {
  peer::SCmanPeerConfig config;
  config.password = kPassword;
  peer::CCmanServer camera(config);
  ASSERT_TRUE(camera.Listen());
  int authorizedCode = -1;
  QString authorizedWith;
  CPerson person;
  ui_test::CUrlCapture links;  // the approval alert's link to the system settings
  auto app = std::make_unique<QVirtualCamera>();
  ASSERT_TRUE(WaitFor([&] { return app->Started(); }, Events(), 60s)) << ReadLog().toStdString();
  QObject::connect(&app->Sessions(), &QStreamSessionsManager::sessionAuthorized,
                   [&](QString, int code, QString, QString password) {
                     authorizedCode = code;
                     authorizedWith = password;
                   });
  bonjour::QBonjourBrowser& browser = app->Browser(bonjour::kZunoCamera);
  SRecordSpec lockedSpec;
  lockedSpec.locked = true;
  const bonjour::QCameraService held = MakeRecord(lockedSpec);
  held->m_Port = camera.Port();
  const bonjour::QCameraService other = MakeRecord({bonjour::kZunoCamera, QStringLiteral("zuno-2")});
  browser.OnServiceAdded(held->m_ServiceName, held);
  browser.OnServiceAdded(other->m_ServiceName, other);
  const auto inUse = [&] {
    const QStringList menu = menu_test::Describe(app->Menu());
    return menu.contains(QStringLiteral("zuno-1*")) && menu.contains(QStringLiteral("zuno-2!"));
  };

  app->Menu().CameraItem(QStringLiteral("zuno-1"))->NativeItem()->trigger();
  ASSERT_TRUE(WaitFor([] { return QVirtualCamera::GetLastUsedCamera() == QStringLiteral("zuno-1"); }, Events(), 20s));
  EXPECT_EQ(person.Prompts(), 1);
  EXPECT_EQ(app->Sessions().GetActiveDeviceId(), QString());
  EXPECT_TRUE(inUse()) << menu_test::Describe(app->Menu()).join(' ').toStdString();

  // Each announcement of either source while the extension is missing.
  const struct {
    const char* name;
    std::function<void()> change;
  } updates[] = {
      {"Battery", [&] { held->m_Charge = 40; }},
      {"StateBit", [&] { held->m_State = bonjour::kNdiMode; }},
      {"StateBitCleared", [&] { held->m_State = 0; }},
  };
  for (const auto& update : updates) {
    SCOPED_TRACE(update.name);
    update.change();
    browser.OnServiceUpdated(held->m_ServiceName, held);
    other->m_Charge -= 1;
    browser.OnServiceUpdated(other->m_ServiceName, other);
    Drain(50ms);
    EXPECT_EQ(person.Prompts(), 1);
    EXPECT_TRUE(inUse()) << menu_test::Describe(app->Menu()).join(' ').toStdString();
  }

  emit app->Sessions().extensionInstalled(false);
  ASSERT_TRUE(WaitFor([&] { return authorizedCode != -1; }, Events(), 30s)) << ReadLog().toStdString();
  EXPECT_EQ(authorizedCode, 0);
  EXPECT_EQ(authorizedWith, kPassword);
  EXPECT_EQ(app->Sessions().GetActiveDeviceId(), QStringLiteral("zuno-1"));
  EXPECT_EQ(person.Prompts(), 1);
  EXPECT_TRUE(inUse()) << menu_test::Describe(app->Menu()).join(' ').toStdString();
  app.reset();
  Drain(50ms);
}

}  // namespace
