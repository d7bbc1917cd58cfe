// The camera extension's activation against the launcher's store: the outcome the
// facade hears for each installed state, and the delegate's answers themselves.
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <stdexcept>

#include "platform/bundle/Foundation.h"
#include "platform/systemextensions/MainQueue.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestApp.h"
#include "tests/hosts/sysextd/SysextFixture.h"
#include "vdevice/ExtensionActivation.h"
#include "platform/cmio/CameraSide.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace sysext_test {
namespace {

// Records each observer call as a short string so a test can compare the whole sequence.
class CRecorder : public CameraExtensionHelper::IObserver {
 public:
  void RequestNeedsUserApproval() override { events.push_back("approval"); }
  void RequestDidFinish(bool needReboot) override {
    events.push_back(needReboot ? "finish reboot" : "finish");
    // The event is recorded before the throw, so the sequence still shows "finish" when the
    // exception ends the loop.
    if (throwOnFinish) throw std::runtime_error("Unexpected problem! Please try to reinstall the app.");
  }
  void RequestDidFail(long code) override { events.push_back("fail " + std::to_string(code)); }
  bool Ended() const {
    // "approval" is followed later by a finish or a fail, so it does not count as an end. An empty
    // list means nothing has arrived yet.
    return !events.empty() && events.back() != "approval";
  }
  std::vector<std::string> events;
  // When set, RequestDidFinish throws, standing in for a facade that cannot reach the extension.
  bool throwOnFinish = false;
};

// Each test here uses the fixture's launcher store, the extension bundle it carries and its record
// of opened settings.
class ActivationTest : public CSysextFixture {
 protected:
  // Runs the whole flow as the facade starts it.
  std::vector<std::string> Activate() {
    CRecorder recorder;
    CameraExtensionHelper helper(&recorder);
    // A return of 0 means the flow has started. Its outcome arrives later through the recorder,
    // hence the wait of up to 20 seconds while events run.
    EXPECT_EQ(helper.CheckInstalled(), 0);
    EXPECT_TRUE(test_common::WaitFor([&] { return recorder.Ended(); }, test_common::Events(), 20s));
    // Nothing more arrives after the outcome.
    QCoreApplication::processEvents();
    return recorder.events;
  }
};

// One row describes the store before activation as (short version, build) pairs, whether the
// oldest is uninstalling, the events expected, and the store entries afterwards.
struct SInstalledCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> installed;  // the newest last
  bool oldestUninstalling;
  std::vector<std::string> events;
  std::vector<std::pair<std::string, std::string>> after;  // store entries afterwards
};

TEST_F(ActivationTest, OutcomeForEachInstalledState) {
  // Against a carried 1.2(7): an equal 1.2(7) just finishes and stays. 1.2(6) and 1.1(7) are
  // replaced by 1.2(7) and need a reboot. A pending removal of 1.1(3) next to 1.2(7) also reports
  // a reboot but leaves both entries.
  const std::vector<SInstalledCase> cases = {
      {"equal", {{"1.2", "7"}}, false, {"finish"}, {{"1.2", "7"}}},
      {"other build", {{"1.2", "6"}}, false, {"finish reboot"}, {{"1.2", "7"}}},
      {"other version", {{"1.1", "7"}}, false, {"finish reboot"}, {{"1.2", "7"}}},
      {"older one waiting to go", {{"1.1", "3"}, {"1.2", "7"}}, true, {"finish reboot"}, {{"1.1", "3"}, {"1.2", "7"}}},
  };
  for (const SInstalledCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes the bundle and the store again before activating, because all cases share
    // one fixture.
    CarryExtension("1.2", "7");
    sysext::SStoreState state;
    // With the identifier already approved, these cases never reach the approval step that
    // FirstInstallationWaitsForTheUsersApproval exercises.
    state.approved = {kExtensionId};
    for (size_t i = 0; i < c.installed.size(); ++i)
      state.extensions.push_back(
          Installed(c.installed[i].first, c.installed[i].second, c.oldestUninstalling && i == 0));
    SaveState(state);
    EXPECT_EQ(Activate(), c.events);
    const sysext::SStoreState after = LoadState();
    ASSERT_EQ(after.extensions.size(), c.after.size());
    for (size_t i = 0; i < c.after.size(); ++i) {
      EXPECT_EQ(after.extensions[i].shortVersion, c.after[i].first);
      EXPECT_EQ(after.extensions[i].version, c.after[i].second);
      // Every remaining entry must point at a program that exists on disk.
      EXPECT_TRUE(QFile::exists(QString::fromStdString(after.extensions[i].program)));
    }
    // No case opened a settings pane, because approval was never needed.
    EXPECT_TRUE(m_Opened.empty());
  }
}

TEST_F(ActivationTest, EqualVersionLogsTheCancelledReplacement) {
  test_common::CLogCapture log;
  CarryExtension("1.2", "7");
  sysext::SStoreState state;
  state.extensions.push_back(Installed("1.2", "7"));
  SaveState(state);
  EXPECT_EQ(Activate(), std::vector<std::string>{"finish"});
  EXPECT_TRUE(log.Has("bundle version: 1.2(7)"));
  EXPECT_TRUE(log.Has(std::string("found ") + kExtensionId));
  // The properties request reports the installed entry with its identifier, version, enabled and
  // uninstalling states before the replacement question is asked.
  EXPECT_TRUE(log.Has(std::string(" prop name:") + kExtensionId + " version:1.2(7) enabled:Yes uninstalling:No"));
  EXPECT_TRUE(log.Has("request actionForReplacingExtension"));
  EXPECT_TRUE(log.Has("request canceled"));
  // Equal versions end with the replacement cancelled, yet the request finishes with result 0 and
  // no reboot.
  EXPECT_TRUE(log.Has("request didFinishWithResult 0 need_reboot No"));
}

TEST_F(ActivationTest, ReplacementWhileTheLauncherRunsWaitsForItsRestart) {
  CarryExtension("1.2", "7");
  sysext::SStoreState state;
  state.extensions.push_back(Installed("1.1", "7"));
  SaveState(state);
  // Holding the launcher's lock exclusively makes the launcher look as if it is running.
  const int lock = open(sysext::LauncherLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  test_common::CLogCapture log;
  // While the lock is held, the replacement cannot happen at once, so it finishes with result 1
  // and a reboot.
  EXPECT_EQ(Activate(), std::vector<std::string>{"finish reboot"});
  // The lock is released only after the outcome, so the launcher looked busy for the whole flow.
  close(lock);
  EXPECT_TRUE(log.Has("request didFinishWithResult 1 need_reboot Yes"));
  const sysext::SStoreState after = LoadState();
  ASSERT_EQ(after.extensions.size(), 2u);
  // The old 1.1 entry stays enabled and marked for removal, while the new 1.2 entry is stored but
  // not yet enabled.
  EXPECT_TRUE(after.extensions[0].uninstalling);
  EXPECT_TRUE(after.extensions[0].enabled);
  EXPECT_EQ(after.extensions[1].shortVersion, "1.2");
  EXPECT_FALSE(after.extensions[1].enabled);
}

TEST_F(ActivationTest, FirstInstallationWaitsForTheUsersApproval) {
  CarryExtension("1.2", "7");
  CRecorder recorder;
  CameraExtensionHelper helper(&recorder);
  helper.CheckInstalled();
  // With nothing approved, the flow stops after "approval", the security settings pane is opened,
  // and the store stays empty.
  ASSERT_TRUE(test_common::WaitFor([&] { return !recorder.events.empty(); }, test_common::Events(), 20s));
  EXPECT_EQ(recorder.events, std::vector<std::string>{"approval"});
  EXPECT_EQ(m_Opened, std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security"});
  EXPECT_TRUE(LoadState().extensions.empty());

  // Approving through the control tool stands in for the user. The waiting request then finishes
  // without a reboot, with one enabled entry whose program can be executed.
  EXPECT_EQ(Ctl({"approve", kExtensionId}), 0);
  ASSERT_TRUE(test_common::WaitFor([&] { return recorder.Ended(); }, test_common::Events(), 20s));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"approval", "finish"}));
  const sysext::SStoreState after = LoadState();
  ASSERT_EQ(after.extensions.size(), 1u);
  EXPECT_TRUE(after.extensions[0].enabled);
  EXPECT_TRUE(QFileInfo(QString::fromStdString(after.extensions[0].program)).isExecutable());
}

TEST_F(ActivationTest, ApplicationOutsideTheAllowedFoldersCountsAsInstalled) {
  CarryExtension("1.2", "7");
  // With only the Elsewhere folder allowed, the application lies outside the allowed folders. Its
  // activation finishes as installed, and nothing is written to the store.
  EXPECT_EQ(Ctl({"allow", m_Dir.path() + "/Elsewhere"}), 0);
  EXPECT_EQ(Activate(), std::vector<std::string>{"finish"});
  EXPECT_TRUE(LoadState().extensions.empty());
  // Inside an allowed folder the activation goes on to the approval.
  EXPECT_EQ(Ctl({"allow", m_Dir.path() + "/Applications"}), 0);
  CRecorder recorder;
  CameraExtensionHelper helper(&recorder);
  helper.CheckInstalled();
  EXPECT_TRUE(test_common::WaitFor([&] { return !recorder.events.empty(); }, test_common::Events(), 20s));
  EXPECT_EQ(recorder.events, std::vector<std::string>{"approval"});
}

TEST_F(ActivationTest, UnreadableStoreFailsBothRequests) {
  CarryExtension("1.2", "7");
  QFile store(QString::fromStdString(sysext::StoreDir()) + "/extensions.json");
  ASSERT_TRUE(store.open(QIODevice::WriteOnly));
  // Truncated JSON makes the store unreadable.
  store.write("{\"extensions\": [ {\"identifier\": 5");
  store.close();
  // Reading the store fails, and the flow reports exactly one failure, code 1, with no approval or
  // finish.
  EXPECT_EQ(Activate(), std::vector<std::string>{"fail 1"});
}

TEST_F(ActivationTest, NoExtensionBundleFailsWithoutARequest) {
  // A bundle of another identifier is not the application's extension.
  WriteExtensionBundle(AppBundle() + "/Contents/Library/SystemExtensions/other.systemextension", "com.other.Ext",
                       "1.2", "7");
  // A bundle carrying another identifier is not found, so activation fails with code 1 before any
  // request. That is why the store file is never created.
  EXPECT_FALSE(CameraExtensionHelper::FindExtensionBundle());
  EXPECT_EQ(Activate(), std::vector<std::string>{"fail 1"});
  EXPECT_FALSE(QFile::exists(QString::fromStdString(sysext::StoreDir()) + "/extensions.json"));
}

TEST_F(ActivationTest, DalCameraSideDoesNothing) {
  // On the Dal side, CheckInstalled returns -1 at once, and even after events run the observer
  // hears nothing.
  cmio::ChooseCameraSide(cmio::ECameraSide::Dal);
  CarryExtension("1.2", "7");
  CRecorder recorder;
  CameraExtensionHelper helper(&recorder);
  EXPECT_EQ(helper.CheckInstalled(), -1);
  QCoreApplication::processEvents();
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(ActivationTest, ExtensionBundleIdFollowsTheMainBundle) {
  cf::CRef<CFStringRef> id = CameraExtensionHelper::ExtensionBundleID();
  // The extension's identifier is derived from the main bundle and must equal kExtensionId.
  EXPECT_STREQ(CFStringGetCStringPtr(id.get(), kCFStringEncodingUTF8), kExtensionId);
}

// The delegate driven directly, as the system would.
class DelegateTest : public CSysextFixture {
 protected:
  // The delegate reports to the helper, which relays to the recorder. The fields set here make
  // activation the request in progress.
  void SetUp() override {
    CSysextFixture::SetUp();
    delegate = RequestDelegate::initWithObserver(&helper);
    activation = OSSystemExtensionRequest::activationRequestForExtension(CFSTR("x"), nullptr);
    properties = OSSystemExtensionRequest::propertiesRequestForExtension(CFSTR("x"), nullptr);
    delegate->s_install_request = true;
    delegate->s_activation_request = activation;
  }
  CRecorder recorder;
  CameraExtensionHelper helper{&recorder};
  std::shared_ptr<RequestDelegate> delegate;
  std::shared_ptr<OSSystemExtensionRequest> activation, properties;
};

TEST_F(DelegateTest, ActivationFailureCodes) {
  const std::vector<std::pair<long, std::string>> cases = {
      {11, "finish"}, {3, "finish"}, {13, "fail 13"}, {4, "fail 4"}, {1, "fail 1"}};
  for (const auto& c : cases) {
    recorder.events.clear();
    // The events are cleared each round, so each code's single event is checked on its own.
    delegate->request_didFailWithError(*activation, NSError{c.first, "e"});
    EXPECT_EQ(recorder.events, std::vector<std::string>{c.second}) << c.first;
  }
}

TEST_F(DelegateTest, OnlyTheActivationsFinishReachesTheObserver) {
  // A finished properties request reaches no observer. Only the activation's finish does, here as
  // "finish reboot" because of WillCompleteAfterReboot.
  delegate->request_didFinishWithResult(*properties, OSSystemExtensionRequestCompleted);
  EXPECT_TRUE(recorder.events.empty());
  delegate->request_didFinishWithResult(*activation, OSSystemExtensionRequestWillCompleteAfterReboot);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"finish reboot"});
}

TEST_F(DelegateTest, FailedPropertiesRequestStillActivates) {
  CarryExtension("1.2", "7");
  sysext::SStoreState state;
  state.extensions.push_back(Installed("1.2", "7"));
  SaveState(state);
  // With s_install_request false, the failed properties request must still lead on to activation.
  delegate->s_install_request = false;
  delegate->request_didFailWithError(*properties, NSError{1, "e"});
  ASSERT_TRUE(test_common::WaitFor([&] { return recorder.Ended(); }, test_common::Events(), 20s));
  // Versions unknown: the equal installed one is cancelled and counts as installed.
  EXPECT_EQ(recorder.events, std::vector<std::string>{"finish"});
}

TEST_F(DelegateTest, ReplacementAnswer) {
  // The delegate's own version is 1.2(7). An existing 1.2(7) is cancelled, an existing 1.2(8) is
  // replaced, and on the Dal side even the 1.2(8) is cancelled.
  delegate->s_bundle_version = cf::CRef<CFStringRef>::Retained(CFSTR("1.2"));
  delegate->s_build_number = cf::CRef<CFStringRef>::Retained(CFSTR("7"));
  const OSSystemExtensionProperties incoming("x", "1.2", "7", true, false);
  EXPECT_EQ(delegate->request_actionForReplacingExtension_withExtension(
                *activation, OSSystemExtensionProperties("x", "1.2", "7", true, false), incoming),
            OSSystemExtensionReplacementActionCancel);
  EXPECT_EQ(delegate->request_actionForReplacingExtension_withExtension(
                *activation, OSSystemExtensionProperties("x", "1.2", "8", true, false), incoming),
            OSSystemExtensionReplacementActionReplace);
  cmio::ChooseCameraSide(cmio::ECameraSide::Dal);
  EXPECT_EQ(delegate->request_actionForReplacingExtension_withExtension(
                *activation, OSSystemExtensionProperties("x", "1.2", "8", true, false), incoming),
            OSSystemExtensionReplacementActionCancel);
}

// The facade throws out of RequestDidFinish when it cannot reach the extension:
// the main loop ends and the program entry gets the exception.
TEST_F(ActivationTest, ThrowingObserverEndsTheLoopWithItsError) {
  // The store holds an equal version, so the flow reaches RequestDidFinish, where the recorder
  // throws.
  CarryExtension("1.2", "7");
  sysext::SStoreState state;
  state.extensions.push_back(Installed("1.2", "7"));
  SaveState(state);
  CRecorder recorder;
  recorder.throwOnFinish = true;
  CameraExtensionHelper helper(&recorder);
  helper.CheckInstalled();
  QTimer deadline;
  deadline.setSingleShot(true);
  // If the exception never ends the loop, the timer exits it with 2 after 20 seconds, so a hang
  // shows as a wrong return value instead of a stuck test.
  QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(2); });
  deadline.start(20000);
  // An exception escaping the main queue ends the loop with 1.
  EXPECT_EQ(QCoreApplication::exec(), 1);
  // The exception is stored for the program entry and handed over once; the second call returns
  // nothing.
  const std::exception_ptr e = sysext::TakeQueueException();
  ASSERT_TRUE(e);
  try {
    std::rethrow_exception(e);
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unexpected problem! Please try to reinstall the app.");
  }
  EXPECT_FALSE(sysext::TakeQueueException());
}

}  // namespace
}  // namespace sysext_test
