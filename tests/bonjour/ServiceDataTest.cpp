/*
 * Checks how three kinds of service record turn a TXT map of key/value strings into fields, status
 * texts and warnings. Each test builds a map with MakeTxt and passes it to UpdateTxtRecord, either
 * through Parsed or directly, then compares fields of the record. The m_State expectations give
 * one bit to each activity: 0x01 recording, 0x02 streaming, 0x04 NDI, 0x08 studio, 0x10 wireless
 * webcam, 0x20 wired webcam (uvc_mode), 0x40 Polyloom and 0x80 SRT. Later tests set m_State
 * directly to fix which bit wins when several are set. They also check that a refused update
 * leaves both the record and the map passed in unchanged.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "bonjour/CameraServiceData.h"
#include "tests/common/LogCapture.h"

using test_common::CLogCapture;

namespace bonjour {
namespace {

using Txt = QMap<QString, QString>;

// Turns literal pairs into the TXT map. QMap::insert replaces, so a key given twice keeps its last
// value.
Txt MakeTxt(std::initializer_list<std::pair<const char*, const char*>> items) {
  Txt txt;
  for (const auto& item : items) txt.insert(QString::fromUtf8(item.first), QString::fromUtf8(item.second));
  return txt;
}

// Takes the map by value, so the caller's own map is never the one UpdateTxtRecord swaps into the
// record. The service name is set first because every refusal message ends with name=svc.
template <class Record>
Record Parsed(Txt txt) {
  Record record;
  record.m_ServiceName = QStringLiteral("svc");
  record.UpdateTxtRecord(txt);
  return record;
}

// One TXT map and the checks it must pass. camera_name is not listed here because the loop adds it
// to every case.
struct SZunoCase {
  const char* name;
  std::initializer_list<std::pair<const char*, const char*>> txt;
  std::function<void(const QZunoServiceData&)> check;
};

TEST(ZunoServiceData, ReadsTxtKeys) {
  // Worked bits: the five mode keys together give 0x04+0x10+0x20+0x40+0x80 = 0xF4. Boolean keys
  // count only for lowercase "true", and studio_mode sets 0x08 only for the number 2. features
  // 1024 makes the record HEVC capable, while 1023, which sets all ten lower bits, does not, so
  // only the 0x400 bit counts.
  const SZunoCase cases[] = {
      {"recording with capital T sets nothing", {{"recording", "True"}}, [](auto& r) { EXPECT_EQ(0u, r.m_State); }},
      {"recording and streaming", {{"recording", "true"}, {"streaming", "true"}},
       [](auto& r) { EXPECT_EQ(0x03u, r.m_State); }},
      {"studio mode 1 is no studio", {{"studio_mode", "1"}}, [](auto& r) { EXPECT_EQ(0u, r.m_State); }},
      {"studio mode 2", {{"studio_mode", "2"}}, [](auto& r) { EXPECT_EQ(0x08u, r.m_State); }},
      {"studio mode true is not a number", {{"studio_mode", "true"}}, [](auto& r) { EXPECT_EQ(0u, r.m_State); }},
      {"mode keys",
       {{"ndi_mode", "true"}, {"wireless_webcam_mode", "true"}, {"uvc_mode", "true"}, {"polyloom_mode", "true"},
        {"srt_mode", "true"}},
       [](auto& r) { EXPECT_EQ(0xF4u, r.m_State); }},
      {"no protocol version", {},
       [](auto& r) {
         // Without webcam_protocol_version the record asks for a firmware update, and it does the
         // same for a version that is not a number.
         EXPECT_EQ(1, r.m_FirmwareUpdateRequired);
         EXPECT_EQ(0, r.m_ApplicationUpdateRequired);
       }},
      {"protocol version 2", {{"webcam_protocol_version", "2"}},
       [](auto& r) {
         // Version 2 needs no update of either kind.
         EXPECT_EQ(0, r.m_FirmwareUpdateRequired);
         EXPECT_EQ(0, r.m_ApplicationUpdateRequired);
       }},
      {"protocol version 5", {{"webcam_protocol_version", "5"}},
       [](auto& r) {
         // Version 5 asks for an application update instead of a firmware one.
         EXPECT_EQ(0, r.m_FirmwareUpdateRequired);
         EXPECT_EQ(1, r.m_ApplicationUpdateRequired);
       }},
      {"protocol version not a number", {{"webcam_protocol_version", "two"}},
       [](auto& r) { EXPECT_EQ(1, r.m_FirmwareUpdateRequired); }},
      {"features 1024", {{"features", "1024"}}, [](auto& r) { EXPECT_EQ(1, r.IsHevcCapable()); }},
      {"features 1023", {{"features", "1023"}}, [](auto& r) { EXPECT_EQ(0, r.IsHevcCapable()); }},
      {"serial 002 of eight characters", {{"serial_number", "AB002XYZ"}},
       [](auto& r) {
         // The three characters after the first two select the camera type: 001 gives 0, 002 gives
         // 1 and 004 gives 2. The value 003, a serial shorter than five characters, or no serial
         // at all leave type 5.
         EXPECT_EQ(1u, r.m_CameraType);
         EXPECT_EQ(QStringLiteral("AB002XYZ"), r.m_SerialNumber);
       }},
      {"serial 001", {{"serial_number", "AB001"}}, [](auto& r) { EXPECT_EQ(0u, r.m_CameraType); }},
      {"serial 004", {{"serial_number", "AB004Q"}}, [](auto& r) { EXPECT_EQ(2u, r.m_CameraType); }},
      {"serial of four characters", {{"serial_number", "AB00"}}, [](auto& r) { EXPECT_EQ(5u, r.m_CameraType); }},
      {"serial of another model", {{"serial_number", "AB003XX"}}, [](auto& r) { EXPECT_EQ(5u, r.m_CameraType); }},
      {"firmware 2.1.15", {{"fw_version", "2.1.15"}},
       [](auto& r) {
         // Only a three-part version fills minor and patch. "2.1" sets the major alone and "7"
         // sets nothing. A part that is not a number reads as 0 without stopping the others, so
         // "x.3.y" still gives minor 3.
         EXPECT_EQ(2u, r.m_FwMajor);
         EXPECT_EQ(1u, r.m_FwMinor);
         EXPECT_EQ(15u, r.m_FwPatch);
       }},
      {"firmware 2.1", {{"fw_version", "2.1"}},
       [](auto& r) {
         EXPECT_EQ(2u, r.m_FwMajor);
         EXPECT_EQ(0u, r.m_FwMinor);
         EXPECT_EQ(0u, r.m_FwPatch);
       }},
      {"firmware 7", {{"fw_version", "7"}}, [](auto& r) { EXPECT_EQ(0u, r.m_FwMajor); }},
      {"firmware with text parts", {{"fw_version", "x.3.y"}},
       [](auto& r) {
         EXPECT_EQ(0u, r.m_FwMajor);
         EXPECT_EQ(3u, r.m_FwMinor);
         EXPECT_EQ(0u, r.m_FwPatch);
       }},
      {"charge", {{"camera_charge", "-5"}}, [](auto& r) { EXPECT_EQ(-5, r.m_Charge); }},
      {"no charge, no model: starting values", {},
       [](auto& r) {
         // A map with neither camera_charge nor serial_number leaves the starting values: charge 0
         // and camera type 5.
         EXPECT_EQ(0, r.m_Charge);
         EXPECT_EQ(5u, r.m_CameraType);
       }},
      {"password", {{"password_protected", "true"}}, [](auto& r) { EXPECT_EQ(1, r.m_PasswordProtected); }},
      {"password TRUE is not true", {{"password_protected", "TRUE"}},
       [](auto& r) { EXPECT_EQ(0, r.m_PasswordProtected); }},
  };
  for (const SZunoCase& c : cases) {
    // All cases share one test, so the trace names the failing case in the message.
    SCOPED_TRACE(c.name);
    Txt txt = MakeTxt(c.txt);
    // A zuno update without a non-empty camera_name throws. Adding the name here keeps each case
    // about its own keys and lets m_DisplayName be checked every time.
    txt.insert(QStringLiteral("camera_name"), QStringLiteral("Cam"));
    const QZunoServiceData record = Parsed<QZunoServiceData>(txt);
    EXPECT_EQ(QStringLiteral("Cam"), record.m_DisplayName);
    c.check(record);
  }
}

// Recording, streaming and studio mode make the camera busy. The NDI, UVC and SRT modes set their
// bits without making it busy.
TEST(ZunoServiceData, BusyStates) {
  const struct {
    const char* key;
    const char* value;
    bool busy;
  } cases[] = {{"recording", "true", true},   {"streaming", "true", true}, {"studio_mode", "2", true},
               {"ndi_mode", "true", false},   {"uvc_mode", "true", false}, {"srt_mode", "true", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.busy, Parsed<QZunoServiceData>(MakeTxt({{"camera_name", "Cam"}, {c.key, c.value}})).IsBusy());
  }
}

// Each update rebuilds m_State from the new map alone, so the 0x80 bit from srt_mode goes away
// when the key does. A missing camera_charge keeps the earlier 80.
TEST(ZunoServiceData, StateIsRebuiltButChargeKept) {
  QZunoServiceData record;
  Txt first = MakeTxt({{"camera_name", "Cam"}, {"srt_mode", "true"}, {"camera_charge", "80"}});
  record.UpdateTxtRecord(first);
  EXPECT_EQ(0x80u, record.m_State);
  Txt second = MakeTxt({{"camera_name", "Cam"}});
  record.UpdateTxtRecord(second);
  EXPECT_EQ(0u, record.m_State);
  EXPECT_EQ(80, record.m_Charge);
}

// UpdateTxtRecord swaps the maps. The record takes the new map, and the caller's map receives the
// record's previous one, here "One".
TEST(ZunoServiceData, ExchangesTheMaps) {
  QZunoServiceData record;
  Txt first = MakeTxt({{"camera_name", "One"}});
  record.UpdateTxtRecord(first);
  Txt second = MakeTxt({{"camera_name", "Two"}});
  record.UpdateTxtRecord(second);
  EXPECT_EQ(QStringLiteral("Two"), record.m_TxtRecord.value(QStringLiteral("camera_name")));
  EXPECT_EQ(QStringLiteral("One"), second.value(QStringLiteral("camera_name")));
}

// Loads a good record that has a name and the password flag, then feeds it a map whose name key is
// empty or absent. The update must throw with the given text and log it once. The record's fields,
// its stored map and the refused map must all stay as they were.
template <class Record>
void ExpectRefusedWithoutName(const Txt& withoutName, const char* key, const std::string& text) {
  CLogCapture log;
  Record record;
  record.m_ServiceName = QStringLiteral("svc");
  Txt good = MakeTxt({{key, "Named"}, {"password_protected", "true"}});
  record.UpdateTxtRecord(good);
  Txt bad = withoutName;
  try {
    record.UpdateTxtRecord(bad);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(text, e.what());
  }
  EXPECT_EQ(1, log.Count(text, 0));
  // Nothing of the refused update stays in the record.
  EXPECT_EQ(QStringLiteral("Named"), record.m_DisplayName);
  EXPECT_EQ(1, record.m_PasswordProtected);
  EXPECT_EQ(0u, record.m_State);
  EXPECT_EQ(QStringLiteral("Named"), record.m_TxtRecord.value(QString::fromUtf8(key)));
  EXPECT_EQ(withoutName, bad);
}

// Each kind has its own name key. The zuno message also shows the serial from the refused map,
// NEW123, even though nothing of that map is kept.
TEST(ServiceData, UpdateWithoutNameChangesNothing) {
  ExpectRefusedWithoutName<QZunoServiceData>(
      MakeTxt({{"serial_number", "NEW123"}, {"recording", "true"}, {"camera_name", ""}}), "camera_name",
      "QZunoServiceData::UpdateTxtRecord: 'camera_name' is empty, serial=NEW123, name=svc");
  ExpectRefusedWithoutName<QPolyloomServiceData>(MakeTxt({{"activity", "2"}}), "polyloom_name",
                                                 "QPolyloomServiceData::UpdateTxtRecord: 'polyloom_name' is empty name=svc");
  ExpectRefusedWithoutName<QOstrelServiceData>(
      MakeTxt({{"busy", "true"}}), "broadcaster_name",
      "QOstrelServiceData::UpdateTxtRecord: 'broadcaster_name' is empty name=svc");
}

// activity 10 sets both 0x08 and 0x02, and Studio Mode wins the status text. camera_charge
// 4294967295 comes back as -1, which is the same 32 bits read as signed. This record reports
// camera type 3.
TEST(PolyloomServiceData, ReadsTxtKeys) {
  const QPolyloomServiceData r = Parsed<QPolyloomServiceData>(MakeTxt({{"polyloom_name", "Desk"},
                                                                        {"activity", "10"},
                                                                        {"polyloom_id", "id-1"},
                                                                        {"polyloom_os", "macOS"},
                                                                        {"camera_charge", "4294967295"},
                                                                        {"enc_type", "2"}}));
  EXPECT_EQ(QStringLiteral("Desk"), r.m_DisplayName);
  EXPECT_EQ(0x0Au, r.m_State);
  EXPECT_TRUE(const_cast<QPolyloomServiceData&>(r).IsBusy());
  EXPECT_EQ(QStringLiteral("Studio Mode"), r.GetStatusText());
  EXPECT_EQ(QStringLiteral("id-1"), r.m_SourceId);
  EXPECT_EQ(QStringLiteral("macOS"), r.m_OperatingSystem);
  EXPECT_EQ(-1, r.m_Charge);
  EXPECT_EQ(3u, r.m_CameraType);
  EXPECT_EQ(1, r.m_HevcCapable);

  // Without polyloom_os the system reads "undefined", and without camera_charge the charge stays
  // 0.
  const QPolyloomServiceData bare = Parsed<QPolyloomServiceData>(MakeTxt({{"polyloom_name", "Desk"}}));
  EXPECT_EQ(QStringLiteral("undefined"), bare.m_OperatingSystem);
  EXPECT_EQ(0, bare.m_Charge);
}

// Both applications read enc_type the same way: 2 and 3 mean HEVC, while 1 and text do not.
TEST(ServiceData, EncoderTypesOfApplications) {
  const struct {
    const char* value;
    uint8_t hevc;
  } cases[] = {{"1", 0}, {"2", 1}, {"3", 1}, {"x", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.hevc, Parsed<QPolyloomServiceData>(MakeTxt({{"polyloom_name", "P"}, {"enc_type", c.value}})).m_HevcCapable);
    EXPECT_EQ(c.hevc, Parsed<QOstrelServiceData>(MakeTxt({{"broadcaster_name", "O"}, {"enc_type", c.value}})).m_HevcCapable);
  }
}

// busy accepts TRUE in capitals and sets 0x02, the streaming bit. Here the charge comes from
// battery_level, not camera_charge.
TEST(OstrelServiceData, ReadsTxtKeys) {
  QOstrelServiceData r = Parsed<QOstrelServiceData>(MakeTxt({{"broadcaster_name", "Studio"},
                                                              {"busy", "TRUE"},
                                                              {"broadcaster_id", "b-7"},
                                                              {"broadcaster_os", "iOS"},
                                                              {"battery_level", "55"}}));
  EXPECT_EQ(0x02u, r.m_State);
  EXPECT_TRUE(r.IsBusy());
  EXPECT_EQ(QStringLiteral("b-7"), r.m_SourceId);
  EXPECT_EQ(QStringLiteral("iOS"), r.m_OperatingSystem);
  EXPECT_EQ(55, r.m_Charge);
  EXPECT_EQ(3u, r.m_CameraType);
  // A busy value of "no" leaves the state at 0.
  EXPECT_EQ(0u, Parsed<QOstrelServiceData>(MakeTxt({{"broadcaster_name", "S"}, {"busy", "no"}})).m_State);
}

// The record gives one text per state even when several bits are set. Wireless webcam outranks
// both recording and wired webcam, SRT outranks streaming, and NDI outranks studio mode. A bit
// outside the eight known ones, such as 0x100, reads as Ready.
TEST(ServiceData, StatusText) {
  const struct {
    uint32_t state;
    const char* text;
  } cases[] = {{0, "Ready"},           {0x01, "Recording"},        {0x02, "Streaming"},
               {0x04, "NDI Mode"},     {0x08, "Studio Mode"},      {0x10, "Wireless Webcam"},
               {0x20, "Wired Webcam Mode"}, {0x40, "Polyoom"},     {0x80, "SRT Mode"},
               {0x11, "Wireless Webcam"}, {0x82, "SRT Mode"},       {0x0C, "NDI Mode"},
               {0x30, "Wireless Webcam"}, {0x100, "Ready"}};
  QZunoServiceData record;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    record.m_State = c.state;
    EXPECT_EQ(QString::fromUtf8(c.text), record.GetStatusText());
  }
}

// Picks one warning by precedence. Wired webcam wins over streaming (0x22), and studio mode also
// wins over streaming. Wireless webcam together with Polyloom (0x50) gives the webcam text, while
// Polyloom alone gives its own. NDI and SRT outrank recording. With no bit set, the "is ON" text
// is still produced, with both blanks empty.
TEST(ServiceData, InterruptionWarning) {
  const QString wired =
      QStringLiteral("This Zuno is currently in Wired Webcam Mode.  Would you like to switch to Wireless?");
  const QString webcam =
      QStringLiteral("Connecting to the Zuno Webcam App will interrupt another active Webcam session");
  const QString polyloom =
      QStringLiteral("Connecting to the Zuno Webcam App will interrupt the Zuno Polyloom connection");
  // Builds the "is ON" text. The two spaces after the comma must match the record's text exactly.
  auto on = [](const char* mode, const char* session) {
    return QStringLiteral("%1 is ON,  starting Wireless Webcam will interrupt the current %2.")
        .arg(QString::fromUtf8(mode), QString::fromUtf8(session));
  };
  const struct {
    uint32_t state;
    QString text;
  } cases[] = {{0x22, wired},
               {0x0A, on("Studio Mode", "Studio Mode session")},
               {0x50, webcam},
               {0x40, polyloom},
               {0x01, on("Recording", "Recording")},
               {0x05, on("NDI Mode", "NDI session")},
               {0x81, on("SRT Mode", "SRT session")},
               {0x00, on("", "")}};
  QZunoServiceData record;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    record.m_State = c.state;
    EXPECT_EQ(c.text, record.GetInterruptionWarning());
  }
}

// Each kind must yield, through data(), an object of the record class for that kind.
TEST(ServiceData, RecordOfEachKind) {
  EXPECT_TRUE(dynamic_cast<QZunoServiceData*>(MakeServiceRecord(kZunoCamera).data()));
  EXPECT_TRUE(dynamic_cast<QPolyloomServiceData*>(MakeServiceRecord(kPolyloom).data()));
  EXPECT_TRUE(dynamic_cast<QOstrelServiceData*>(MakeServiceRecord(kOstrel).data()));
}

}  // namespace
}  // namespace bonjour
