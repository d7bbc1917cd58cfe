/*
 * Holds the protocol's name and text tables and the lookups over them. GetJsonCommanCode parses a
 * received message in place and maps its "command" text to the entry's index in
 * kNotificationNames. GetCommandNameOfCode gives outgoing commands their names from kCommandNames
 * using the same codes 25 to 36, so the command table and the result names must keep one order.
 * The camera, encoder and error lookups turn numbers into display text and fall back to a fixed
 * text outside their ranges.
 */
#include "cameraman/CameramanProtocol.h"

#include <rapidjson/error/en.h>

#include <exception>

namespace cameraman {

// Indexed by code minus kFirstCommandCode: kPing (28) reads entry 3, "ping". The order must match
// the header's enum and the result names at codes 25 to 36.
const QString kCommandNames[kLastCommandCode - kFirstCommandCode + 1] = {
    QStringLiteral("authorize"),
    QStringLiteral("start_web_session"),
    QStringLiteral("stop_web_session"),
    QStringLiteral("ping"),
    QStringLiteral("set_time"),
    QStringLiteral("get_settings"),
    QStringLiteral("set_settings"),
    QStringLiteral("start_zvtp_session"),
    QStringLiteral("stop_zvtp_session"),
    QStringLiteral("start_composite_session"),
    QStringLiteral("stop_composite_session"),
    QStringLiteral("disconnect_other_clients"),
};

// Each entry's index is the code GetJsonCommanCode returns for it, so inserting or moving a name
// shifts every code after it. Each result name sits at the same code as its command, for example
// "ping_result" at 28 like kPing.
const QString kNotificationNames[kUnknownCommandCode] = {
    QStringLiteral("camera_error_notification"),
    QStringLiteral("camera_general_notification"),
    QStringLiteral("camera_warning_notification"),
    QStringLiteral("settings_updated_notification"),
    QStringLiteral("antilag_triggered_notification"),
    QStringLiteral("camera_audio_clipped_notification"),
    QStringLiteral("studio_mode_did_change_notification"),
    QStringLiteral("pgm_bitrate_did_change_notification"),
    QStringLiteral("wifi_tester_statistics_notification"),
    QStringLiteral("wifi_tester_finished_notification"),
    QStringLiteral("vimeo_upload_notification"),
    QStringLiteral("stream_backup_failed_notification"),
    QStringLiteral("stream_backup_started_notification"),
    QStringLiteral("stream_backup_finished_notification"),
    QStringLiteral("thumbnail_ready_notification"),
    QStringLiteral("camera_will_shutdown_notification"),
    QStringLiteral("rtmp_queue_notification"),
    QStringLiteral("firmware_update_finished_notification"),
    QStringLiteral("remote_audio_stream_health_notification"),
    QStringLiteral("network_changed_notification"),
    QStringLiteral("session_status_notification"),
    QStringLiteral("streaming_notification"),
    QStringLiteral("recording_notification"),
    QStringLiteral("client_should_disconnect_notification"),
    QStringLiteral("other_clients_disconnected_notification"),
    // Results, code 25 on.
    QStringLiteral("authorize_result"),
    QStringLiteral("start_web_session_result"),
    QStringLiteral("stop_web_session_result"),
    QStringLiteral("ping_result"),
    QStringLiteral("set_time_result"),
    QStringLiteral("get_settings_result"),
    QStringLiteral("set_settings_result"),
    QStringLiteral("start_zvtp_session_result"),
    QStringLiteral("stop_zvtp_session_result"),
    QStringLiteral("start_composite_session_result"),
    QStringLiteral("stop_composite_session_result"),
    QStringLiteral("disconnect_other_clients_result"),
};

// Starts at index 25, so kResultNames[code - kFirstCommandCode] is a command's result name;
// kResultNames[3] is "ping_result".
const QString* const kResultNames = kNotificationNames + kFirstCommandCode;

// Indexed by the camera's error code. Entries left as QString() have no text, and
// GetCameraErrorText returns them empty. Codes named in the header's enum, such as 31 and 89, must
// stay at their positions.
const QString kCameraErrorTexts[kCameraErrorCount] = {
    QString(),
    QStringLiteral("Someone else already using this camera. Please, disconnect another client and try again."),
    QStringLiteral("Unauthorized"),
    QStringLiteral("Password must be at least 8 characters"),
    QStringLiteral("Password can only contain letters and numbers"),
    QStringLiteral("Incorrect password"),
    QStringLiteral("Please insert a micro-SD card inside your Zuno"),
    QStringLiteral("micro-SD card full. Recording was stopped."),
    QStringLiteral("micro-SD card error. Try a new card or format this card."),
    QStringLiteral("No Wi-Fi connection"),
    QStringLiteral("There was a problem logging into your account"),  // 10
    QStringLiteral("No event configured"),
    QStringLiteral("Busy. Booting..."),
    QStringLiteral("Busy. Connecting to Wi-Fi network..."),
    QStringLiteral("Busy. Connecting to Cloud and preparing for streaming..."),
    QStringLiteral("Busy. State transition (e.g. finalizing recording)..."),
    QStringLiteral("Slow Micro-SD card"),
    QStringLiteral("Firmware hash is empty"),
    QStringLiteral("Vendrolink unknown error"),
    QStringLiteral("Facebook unknown error"),
    QStringLiteral("Output stream is not started"),  // 20
    QStringLiteral("Custom RTMP broadcast unknown error"),
    QStringLiteral("Another session of streaming or recording is running"),
    QStringLiteral("Firmware update is in progress"),
    QStringLiteral("Wrong Output resolution"),
    QStringLiteral("Studio mode is not active"),
    QStringLiteral("Please, go live using mobile application for the first time. You can go live using Zuno button after"),
    QStringLiteral("No Internet connection"),
    QStringLiteral("Ethernet (or LTE 4G) and Sta mode not allowed"),
    QStringLiteral("Network configuration error"),
    QStringLiteral("Zuno network configuration is not allowed during live streaming. Stop the stream to configure Zuno network."),  // 30
    QStringLiteral("Invalid command syntax."),
    QStringLiteral("Error when applying the settings"),
    QStringLiteral("Youtube unknown error"),
    QStringLiteral("Periscope unknown error"),
    QStringLiteral("Unable to go live"),
    QStringLiteral("Error while stopping broadcast"),
    QStringLiteral("Recording has been stopped due to insufficient disk recording speed. Please, use UHS Speed Class 3 (U3) SD card for 4K recording."),
    QStringLiteral("Recording has been stopped due to insufficient disk recording speed. Please, use UHS Speed Class 1 (U1) SD card for 1080p recording."),
    QStringLiteral("Your plan does not allow this action."),
    QStringLiteral("Streams during your trial are limited in duration."),  // 40
    QString(),
    QStringLiteral("Recording has stopped because the microSD card was removed."),
    QStringLiteral("Format: Please insert a micro-SD card inside your Zuno."),
    QStringLiteral("Format: micro-SD card error. Try a new card or format this card by another device."),
    QStringLiteral("Format: micro-SD card was ejected during format."),
    QString(),
    QString(),
    QString(),
    QStringLiteral("RTMP error"),
    QStringLiteral("No kestle connected"),  // 50
    QStringLiteral("Kestle firmware update error"),
    QStringLiteral("Couldn't perform recovery while recording"),
    QStringLiteral("Couldn't open the file"),
    QStringLiteral("The file has no recovery information"),
    QStringLiteral("File recovery information is corrupted"),
    QStringLiteral("The file has no avcc information"),
    QStringLiteral("Couldn't read the file"),
    QStringLiteral("Couldn't write the file"),
    QStringLiteral("Recovery unknown error"),
    QStringLiteral("Kestle firmware update is not allowed when the Zuno is in Remote Camera mode"),  // 60
    QString(),
    QStringLiteral("Stream Destination is No Longer Available"),
    QStringLiteral("SdCard read/write error"),
    QStringLiteral("Json parsing error"),
    QStringLiteral("Can't open file"),
    QStringLiteral("File was changed"),
    QStringLiteral("Network error"),
    QStringLiteral("Upload error"),
    QStringLiteral("Can't set upload state"),
    QStringLiteral("Upload not found"),  // 70
    QStringLiteral("Upload disabled"),
    QStringLiteral("Network error"),
    QStringLiteral("The file is too large"),
    QStringLiteral("microSD card error"),
    QStringLiteral("microSD card error"),
    QStringLiteral("microSD card error"),
    QStringLiteral("The Zuno button cannot start a multi-destination stream. Use the app to start your broadcast."),
    QStringLiteral("Unable to start Audio DSP"),
    QStringLiteral("Previous operation has not finished"),
    QStringLiteral("Unable to start remote audio session"),  // 80
    QStringLiteral("Unable to start PPM session"),
    QStringLiteral("Unable to connect to remote audio source"),
    QStringLiteral("External power is required to record in 4K. Connect Zuno to a Zuno Kestle or an external power source to continue."),
    QStringLiteral("Someone else is already blocking this camera. Please, try again later."),
    QStringLiteral("Battery low. Please charge to 5% and connect an external power source to record in 4K."),
    QString(),
    QStringLiteral("Camera type unsupported"),
    QString(),
    QStringLiteral("Please, try another encoder type"),
    QStringLiteral("CameraError_TwitterApiError"),  // 90
    QStringLiteral("CameraError_TwitterRawError"),
    QStringLiteral("CameraError_StudioSessionActive"),
    QStringLiteral("CameraError_NDIModeActive"),
    QStringLiteral("CameraError_PolyloomSessionActive"),
    QStringLiteral("CameraError_WiredWebcamSessionActive"),
    QStringLiteral("CameraError_VodavivoDadureSessionActive"),
    QStringLiteral("CameraError_RecordingSessionActive"),
    QStringLiteral("CameraError_BroadcastSessionActive"),
    QStringLiteral("CameraError_ZunoAppSessionActive"),
    QStringLiteral("CameraError_BluetoothSessionActive"),  // 100
    QStringLiteral("CameraError_UserWaitDelay"),
    QStringLiteral("CameraError_UserDeclineRequest"),
};

const QString kCommandMember = QStringLiteral("command");

namespace {
// Has static storage, so the reference GetCommandNameOfCode returns to it stays valid for any
// caller.
const QString kEmptyName;
}

// Clears error and sets code to kUnknownCommandCode first, so every false return leaves the
// unknown code. The in-situ parse writes into text, which must be writable and zero-terminated.
// The document's strings point into that buffer, so text must outlive any use of document.
bool GetJsonCommanCode(char* text, rapidjson::Document& document, uint32_t& code, QString& error) {
  error.clear();
  code = kUnknownCommandCode;
  try {
    // Iterative: a frame of deeply nested arrays must not exhaust the worker's stack.
    document.ParseInsitu<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag>(text);
    if (document.HasParseError()) {
      error = QStringLiteral("[%1]: JSON parse error: %2% (%3%)\n%4%")
                  .arg(QStringLiteral("GetJsonCommanCode"),
                       QString::fromUtf8(rapidjson::GetParseError_En(document.GetParseError())),
                       QString::number(document.GetErrorOffset()), QString::fromUtf8(text));
      return false;
    }
    if (document.IsObject()) {
      const QByteArray member = kCommandMember.toUtf8();
      auto it = document.FindMember(member.constData());
      // Only a string value counts; a missing, numeric or null member falls through to the same
      // error as an unknown name.
      if (it != document.MemberEnd() && it->value.IsString()) {
        const QString name = QString::fromUtf8(it->value.GetString(), int(it->value.GetStringLength()));
        // Searches all 37 received names in order and stops at the first match. Outgoing names
        // such as "ping" are not in this table, so a message named like a command is rejected.
        // {"command":"ping_result"} gives code 28.
        for (uint32_t i = 0; i < kUnknownCommandCode; ++i) {
          if (kNotificationNames[i] == name) {
            code = i;
            return true;
          }
        }
      }
    }
    // Reached alike for a non-object document, a missing or non-string member and an unknown name,
    // so the text says "missing" in every case.
    error = QStringLiteral("Incorrect json: field \"%1\" is missing.").arg(kCommandMember);
    return false;
  } catch (...) {
    error = QStringLiteral("JSON parse error!");
    return false;
  }
}

// Both name prefixes are checked first and give 3. Otherwise the three characters at positions 2
// to 4 pick the type: "AB002XYZ" gives 1. A name shorter than 5 characters, or one with another
// code, gives 5, which GetCameraTypeName shows as "Unknown".
uint32_t GetCameraTypeFromName(const QString& serial_number) {
  if (serial_number.startsWith(QLatin1String("polyloom")) || serial_number.startsWith(QLatin1String("ostrel")))
    return 3;
  if (serial_number.size() < 5) return 5;
  const QStringRef model = serial_number.midRef(2, 3);
  if (model == QLatin1String("001")) return 0;
  if (model == QLatin1String("002")) return 1;
  if (model == QLatin1String("004")) return 2;
  return 5;
}

// Any value above 4 falls to "Unknown".
QString GetCameraTypeName(uint32_t camera_type) {
  switch (camera_type) {
    case 0: return QStringLiteral("Zuno");
    case 1: return QStringLiteral("Zuno Crest");
    case 2: return QStringLiteral("Zuno Drift");
    case 3: return QStringLiteral("Polyloom");
    case 4: return QStringLiteral("Ostrel");
    default: return QStringLiteral("Unknown");
  }
}

// Codes 0 to 3 are the range StartWebSessionResult accepts for actual_enc_type; any other value
// gives "unknown".
QString GetEncoderTypeName(uint32_t encoder_type) {
  switch (encoder_type) {
    case 0: return QStringLiteral("none");
    case 1: return QStringLiteral("h.264");
    case 2: return QStringLiteral("h.265");
    case 3: return QStringLiteral("mjpeg");
    default: return QStringLiteral("unknown");
  }
}

// The bound check keeps any code the camera sends inside the 103-entry table; in-range codes
// without text yield an empty string.
QString GetCameraErrorText(uint32_t error_code) {
  if (error_code < kCameraErrorCount) return kCameraErrorTexts[error_code];
  return QStringLiteral("Illegal error code");
}

// Returns a reference into static tables, so no copy is made. Code 28 gives "ping"; codes outside
// 25 to 36, notifications included, give kEmptyName.
const QString& GetCommandNameOfCode(uint32_t code) {
  if (code >= kFirstCommandCode && code <= kLastCommandCode) return kCommandNames[code - kFirstCommandCode];
  return kEmptyName;
}

}  // namespace cameraman
