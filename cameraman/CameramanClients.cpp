/*
 * Decodes the source's answers to the authorize and get_settings commands for three source kinds
 * and turns each into the next step of the connect sequence. The worker thread calls
 * AuthorizeResult and GetSettingsResult with the answer's record and its parsed JSON. An accepted
 * authorize clears waiting_for_password and asks for kGetSettings through sendCameraCommand. The
 * camera then goes on to set_time, set_settings or disconnect_other_clients, depending on
 * disconnect_all and its modes. The other two kinds queue On_ConnectionDone as soon as their
 * settings parse. Results go back to the session as queued calls, so they run on the client's own
 * thread.
 */
#include "cameraman/CameramanClients.h"

#include <QDebug>
#include <QMetaObject>
#include <mutex>
#include <optional>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "cameraman/CameramanProtocol.h"
#include "cameraman/ClientLog.h"

namespace cameraman {

namespace {

// {"command":"get_settings","settings":[names]}
QByteArray GetSettingsText(std::initializer_list<const char*> names) {
  // Writes the request with rapidjson, the names in the order given. Example: {"a","b"} yields
  // {"command":"get_settings","settings":["a","b"]}.
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("command");
  w.String("get_settings");
  w.Key("settings");
  w.StartArray();
  for (const char* n : names) w.String(n);
  w.EndArray();
  w.EndObject();
  return QByteArray(buffer.GetString(), int(buffer.GetSize()));
}

// Failure branch shared by the three kinds; `unauthorized_text` replaces the source's
// description of a wrong password where the kind does so.
void AuthorizeFailure(SAnswerRecord& answer, std::atomic<bool>& waiting_for_password, bool unauthorized_text) {
  // A failed answer that carries no error code is reported as invalid syntax, with that error's
  // text. The camera's authorize takes this path when the protocol_version member is missing.
  if (answer.error_code == kErrorNone) {
    answer.error_code = kErrorInvalidSyntax;
    answer.error_description = GetCameraErrorText(kErrorInvalidSyntax);
  } else if (answer.error_code == kErrorUnauthorized) {
    // Only an unauthorized answer leaves the client waiting for a new password; every other error
    // clears the wait.
    waiting_for_password = true;
    if (unauthorized_text) answer.error_description = GetCameraErrorText(kErrorUnauthorized);
  } else {
    waiting_for_password = false;
  }
}

// Returns false, leaving `out` untouched, when the member is missing or is not a string; the text
// is read as Latin-1.
bool StringMember(const rapidjson::Document& document, const char* member, QString& out) {
  auto it = document.FindMember(member);
  if (it == document.MemberEnd() || !it->value.IsString()) return false;
  out = QString::fromLatin1(it->value.GetString(), int(it->value.GetStringLength()));
  return true;
}

}  // namespace

void CCameramanClient::AuthorizeFinished(const SAnswerRecord& answer) {
  // The signal is invoked queued, so the session receives it on the thread this object lives on
  // rather than on the worker. The password sent along is the one in the session records at this
  // moment.
  QMetaObject::invokeMethod(this, "cameraAutorizeFinished", Qt::QueuedConnection, Q_ARG(int, answer.error_code),
                            Q_ARG(QString, answer.error_description),
                            Q_ARG(QString, session_state.CopyParams().password));
}

// Used by the kinds whose authorize success carries nothing to check. Every answer, whether good
// or bad, is reported once through AuthorizeFinished.
void CCameramanClient::AuthorizeWithoutVersion(SAnswerRecord& answer) {
  if (answer.result) {
    waiting_for_password = false;
    emit sendCameraCommand(kGetSettings);
  } else {
    AuthorizeFailure(answer, waiting_for_password, true);
  }
  AuthorizeFinished(answer);
}

// ---- Camera --------------------------------------------------------------------------

CZunoCameramanClient::CZunoCameramanClient(QHostAddress address, int port, QString name, QString client_id,
                                           QString app_name, QString app_version, QObject* parent)
    : CCameramanClient(std::move(address), port, std::move(name), std::move(client_id), std::move(app_name),
                       std::move(app_version), parent) {}

bool CZunoCameramanClient::GetSettingsCmd() {
  if (!running) return false;
  // Asks for the ten values GetSettingsResult reads. The three *_mode names may be missing from
  // the reply.
  return SendCommand(GetSettingsText({"streaming_interface", "firmware_version", "serial_number", "streaming",
                                      "recording", "frame_rate", "features", "uvc_mode", "ndi_mode", "srt_mode"}),
                     QStringLiteral("GetSettingsCmd"), EFailureLog::Plain);
}

void CZunoCameramanClient::AuthorizeResult(SAnswerRecord& answer, rapidjson::Document& document) {
  if (answer.result) {
    auto it = document.FindMember("protocol_version");
    // A success without an integer protocol_version is handled as a failure. Its error code is
    // left as the source sent it, usually none, which AuthorizeFailure then turns into invalid
    // syntax.
    if (it != document.MemberEnd() && it->value.IsInt()) {
      session_state.Apply([&](CSessionState::SRecords& r) { r.params.protocol_version = it->value.GetInt(); });
      // A password that was accepted ends any wait for a new one.
      waiting_for_password = false;
      emit sendCameraCommand(kGetSettings);
    } else {
      answer.result = false;
    }
  }
  // False here: an unauthorized answer keeps the source's own description.
  if (!answer.result) AuthorizeFailure(answer, waiting_for_password, false);
  AuthorizeFinished(answer);
}

void CZunoCameramanClient::GetSettingsResult(SAnswerRecord& answer, rapidjson::Document& document) {
  // A failed answer leaves the settings untouched and sends nothing further.
  if (!answer.result) return;
  bool uvc = false, ndi = false;
  // The command the settings lead to, sent once the lock is let go; none when they fail.
  using Next = std::optional<ECommandCode>;
  // Everything is parsed and decided under the session lock. Only the chosen command leaves the
  // lambda, so the signal is emitted after the lock is released.
  const Next next = session_state.Apply([&](CSessionState::SRecords& r) -> Next {
    SSessionParams& params = r.params;
    quint32 fps_value = 0, fps_scale = 0;
    auto member = [&](const char* n) { return document.FindMember(n); };
    auto end = document.MemberEnd();

    // A missing or wrongly typed required member clears answer.result but parsing continues, so
    // the valid members are still written into params.
    auto it = member("streaming_interface");
    if (it != end && it->value.IsInt()) params.streaming_interface = it->value.GetInt();
    else answer.result = false;
    it = member("firmware_version");
    if (it != end && it->value.IsString())
      params.firmware_version = QString::fromUtf8(it->value.GetString(), int(it->value.GetStringLength()));
    else answer.result = false;
    it = member("serial_number");
    if (it != end && it->value.IsString())
      params.serial_number = QString::fromUtf8(it->value.GetString(), int(it->value.GetStringLength()));
    else answer.result = false;
    it = member("recording");
    if (it != end && it->value.IsBool()) params.recording = it->value.GetBool();
    else answer.result = false;
    it = member("features");
    // Only the first element of the features array is read, and it must be a 64-bit integer.
    if (it != end && it->value.IsArray() && !it->value.Empty() && it->value[0].IsInt64())
      params.camera_features = quint64(it->value[0].GetInt64());
    else answer.result = false;
    // A mode the source does not report counts as off. A mode present with a non-boolean value
    // fails the whole answer.
    auto mode = [&](const char* n, bool& field) {
      auto m = member(n);
      if (m == end) field = false;
      else if (m->value.IsBool()) field = m->value.GetBool();
      else answer.result = false;
    };
    mode("ndi_mode", params.ndi_mode);
    mode("uvc_mode", params.uvc_mode);
    mode("srt_mode", params.srt_mode);
    it = member("frame_rate");
    bool rate_ok = false;
    if (it != end && it->value.IsObject()) {
      auto value = it->value.FindMember("value");
      auto scale = it->value.FindMember("time_scale");
      if (value != it->value.MemberEnd() && value->value.IsUint() && scale != it->value.MemberEnd() &&
          scale->value.IsUint()) {
        fps_value = value->value.GetUint();
        fps_scale = scale->value.GetUint();
        rate_ok = true;
      }
    }
    if (!rate_ok) answer.result = false;
    if (!answer.result) return std::nullopt;

    // Logged as time_scale/value, e.g. time_scale 30000 and value 1001 log "fps=30000/1001".
    LogInfo(WorkerLine("GetSettingsResult", QStringLiteral("Camera fps=%1/%2").arg(fps_scale).arg(fps_value)));
    // Without disconnect_all the sequence goes straight to set_time, and there is nothing to
    // unlock.
    if (!params.disconnect_all) {
      r.unlock_step = EUnlockStep::NothingToDo;
      return kSetTime;
    }
    // With disconnect_all and no mode on, the other clients are dropped and disconnect_all stays
    // set.
    if (!params.uvc_mode && !params.ndi_mode && !params.srt_mode) return kDisconnectOtherClients;
    // With a mode on, disconnect_all is cleared and the modes are switched off first. Example: uvc
    // on and ndi off gives SwitchModesOff, then set_settings, with "UVC" in the log.
    params.disconnect_all = false;
    r.unlock_step = EUnlockStep::SwitchModesOff;
    uvc = params.uvc_mode;
    ndi = params.ndi_mode;
    return kSetSettings;
  });
  if (!next) return;
  if (*next == kSetSettings)
    LogInfo(WorkerLine("GetSettingsResult", QStringLiteral("Now the camera is in %1%2%3 mode. Turn it off...")
                                                .arg(uvc ? QStringLiteral("UVC") : QString(),
                                                     uvc && ndi ? QStringLiteral(" and ") : QString(),
                                                     ndi ? QStringLiteral("NDI") : QString())));
  emit sendCameraCommand(*next);
}

// ---- Multi-camera application --------------------------------------------------------

CPolyloomCameramanClient::CPolyloomCameramanClient(QHostAddress address, int port, QString name, QString client_id,
                                                   QString app_name, QString app_version, QObject* parent)
    : CCameramanClient(std::move(address), port, std::move(name), std::move(client_id), std::move(app_name),
                       std::move(app_version), parent) {}

bool CPolyloomCameramanClient::GetSettingsCmd() {
  if (!running) return false;
  // These three names are all that GetSettingsResult reads for this kind.
  return SendCommand(GetSettingsText({"polyloom_id", "polyloom_name", "polyloom_version"}),
                     QStringLiteral("GetSettingsCmd"), EFailureLog::Plain);
}

void CPolyloomCameramanClient::AuthorizeResult(SAnswerRecord& answer, rapidjson::Document&) {
  AuthorizeWithoutVersion(answer);
}

void CPolyloomCameramanClient::GetSettingsResult(SAnswerRecord& answer, rapidjson::Document& document) {
  if (!answer.result) return;
  QString version, id, source_name;
  // The version is optional; a missing one leaves firmware_version empty.
  StringMember(document, "polyloom_version", version);
  // The id and the name are required; without both the answer fails and the connection does not
  // complete.
  if (!StringMember(document, "polyloom_id", id) || !StringMember(document, "polyloom_name", source_name)) {
    answer.result = false;
    return;
  }
  qDebug().noquote().nospace() << "Polyloom: \nid = " << id << "\nname = " << source_name << "\nversion = " << version
                               << ".";
  // The serial number is a fixed marker for this kind rather than a value the source reports.
  session_state.Apply([&](CSessionState::SRecords& r) {
    r.params.serial_number = QStringLiteral("polyloom");
    r.params.firmware_version = version;
  });
  // This kind skips set_time and the mode handling, and the connection is done as soon as its
  // settings parse.
  QMetaObject::invokeMethod(this, "On_ConnectionDone", Qt::QueuedConnection);
}

// ---- Broadcaster ---------------------------------------------------------------------

COstrelCameramanClient::COstrelCameramanClient(QHostAddress address, int port, QString name, QString client_id,
                                               QString app_name, QString app_version, QObject* parent)
    : CCameramanClient(std::move(address), port, std::move(name), std::move(client_id), std::move(app_name),
                       std::move(app_version), parent) {}

const QString& COstrelCameramanClient::GetCommandName(uint code) const {
  // This kind's media session is the composite one, so both web-session codes are sent under the
  // composite command names.
  if (code == kStartWebSession) return GetCommandNameOfCode(kStartCompositeSession);
  if (code == kStopWebSession) return GetCommandNameOfCode(kStopCompositeSession);
  return CCameramanClient::GetCommandName(code);
}

bool COstrelCameramanClient::GetSettingsCmd() {
  if (!running) return false;
  // GetSettingsResult requires the id and the name; the version is requested but not read.
  return SendCommand(GetSettingsText({"broadcaster_id", "broadcaster_name", "broadcaster_version"}),
                     QStringLiteral("GetSettingsCmd"), EFailureLog::Plain);
}

void COstrelCameramanClient::AuthorizeResult(SAnswerRecord& answer, rapidjson::Document&) {
  // A user-wait error is neither a success nor a failure. A re-authorize is scheduled, and nothing
  // is reported to the session yet.
  if (!answer.result && answer.error_code == kErrorUserWaitDelay) {
    // The broadcaster's user has not answered the request yet: ask again later.
    ScheduleReauthorize();
    qDebug() << "AuthorizeResult";
    // The answer is marked successful so it is not handled as a failed authorize.
    answer.result = true;
    return;
  }
  AuthorizeWithoutVersion(answer);
}

void COstrelCameramanClient::GetSettingsResult(SAnswerRecord& answer, rapidjson::Document& document) {
  if (!answer.result) return;
  QString id, source_name;
  // Both the id and the name must be strings, or the answer fails.
  if (!StringMember(document, "broadcaster_id", id) || !StringMember(document, "broadcaster_name", source_name)) {
    answer.result = false;
    return;
  }
  qDebug().noquote().nospace() << "Ostrel: \nid = " << id << "\nname = " << source_name << "\nversion = "
                               << "test"
                               << ".";
  // The serial number and firmware version are fixed strings, not values from the reply.
  session_state.Apply([](CSessionState::SRecords& r) {
    r.params.serial_number = QStringLiteral("broadcaster");
    r.params.firmware_version = QStringLiteral("test");
  });
  // As with the multi-camera application, a parsed reply completes the connection directly.
  QMetaObject::invokeMethod(this, "On_ConnectionDone", Qt::QueuedConnection);
}

}  // namespace cameraman
