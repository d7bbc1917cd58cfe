// What a source's tray entry shows: kind x wired x active x busy x last used.
#include "app/EntryDecision.h"

#include <gtest/gtest.h>

#include "tests/app/SourceRecords.h"

namespace {

using app_test::MakeRecord;
using app_test::SRecordSpec;

// Which id the sessions report as active: none, this entry's own id, or a different source's id.
enum EActive { kNone, kSelf, kOther };
// A kind of kNoRecord means no discovery record, so the facts carry only the id and the wired
// flag.
constexpr int kNoRecord = -1;
constexpr int kUnset = -1;

// One table row: the facts fed to DecideEntry, then the view expected back.
struct SCase {
  const char* name;
  int kind;
  uint32_t state;
  bool locked;
  bool wired;
  EActive active;
  bool lastUsed;
  // Expected.
  const char* title;
  const char* status;
  int battery;
  bool disabled;
  // checked is 1 for ticked and 0 for unticked. kUnset expects DecideEntry to leave the tick
  // alone.
  int checked;  // kUnset: left as it is
  bool shouldDisconnect;
  bool autoConnect;
};

// The id starts lowercase, so the record-less wired case can show the capitalised title
// "Zuno-cam".
const QString kId = QStringLiteral("zuno-cam");

// Entries with a record take their title and battery 57 from MakeRecord. Record-less ones show the
// id with 100. Any active source other than this one disables the entry.
const SCase kCases[] = {
    {"UnknownIdShowsItselfReady", kNoRecord, 0, false, false, kNone, false, "zuno-cam", "Ready", 100, false, 0, false, false},
    {"UsbOnlyCameraIsWiredTickedCapitalised", kNoRecord, 0, false, true, kNone, false, "Zuno-cam", "Wired", 100, false, 1, false, false},
    {"ReadyCameraShowsRecord", bonjour::kZunoCamera, 0, true, false, kNone, false, "Name of zuno-cam", "Ready", 57, false, 0, false, false},
    {"AnnouncedWiredCameraSaysWired", bonjour::kZunoCamera, bonjour::kUvcMode, false, true, kNone, false, "Name of zuno-cam", "Wired", 57, false, 1, false, false},
    {"RecordingCameraIsDisabled", bonjour::kZunoCamera, bonjour::kRecording, false, false, kNone, false, "Name of zuno-cam", "Recording", 57, true, 0, false, false},
    {"WiredPolyloomShowsItsActivity", bonjour::kPolyloom, bonjour::kRecording, false, true, kNone, false, "Name of zuno-cam", "Recording", 57, false, 1, false, false},
    {"BusyOstrelIsDisabled", bonjour::kOstrel, bonjour::kStreaming, false, false, kNone, false, "Name of zuno-cam", "Streaming", 57, true, 0, false, false},
    {"AnotherConnectedSourceDisablesIt", bonjour::kZunoCamera, 0, false, false, kOther, false, "Name of zuno-cam", "Ready", 57, true, 0, false, false},
    {"ConnectedKeepsItsStatusLine", bonjour::kZunoCamera, bonjour::kWirelessWebcamMode, false, false, kSelf, true, "Name of zuno-cam", "", 57, false, kUnset, false, false},
    {"ConnectedAndPluggedInIsDisconnected", bonjour::kZunoCamera, 0, false, true, kSelf, false, "Name of zuno-cam", "", 57, false, kUnset, true, false},
    {"IdleLastUsedReconnects", bonjour::kZunoCamera, 0, true, false, kNone, true, "Name of zuno-cam", "Ready", 57, false, 1, false, true},
    {"StreamingLastUsedWaits", bonjour::kZunoCamera, bonjour::kStreaming, false, false, kNone, true, "Name of zuno-cam", "Streaming", 57, true, 0, false, false},
    {"LastUsedWaitsWhileAnotherIsConnected", bonjour::kPolyloom, 0, false, false, kOther, true, "Name of zuno-cam", "Ready", 57, true, 0, false, false},
    {"WiredLastUsedIsNotReconnected", bonjour::kZunoCamera, 0, false, true, kNone, true, "Name of zuno-cam", "Wired", 57, false, 1, false, false},
};

class EntryDecision : public testing::TestWithParam<SCase> {};

TEST_P(EntryDecision, Shows) {
  const SCase& c = GetParam();
  SEntryFacts facts;
  facts.id = kId;
  // A record is built only when the case names a kind. The locked flag goes into the record, and
  // the view must report it back unchanged.
  if (c.kind != kNoRecord) {
    SRecordSpec spec;
    spec.kind = c.kind;
    spec.id = kId;
    spec.state = c.state;
    spec.locked = c.locked;
    facts.record = MakeRecord(spec);
    facts.kind = c.kind;
  }
  facts.wired = c.wired;
  facts.activeId = c.active == kSelf ? kId : c.active == kOther ? QStringLiteral("other") : QString();
  // lastUsed is never empty: it names either this source or another id.
  facts.lastUsed = c.lastUsed ? kId : QStringLiteral("someone else");

  const SEntryView view = DecideEntry(facts);
  EXPECT_EQ(view.title, QString::fromUtf8(c.title));
  EXPECT_EQ(view.status, QString::fromUtf8(c.status));
  EXPECT_EQ(view.battery, c.battery);
  EXPECT_EQ(view.locked, c.locked);
  EXPECT_EQ(view.disabled, c.disabled);
  // setChecked tells the caller whether to touch the tick at all. checked is compared only when it
  // does.
  EXPECT_EQ(view.setChecked, c.checked != kUnset);
  if (c.checked != kUnset) {
    EXPECT_EQ(view.checked, c.checked == 1);
  }
  EXPECT_EQ(view.shouldDisconnect, c.shouldDisconnect);
  EXPECT_EQ(view.autoConnect, c.autoConnect);
}

// The name generator gives each instance its row name, for example
// Table/EntryDecision.Shows/IdleLastUsedReconnects.
INSTANTIATE_TEST_SUITE_P(Table, EntryDecision, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SCase>& info) { return std::string(info.param.name); });

}  // namespace
