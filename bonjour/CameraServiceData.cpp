/*
 * Turns the key/value map of a DNS-SD TXT record into the fields of a source record, with one
 * parser per record class. The camera class reads its firmware version, feature bits, protocol
 * version, mode flags, serial number and name. The two application classes share ReadAppFields and
 * differ only in their key names and in how they fill the state. Each parser runs inside Commit on
 * a copy of the record and ends by refusing a record whose display name is empty. GetStatusText
 * and GetInterruptionWarning turn the state bits into text for the user, and MakeServiceRecord
 * picks the class for a kind.
 */
#include "bonjour/CameraServiceData.h"

#include <stdexcept>

#include "app/WriteLog.h"

namespace bonjour {

namespace {

// Camera types of the cameraman vocabulary that the records name.
const struct {
  const char* code;  // characters 2 to 4 of the serial number
  uint32_t type;
} kCameraTypeFromSerial[] = {{"001", 0}, {"002", 1}, {"004", 2}};
// Both application classes give their records this type, whatever their TXT record says.
constexpr uint32_t kMultiCameraType = 3;

// Keys of a multi-camera application or broadcaster record, read in this order.
struct SAppKeys {
  const char* sourceId;
  const char* operatingSystem;
  const char* charge;
  const char* displayName;
  const char* missingName;  // log and exception text, %1 the service name
};

// A record without its display name: logged at INFO and refused.
[[noreturn]] void RefuseWithoutName(const QString& message) {
  WriteLog(message, 0);
  throw std::runtime_error(message.toUtf8().toStdString());
}

// Shared parser of the two application classes, which differ only in the key names passed in
// `keys`. A missing key and an empty value are treated alike: the field keeps the value it had in
// the copy that Commit is filling.
template <class Record>
void ReadAppFields(Record& r, const SAppKeys& keys) {
  auto value = [&r](const char* key) { return r.m_TxtRecord.value(QLatin1String(key)); };
  if (!value(keys.sourceId).isEmpty()) r.m_SourceId = value(keys.sourceId);
  r.m_CameraType = kMultiCameraType;
  if (!value(keys.operatingSystem).isEmpty()) r.m_OperatingSystem = value(keys.operatingSystem);
  // A value that is not a number reads as 0, so for example "87" gives a charge of 87 and "abc"
  // gives 0.
  if (!value(keys.charge).isEmpty()) r.m_Charge = static_cast<int32_t>(static_cast<uint32_t>(value(keys.charge).toULong()));
  const QString encoders = value("enc_type");
  // Only bit 1 of enc_type counts: "2" or "3" gives 1, while "1" or "4" gives 0.
  if (!encoders.isEmpty()) r.m_HevcCapable = (encoders.toUInt() >> 1) & 1;
  // The comparison is case-sensitive, so "True" counts as not protected.
  r.m_PasswordProtected = value("password_protected") == QLatin1String("true") ? 1 : 0;
  const QString name = value(keys.displayName);
  if (name.isEmpty()) {
    // The name is checked last, but the throw happens inside Commit's copy, so the fields set
    // above never reach the stored record.
    RefuseWithoutName(QString::fromLatin1(keys.missingName).arg(r.m_ServiceName));
  }
  r.m_DisplayName = name;
}

}  // namespace

// Later entries overwrite earlier ones, so the last set bit in kOrder decides the text. For
// example, a state of kRecording|kStreaming (0x03) gives "Streaming", and a state of 0 gives
// "Ready".
QString QCameraServiceData::GetStatusText() const {
  static const struct {
    uint32_t bit;
    const char* text;
  } kOrder[] = {{kRecording, "Recording"},     {kStreaming, "Streaming"},
                {kStudioMode, "Studio Mode"},  {kNdiMode, "NDI Mode"},
                {kUvcMode, "Wired Webcam Mode"}, {kWirelessWebcamMode, "Wireless Webcam"},
                {kPolyloomMode, "Polyoom"},    {kSrtMode, "SRT Mode"}};
  QString text = QStringLiteral("Ready");
  for (const auto& entry : kOrder) {
    if (m_State & entry.bit) text = QString::fromLatin1(entry.text);
  }
  return text;
}

QString QCameraServiceData::GetInterruptionWarning() const {
  static const struct {
    uint32_t bit;
    const char* mode;
    const char* session;
  } kOrder[] = {{kRecording, "Recording", "Recording"},
                {kStreaming, "Streaming", "Streaming"},
                {kStudioMode, "Studio Mode", "Studio Mode session"},
                {kNdiMode, "NDI Mode", "NDI session"}};
  // Only the eight low bits, the eight state flags, take part.
  const uint32_t state = m_State & 0xFF;
  QString mode;
  QString session;
  for (const auto& entry : kOrder) {
    if (state & entry.bit) {
      mode = QString::fromLatin1(entry.mode);
      session = QString::fromLatin1(entry.session);
    }
  }
  // The three webcam and Polyloom modes return fixed sentences, checked in this order, ahead of
  // everything else. Otherwise SRT replaces whatever the four-entry table chose.
  if (state & kUvcMode)
    return QStringLiteral("This Zuno is currently in Wired Webcam Mode.  Would you like to switch to Wireless?");
  if (state & kWirelessWebcamMode)
    return QStringLiteral("Connecting to the Zuno Webcam App will interrupt another active Webcam session");
  if (state & kPolyloomMode)
    return QStringLiteral("Connecting to the Zuno Webcam App will interrupt the Zuno Polyloom connection");
  if (state & kSrtMode) {
    mode = QStringLiteral("SRT Mode");
    session = QStringLiteral("SRT session");
  }
  return QStringLiteral("%1 is ON,  starting Wireless Webcam will interrupt the current %2.").arg(mode, session);
}

// Each class passes itself to Commit, so the copy has the concrete class and its own ReadTxtFields
// runs on it.
void QZunoServiceData::UpdateTxtRecord(QMap<QString, QString>& txtRecord) { Commit(*this, txtRecord); }

// Commit copies the previous record before parsing, so these derived fields are cleared first;
// without that, a flag or version dropped from the TXT record would survive. The charge, serial
// number and camera type are not cleared, so a record that drops those keys keeps the earlier
// values.
void QZunoServiceData::ReadTxtFields() {
  m_State = 0;
  m_FirmwareUpdateRequired = 0;
  m_ApplicationUpdateRequired = 0;
  m_HevcCapable = 0;
  m_FwMajor = 0;
  m_FwMinor = 0;
  m_FwPatch = 0;

  // "2.5.13" gives 2, 5 and 13. "3.1" sets only the major version, 3, because there is no second
  // dot. A version without a dot leaves all three parts at 0.
  const QString version = Value(QStringLiteral("fw_version"));
  const int firstDot = version.indexOf(QLatin1Char('.'));
  if (firstDot >= 0) {
    m_FwMajor = version.left(firstDot).toUInt();
    const int secondDot = version.indexOf(QLatin1Char('.'), firstDot + 1);
    if (secondDot >= 0) {
      m_FwMinor = version.mid(firstDot + 1, secondDot - firstDot - 1).toUInt();
      m_FwPatch = version.mid(secondDot + 1).toUInt();
    }
  }

  const QString features = Value(QStringLiteral("features"));
  // Bit 10 of the features number counts: "1024" gives 1, and "1023" gives 0.
  if (!features.isEmpty()) m_HevcCapable = (features.toULongLong() >> 10) & 1;

  const QString protocol = Value(QStringLiteral("webcam_protocol_version"));
  const int protocolVersion = protocol.toInt();
  // An empty, non-numeric, 0 or 1 protocol version asks for a firmware update. Version 2 asks for
  // neither update, and 3 or higher asks for an application update.
  if (protocol.isEmpty() || protocolVersion <= 1) {
    m_FirmwareUpdateRequired = 1;
  } else if (protocolVersion >= 3) {
    m_ApplicationUpdateRequired = 1;
  }

  if (IsTrue(QStringLiteral("recording"))) m_State |= kRecording;
  if (IsTrue(QStringLiteral("streaming"))) m_State |= kStreaming;
  if (IsTrue(QStringLiteral("ndi_mode"))) m_State |= kNdiMode;
  // Studio mode counts as on from level 2 up; "1" leaves the flag clear.
  if (Value(QStringLiteral("studio_mode")).toInt() >= 2) m_State |= kStudioMode;
  if (IsTrue(QStringLiteral("wireless_webcam_mode"))) m_State |= kWirelessWebcamMode;
  if (IsTrue(QStringLiteral("uvc_mode"))) m_State |= kUvcMode;
  if (IsTrue(QStringLiteral("polyloom_mode"))) m_State |= kPolyloomMode;
  if (IsTrue(QStringLiteral("srt_mode"))) m_State |= kSrtMode;

  const QString charge = Value(QStringLiteral("camera_charge"));
  if (!charge.isEmpty()) m_Charge = charge.toInt();

  const QString serial = Value(QStringLiteral("serial_number"));
  if (!serial.isEmpty()) {
    m_SerialNumber = serial;
    if (serial.size() >= 5) {
      // Characters 2 to 4 select the type: "AB002X" gives "002", which is type 1. A code not in
      // the table, or a serial number shorter than 5 characters, leaves the camera type unchanged.
      const QString model = serial.mid(2, 3);
      for (const auto& entry : kCameraTypeFromSerial) {
        if (model == QLatin1String(entry.code)) m_CameraType = entry.type;
      }
    }
  }

  m_PasswordProtected = IsTrue(QStringLiteral("password_protected")) ? 1 : 0;

  const QString name = Value(QStringLiteral("camera_name"));
  if (name.isEmpty()) {
    RefuseWithoutName(QStringLiteral("QZunoServiceData::UpdateTxtRecord: 'camera_name' is empty, serial=%1, name=%2")
                          .arg(m_SerialNumber, m_ServiceName));
  }
  m_DisplayName = name;
}

bool QZunoServiceData::IsBusy() { return (m_State & (kRecording | kStreaming | kStudioMode)) != 0; }

void QPolyloomServiceData::UpdateTxtRecord(QMap<QString, QString>& txtRecord) { Commit(*this, txtRecord); }

void QPolyloomServiceData::ReadTxtFields() {
  m_State = 0;
  m_HevcCapable = 0;
  m_OperatingSystem = QStringLiteral("undefined");
  // The activity value is taken as the whole state bitmask. For example, "10" sets
  // kStreaming|kStudioMode, and IsBusy then returns true.
  const QString activity = Value(QStringLiteral("activity"));
  if (!activity.isEmpty()) m_State = activity.toUInt();
  ReadAppFields(*this, {"polyloom_id", "polyloom_os", "camera_charge", "polyloom_name",
                        "QPolyloomServiceData::UpdateTxtRecord: 'polyloom_name' is empty name=%1"});
}

bool QPolyloomServiceData::IsBusy() { return (m_State & (kStreaming | kStudioMode)) != 0; }

void QOstrelServiceData::UpdateTxtRecord(QMap<QString, QString>& txtRecord) { Commit(*this, txtRecord); }

void QOstrelServiceData::ReadTxtFields() {
  m_State = 0;
  m_HevcCapable = 0;
  m_OperatingSystem = QStringLiteral("undefined");
  const QString busy = Value(QStringLiteral("busy"));
  // Any case of "true" sets kStreaming, and any other non-empty value clears the state. An absent
  // key leaves the 0 set just above.
  if (!busy.isEmpty()) m_State = busy.toLower() == QLatin1String("true") ? uint32_t(kStreaming) : 0u;
  ReadAppFields(*this, {"broadcaster_id", "broadcaster_os", "battery_level", "broadcaster_name",
                        "QOstrelServiceData::UpdateTxtRecord: 'broadcaster_name' is empty name=%1"});
}

bool QOstrelServiceData::IsBusy() { return (m_State & kStreaming) != 0; }

// Any kind other than kPolyloom and kOstrel, kZunoCamera and unknown values alike, gets the camera
// record class.
QCameraService MakeServiceRecord(int kind) {
  switch (kind) {
    case kPolyloom:
      return QSharedPointer<QPolyloomServiceData>::create();
    case kOstrel:
      return QSharedPointer<QOstrelServiceData>::create();
    default:
      return QSharedPointer<QZunoServiceData>::create();
  }
}

}  // namespace bonjour
