// The command messages the client sends, each built member by member in wire order.
#include <QDateTime>
#include <mutex>
#include <type_traits>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "cameraman/CameramanClient.h"
#include "cameraman/CameramanProtocol.h"
#include "cameraman/ClientLog.h"

namespace cameraman {

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// One object member, key then value, so each builder lists its members one a line.
void Put(JsonWriter& w, const char* key, const QString& text) {
  // The UTF-8 bytes are a local temporary, so the string is written with copy set and the writer
  // keeps its own copy.
  const QByteArray utf8 = text.toUtf8();
  w.Key(key);
  w.String(utf8.constData(), rapidjson::SizeType(utf8.size()), true);
}

// Numbers and flags; the wider writer calls print the same digits as the narrow ones.
template <typename T>
void Put(JsonWriter& w, const char* key, T value) {
  // bool is tested first because it is not signed: otherwise a flag would go to Uint64 and print
  // as 0 or 1 instead of false or true. Other signed types go through Int64 and unsigned ones
  // through Uint64.
  w.Key(key);
  if constexpr (std::is_same_v<T, bool>) w.Bool(value);
  else if constexpr (std::is_signed_v<T>) w.Int64(value);
  else w.Uint64(value);
}

// GetSize is the byte length of the written text, which is not null-terminated in the count.
QByteArray Text(const rapidjson::StringBuffer& buffer) {
  return QByteArray(buffer.GetString(), int(buffer.GetSize()));
}

// A command whose only member is its name.
QByteArray NameOnly(const QString& command) {
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  Put(w, "command", command);
  w.EndObject();
  return Text(buffer);
}

}  // namespace

bool CCameramanClient::SendCommand(const QByteArray& json, const QString& builder, EFailureLog failure_log,
                                   const QByteArray* log_text) {
  // Only one Send runs at a time, whichever thread builds the command. The lock is held for the
  // write and the failure log only.
  std::unique_lock<std::mutex> lock(send_mutex);
  QString error;
  const bool sent = Send(json, error, log_text);
  // None stays silent, Plain logs the error, and Dated adds LogTime in front of the same message.
  if (!sent && failure_log == EFailureLog::Plain)
    LogInfo(QStringLiteral("[CCameramanClient::%1]: Sending data error: %2!").arg(builder, error));
  if (!sent && failure_log == EFailureLog::Dated)
    LogInfo(QStringLiteral("[%1] [CCameramanClient::%2]: Sending data error: %3 !").arg(LogTime(), builder, error));
  return sent;
}

bool CCameramanClient::AuthorizeCmd(const SSessionParams& session) {
  if (!running) return false;
  LogInfo(ClientLine("AuthorizeCmd",
                     QStringLiteral("(%1) features=%2, th=%3").arg(name, QString::number(features), LogThread())));
  auto build = [&](const QString& password) {
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    Put(w, "command", GetCommandName(kAuthorize));
    Put(w, "password", password);
    Put(w, "client_id", client_id);
    Put(w, "app_name", app_name);
    Put(w, "app_version", app_version);
    Put(w, "features", features);
    Put(w, "client_type", client_type);
    w.EndObject();
    return Text(buffer);
  };
  // The log file must not hold the camera's password.
  const QByteArray logged = build(session.password.isEmpty() ? QString() : QStringLiteral("********"));
  return SendCommand(build(session.password), QStringLiteral("AuthorizeCmd"), EFailureLog::Dated, &logged);
}

bool CCameramanClient::StartWebSessionCmd(const SSessionParams& session) {
  if (!running) return false;
  LogInfo(ClientLine("StartWebSessionCmd", QStringLiteral("(%1) th=%2").arg(name, LogThread())));
  // The frame rate comes from the session records, under their lock, not from the `session`
  // argument.
  const SVideoFrameRate rate = session_state.Apply([](CSessionState::SRecords& r) { return r.frame_rate; });
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  Put(w, "command", GetCommandName(kStartWebSession));
  Put(w, "client_type", client_type);
  Put(w, "enc_type", session.enc_type);
  Put(w, "ping_interval", ping_interval);
  Put(w, "force", session.disconnect_all);
  Put(w, "ffov_net_protocol_type", session.ffov_net_protocol_type);
  Put(w, "video_width", session.video_width);
  Put(w, "video_height", session.video_height);
  Put(w, "video_bitrate_max_kbps", session.video_bitrate_max_kbps);
  Put(w, "video_bitrate_min_kbps", session.video_bitrate_min_kbps);
  Put(w, "audio_bitrate_kbps", session.audio_bitrate_kbps);
  Put(w, "status_id", session.status_id);
  Put(w, "sync_session_id", sync_session_id);
  w.Key("frame_rate");
  w.StartObject();
  Put(w, "time_scale", rate.time_scale);
  Put(w, "value", rate.value);
  w.EndObject();
  w.EndObject();
  const bool sent = SendCommand(Text(buffer), QStringLiteral("StartWebSessionCmd"), EFailureLog::Plain);
  // The id advances only after a successful write, so the next start uses a new id. Example: the
  // first start sends 1 and the next sends 2.
  if (sent) ++sync_session_id;
  return sent;
}

bool CCameramanClient::StopWebSessionCmd() {
  if (!running) return false;
  // The state becomes Stopping before the write. The call returns true whenever the client is
  // running, whatever the write gives.
  state = Stopping;
  SendCommand(NameOnly(GetCommandName(kStopWebSession)), QString(), EFailureLog::None);
  return true;
}

bool CCameramanClient::PingCmd() {
  return SendCommand(NameOnly(GetCommandName(kPing)), QStringLiteral("PingCmd"), EFailureLog::Plain);
}

bool CCameramanClient::SetTimeCmd() {
  if (!running) return false;
  // Milliseconds times 1000, so the value is in microseconds since the epoch.
  const qint64 unix_time = QDateTime::currentMSecsSinceEpoch() * 1000;
  const QDateTime local = QDateTime::currentDateTime();
  // The UTC wall-clock time is read as if it were local time, and the seconds from it to local
  // time give the offset including daylight saving. Example: at 12:00 local and 10:00 UTC, the
  // offset is 7200.
  const QDateTime utc_as_local(local.toUTC().date(), local.toUTC().time(), Qt::LocalTime);
  const qint64 offset = utc_as_local.secsTo(QDateTime(local.date(), local.time(), Qt::LocalTime));
  const bool dst = QDateTime::currentDateTime().isDaylightTime();
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  Put(w, "command", GetCommandName(kSetTime));
  Put(w, "unix_time", unix_time);
  Put(w, "time_zone_gmt_offset_secodns", offset);
  Put(w, "daylight_saving_time", dst);
  w.EndObject();
  return SendCommand(Text(buffer), QStringLiteral("SetTimeCmd"), EFailureLog::Plain);
}

bool CCameramanClient::SetSettingsCmd() {
  if (!running) return false;
  bool uvc = false, ndi = false, srt = false;
  session_state.Apply([&](CSessionState::SRecords& r) {
    // The step advances, and the modes are read, only when GetSettingsResult chose to switch modes
    // off. Otherwise the command goes out with no settings.
    if (r.unlock_step != EUnlockStep::SwitchModesOff) return;
    r.unlock_step = EUnlockStep::SetSettingsSent;
    uvc = r.params.uvc_mode;
    ndi = r.params.ndi_mode;
    srt = r.params.srt_mode;
  });
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  Put(w, "command", GetCommandName(kSetSettings));
  // Only the modes that are on are listed, each set to false.
  if (uvc) Put(w, "uvc_mode", false);
  if (ndi) Put(w, "ndi_mode", false);
  if (srt) Put(w, "srt_mode", false);
  w.EndObject();
  return SendCommand(Text(buffer), QStringLiteral("SetSettingsCmd"), EFailureLog::Plain);
}

bool CCameramanClient::DisconnectOtherClientsCmd() {
  if (!running) return false;
  // The name is written literally rather than through GetCommandName, so no kind renames it. A
  // failed write is neither logged nor reflected in the result.
  SendCommand(NameOnly(QStringLiteral("disconnect_other_clients")), QString(), EFailureLog::None);
  return true;
}

}  // namespace cameraman
