// Whether a ticked source connects (gates by kind, busy state, question,
// password) and what an authorization result asks for, as the steps taken.
#include "app/ConnectFlow.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <stdexcept>

#include "tests/app/SourceRecords.h"

namespace {

using app_test::MakeRecord;
using app_test::SRecordSpec;

// Answers as scripted and writes down every step.
class CSteps : public ISourceSteps {
 public:
  // What Question returns.
  bool answer = true;      // the question
  // Returned by StoredPassword for any id; empty means no password is kept.
  QString stored;          // the keychain
  // What AskPassword returns, after it writes `typed` into the password.
  bool typedOk = true;     // the password prompt
  QString typed = QStringLiteral("typed");
  // One line per call, in call order; each test compares it whole against its expected steps, so
  // an extra, missing or reordered step fails.
  QStringList trace;

  void Alert(const QString& title, const QString& text) override { trace << "alert " + title + " " + text; }
  void CriticalAlert(const QString& title, const QString& text) override { trace << "critical " + title + " " + text; }
  bool Question(const QString& title, const QString& text) override {
    trace << "question " + title + " " + text;
    return answer;
  }
  bool AskPassword(QString& password) override {
    trace << QStringLiteral("ask");
    password = typed;
    return typedOk;
  }
  QString StoredPassword(const QString&) override { return stored; }
  void SavePassword(const QString& id, const QString& password) override { trace << "save " + id + "=" + password; }
  void DisableOtherCameras(const QString& id) override { trace << "disable others of '" + id + "'"; }
  void SetChecked(const QString&, bool checked) override { trace << QStringLiteral("checked %1").arg(checked); }
  void RefreshEntries() override { trace << QStringLiteral("refresh"); }
  void SetLastUsedCamera(const QString& id) override { trace << "last used '" + id + "'"; }
  void AddDevice(const SDeviceRequest& r) override {
    // Writes every field of the request, so the expected line built by Add pins the address, port,
    // camera type, password, flags and kind.
    trace << QStringLiteral("add %1 '%2' %3:%4 type=%5 os='%6' password='%7' interrupt=%8 hevc=%9 kind=%10")
                 .arg(r.serviceName, r.displayName, r.cameraAddress.toString())
                 .arg(r.port)
                 .arg(r.cameraType)
                 .arg(r.operatingSystem, r.password)
                 .arg(r.interrupt)
                 .arg(r.hevc)
                 .arg(r.kind);
  }
  void AuthorizeDevice(const QString& id, const QString& password) override { trace << "authorize " + id + "=" + password; }
  void RemoveDevice(const QString& id) override { trace << "remove " + id; }
};

const QString kDisableAll = QStringLiteral("disable others of ''");
const QString kDisableOthers = QStringLiteral("disable others of 'zuno-1'");
const QString kLastUsed = QStringLiteral("last used 'zuno-1'");
const QString kClearLastUsed = QStringLiteral("last used ''");
const QString kBusy = QStringLiteral("critical Error! Unable to connect:  camera is busy.");

// Builds the expected add line for the fixed record, address, port and camera type 2; the
// operating system is empty only for kZunoCamera. For example, Add(kPolyloom, {}, false) gives
// os='os of zuno-1' password='' interrupt=0 hevc=0.
QString Add(int kind, const QString& password, bool interrupt, bool hevc = false) {
  const QString os = kind == bonjour::kZunoCamera ? QString() : QStringLiteral("os of zuno-1");
  return QStringLiteral("add zuno-1 'Name of zuno-1' 127.0.0.1:5000 type=%1 os='%2' password='%3' interrupt=%4 hevc=%5 kind=%6")
      .arg(2)
      .arg(os, password)
      .arg(interrupt)
      .arg(hevc)
      .arg(kind);
}

// The firmware warning names the lowest version asked for; the rows expect 1.17.12 for camera type
// 0 and 1.1.68 for type 2.
QString FirmwareAlert(const char* version) {
  return QStringLiteral("alert Warning! Update required.\nPlease open the Zuno 2.0 app on your mobile device to update "
                        "your Zuno's firmware to version %1 or above")
      .arg(QString::fromLatin1(version));
}

struct SConnectCase {
  const char* name;
  SRecordSpec record;
  bool wired;
  bool answer;
  QString stored;
  bool typedOk;
  QStringList trace;
};

// Every record is of camera type 2 unless the firmware gate needs another.
std::vector<SConnectCase> ConnectCases() {
  // The base record is of kind kZunoCamera; the other two kinds are copies that differ only in
  // kind, and each row changes one or two fields through `with`.
  SRecordSpec camera{bonjour::kZunoCamera, QStringLiteral("zuno-1"), 0, false, 57, 2};
  SRecordSpec polyloom = camera;
  polyloom.kind = bonjour::kPolyloom;
  SRecordSpec ostrel = camera;
  ostrel.kind = bonjour::kOstrel;
  // Takes the spec by value, so a row's change never touches the base records.
  auto with = [](SRecordSpec s, auto change) {
    change(s);
    return s;
  };
  const QString ostrelQuestion = QStringLiteral(
      "question Warning! NDI Mode is ON,  starting Wireless Webcam will interrupt the current NDI session.");
  // In these rows the firmware and application gates act before anything is disabled and only set
  // the tick to the wired flag. Every other row first disables all cameras, then either ends with
  // a refresh, or adds the device, disables the others and remembers it as last used.
  return {
      {"OldFirmwareOfTypeZero", with(camera, [](SRecordSpec& s) { s.firmwareUpdate = true, s.cameraType = 0; }), false, true, {}, true,
       {FirmwareAlert("1.17.12"), "checked 0"}},
      {"OldFirmwareOfTypeTwoWired", with(camera, [](SRecordSpec& s) { s.firmwareUpdate = true; }), true, true, {}, true,
       {FirmwareAlert("1.1.68"), "checked 1"}},
      {"OutdatedApplication", with(camera, [](SRecordSpec& s) { s.applicationUpdate = true; }), false, true, {}, true,
       {"critical Error! Your application is out of date. Please update it to the latest version.", "checked 0"}},
      {"BusyCamera", with(camera, [](SRecordSpec& s) { s.state = bonjour::kRecording; }), true, true, {}, true,
       {kDisableAll, kBusy, "checked 1", "refresh"}},
      {"BusyPolyloomIsUnticked", with(polyloom, [](SRecordSpec& s) { s.state = bonjour::kStudioMode; }), false, true, {}, true,
       {kDisableAll, kBusy, "checked 0", "refresh"}},
      {"CameraInterruptionDeclined", with(camera, [](SRecordSpec& s) { s.state = bonjour::kWirelessWebcamMode; }), false, false, {}, true,
       {kDisableAll, "question Warning! Connecting to the Zuno Webcam App will interrupt another active Webcam session",
        "checked 0", "refresh"}},
      {"WiredCameraSwitchesToWireless", with(camera, [](SRecordSpec& s) { s.state = bonjour::kUvcMode; }), true, true, {}, true,
       {kDisableAll, "question Warning! This Zuno is currently wired.  Switch to wireless mode?", "checked 1",
        Add(bonjour::kZunoCamera, {}, true), kDisableOthers, kLastUsed}},
      {"WiredCameraStaysWired", with(camera, [](SRecordSpec& s) { s.state = bonjour::kUvcMode; }), true, false, {}, true,
       {kDisableAll, "question Warning! This Zuno is currently wired.  Switch to wireless mode?", "checked 1", "refresh"}},
      {"RecordingPolyloomGoesOnUnasked", with(polyloom, [](SRecordSpec& s) { s.state = bonjour::kRecording; }), false, false, {}, true,
       {kDisableAll, Add(bonjour::kPolyloom, {}, false), kDisableOthers, kLastUsed}},
      {"OstrelInterruptionAccepted", with(ostrel, [&](SRecordSpec& s) { s.state = bonjour::kNdiMode; }), false, true, {}, true,
       {kDisableAll, ostrelQuestion, "checked 1", Add(bonjour::kOstrel, {}, true), kDisableOthers, kLastUsed}},
      {"PolyloomInterruptionDeclinedIsUnticked", with(polyloom, [&](SRecordSpec& s) { s.state = bonjour::kNdiMode; }), false, false, {}, true,
       {kDisableAll, "question Warning! NDI Mode is ON,  starting Wireless Webcam will interrupt the current NDI session.",
        "checked 0", "refresh"}},
      {"StoredPasswordConnectsUnasked", with(camera, [](SRecordSpec& s) { s.locked = true; }), false, true, "kept", true,
       {kDisableAll, Add(bonjour::kZunoCamera, "kept", false), kDisableOthers, kLastUsed}},
      {"TypedPasswordConnects", with(ostrel, [](SRecordSpec& s) { s.locked = true; }), false, true, {}, true,
       {kDisableAll, "ask", Add(bonjour::kOstrel, "typed", false), kDisableOthers, kLastUsed}},
      {"CancelledCameraPrompt", with(camera, [](SRecordSpec& s) { s.locked = true; }), true, true, {}, false,
       {kDisableAll, "ask", kClearLastUsed, "checked 1", "refresh"}},
      {"CancelledPolyloomPromptForgetsLastUsed", with(polyloom, [](SRecordSpec& s) { s.locked = true; }), false, true, {}, false,
       {kDisableAll, "ask", kClearLastUsed, "refresh"}},
      {"HevcWhenBothCan", with(camera, [](SRecordSpec& s) { s.hevc = true; }), false, true, {}, true,
       {kDisableAll, Add(bonjour::kZunoCamera, {}, false, true), kDisableOthers, kLastUsed}},
  };
}

class ConnectFlow : public testing::TestWithParam<SConnectCase> {};

TEST_P(ConnectFlow, Steps) {
  const SConnectCase& c = GetParam();
  CSteps steps;
  steps.answer = c.answer;
  steps.stored = c.stored;
  steps.typedOk = c.typedOk;
  // The fourth argument is true in every row.
  ConnectSource(MakeRecord(c.record), c.record.kind, c.wired, true, steps);
  EXPECT_EQ(steps.trace, c.trace);
}

// Each row becomes a test named after its `name` field.
INSTANTIATE_TEST_SUITE_P(Table, ConnectFlow, testing::ValuesIn(ConnectCases()),
                         [](const testing::TestParamInfo<SConnectCase>& info) { return std::string(info.param.name); });

// A due firmware update on camera type 5 throws with this message, and the empty trace shows no
// step was taken first.
TEST(ConnectFlowGate, UnknownCameraTypeNeedingFirmwareThrows) {
  CSteps steps;
  SRecordSpec spec;
  spec.firmwareUpdate = true;
  spec.cameraType = 5;
  try {
    ConnectSource(MakeRecord(spec), bonjour::kZunoCamera, false, true, steps);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "camera type is not found");
  }
  EXPECT_TRUE(steps.trace.isEmpty());
}

struct SAuthorizationCase {
  const char* name;
  bool record;
  bool locked;
  int code;
  QString stored;
  bool typedOk;
  QStringList trace;
};

// In these rows nothing happens for an unknown or unprotected source or for code 1. Code 0 saves
// the password used. Code 2 with no stored password shows the failure, asks again and authorizes
// with the typed one; a wrong stored password is cleared, and a cancelled prompt then removes the
// device, forgets the last used camera and refreshes.
const SAuthorizationCase kAuthorizationCases[] = {
    {"UnknownSource", false, true, 2, {}, true, {}},
    {"UnprotectedSource", true, false, 2, {}, true, {}},
    {"SuccessKeepsPassword", true, true, 0, {}, true, {"save zuno-1=used"}},
    {"TypedPasswordWrong", true, true, 2, {}, true,
     {"critical Authorization failed The password you have entered is invalid.  Please try again.", "ask",
      "authorize zuno-1=typed"}},
    {"StoredPasswordWrongThenCancel", true, true, 2, "old", false,
     {"save zuno-1=", "ask", "remove zuno-1", "last used ''", "refresh"}},
    {"OtherCode", true, true, 1, {}, true, {}},
};

class Authorization : public testing::TestWithParam<SAuthorizationCase> {};

TEST_P(Authorization, Steps) {
  const SAuthorizationCase& c = GetParam();
  CSteps steps;
  steps.stored = c.stored;
  steps.typedOk = c.typedOk;
  SRecordSpec spec;
  spec.locked = c.locked;
  // The unknown-source row passes a default-constructed record.
  HandleAuthorization(QStringLiteral("zuno-1"), c.record ? MakeRecord(spec) : bonjour::QCameraService(), c.code,
                      QStringLiteral("used"), steps);
  EXPECT_EQ(steps.trace, c.trace);
}

INSTANTIATE_TEST_SUITE_P(Table, Authorization, testing::ValuesIn(kAuthorizationCases),
                         [](const testing::TestParamInfo<SAuthorizationCase>& info) { return std::string(info.param.name); });

}  // namespace
