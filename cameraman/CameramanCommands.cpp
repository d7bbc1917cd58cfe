// The command messages the client sends, each built member by member in wire order.
#include <QDateTime>
#include <mutex>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "cameraman/CameramanClient.h"
#include "cameraman/CameramanProtocol.h"
#include "cameraman/ClientLog.h"

namespace cameraman {

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

void String(JsonWriter& w, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  w.String(utf8.constData(), rapidjson::SizeType(utf8.size()), true);
}

QByteArray Text(const rapidjson::StringBuffer& buffer) {
  return QByteArray(buffer.GetString(), int(buffer.GetSize()));
}

// A command whose only member is its name.
QByteArray NameOnly(const QString& command) {
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  w.Key("command");
  String(w, command);
  w.EndObject();
  return Text(buffer);
}

}  // namespace

bool CCameramanClient::SendCommand(const QByteArray& json, const QString& builder, EFailureLog failure_log,
                                   const QByteArray* log_text) {
  std::unique_lock<std::mutex> lock(send_mutex);
  QString error;
  const bool sent = Send(json, error, log_text);
  if (!sent && failure_log == EFailureLog::Plain)
    WriteLog(QStringLiteral("[CCameramanClient::%1]: Sending data error: %2!").arg(builder, error), kLogInfo);
  if (!sent && failure_log == EFailureLog::Dated)
    WriteLog(QStringLiteral("[%1] [CCameramanClient::%2]: Sending data error: %3 !").arg(LogTime(), builder, error),
             kLogInfo);
  return sent;
}

bool CCameramanClient::AuthorizeCmd(const SSessionParams& session) {
  if (!running) return false;
  WriteLog(QStringLiteral("[%1] [CCameramanClient::%2]: (%3) features=%4, th=%5")
               .arg(LogTime(), QStringLiteral("AuthorizeCmd"), name)
               .arg(features)
               .arg(LogThread()),
           kLogInfo);
  auto build = [&](const QString& password) {
    rapidjson::StringBuffer buffer;
    JsonWriter w(buffer);
    w.StartObject();
    w.Key("command");
    String(w, GetCommandName(kAuthorize));
    w.Key("password");
    String(w, password);
    w.Key("client_id");
    String(w, client_id);
    w.Key("app_name");
    String(w, app_name);
    w.Key("app_version");
    String(w, app_version);
    w.Key("features");
    w.Uint64(features);
    w.Key("client_type");
    w.Uint(client_type);
    w.EndObject();
    return Text(buffer);
  };
  // The log file must not hold the camera's password.
  const QByteArray logged = build(session.password.isEmpty() ? QString() : QStringLiteral("********"));
  return SendCommand(build(session.password), QStringLiteral("AuthorizeCmd"), EFailureLog::Dated, &logged);
}

bool CCameramanClient::StartWebSessionCmd(const SSessionParams& session) {
  if (!running) return false;
  WriteLog(QStringLiteral("[%1] [CCameramanClient::%2]: (%3) th=%4")
               .arg(LogTime(), QStringLiteral("StartWebSessionCmd"), name, LogThread()),
           kLogInfo);
  const SVideoFrameRate rate = session_state.Apply([](CSessionState::SRecords& r) { return r.frame_rate; });
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  w.Key("command");
  String(w, GetCommandName(kStartWebSession));
  w.Key("client_type");
  w.Uint(client_type);
  w.Key("enc_type");
  w.Int(session.enc_type);
  w.Key("ping_interval");
  w.Int(ping_interval);
  w.Key("force");
  w.Bool(session.disconnect_all);
  w.Key("ffov_net_protocol_type");
  w.Int(session.ffov_net_protocol_type);
  w.Key("video_width");
  w.Uint(session.video_width);
  w.Key("video_height");
  w.Uint(session.video_height);
  w.Key("video_bitrate_max_kbps");
  w.Uint(session.video_bitrate_max_kbps);
  w.Key("video_bitrate_min_kbps");
  w.Uint(session.video_bitrate_min_kbps);
  w.Key("audio_bitrate_kbps");
  w.Uint(session.audio_bitrate_kbps);
  w.Key("status_id");
  w.Uint(session.status_id);
  w.Key("sync_session_id");
  w.Uint(sync_session_id);
  w.Key("frame_rate");
  w.StartObject();
  w.Key("time_scale");
  w.Uint(rate.time_scale);
  w.Key("value");
  w.Uint(rate.value);
  w.EndObject();
  w.EndObject();
  const bool sent = SendCommand(Text(buffer), QStringLiteral("StartWebSessionCmd"), EFailureLog::Plain);
  if (sent) ++sync_session_id;
  return sent;
}

bool CCameramanClient::StopWebSessionCmd() {
  if (!running) return false;
  state = Stopping;
  SendCommand(NameOnly(GetCommandName(kStopWebSession)), QString(), EFailureLog::None);
  return true;
}

bool CCameramanClient::PingCmd() {
  return SendCommand(NameOnly(GetCommandName(kPing)), QStringLiteral("PingCmd"), EFailureLog::Plain);
}

bool CCameramanClient::SetTimeCmd() {
  if (!running) return false;
  const qint64 unix_time = QDateTime::currentMSecsSinceEpoch() * 1000;
  const QDateTime local = QDateTime::currentDateTime();
  const QDateTime utc_as_local(local.toUTC().date(), local.toUTC().time(), Qt::LocalTime);
  const qint64 offset = utc_as_local.secsTo(QDateTime(local.date(), local.time(), Qt::LocalTime));
  const bool dst = QDateTime::currentDateTime().isDaylightTime();
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  w.Key("command");
  String(w, GetCommandName(kSetTime));
  w.Key("unix_time");
  w.Int64(unix_time);
  w.Key("time_zone_gmt_offset_secodns");
  w.Int64(offset);
  w.Key("daylight_saving_time");
  w.Bool(dst);
  w.EndObject();
  return SendCommand(Text(buffer), QStringLiteral("SetTimeCmd"), EFailureLog::Plain);
}

bool CCameramanClient::SetSettingsCmd() {
  if (!running) return false;
  bool uvc = false, ndi = false, srt = false;
  session_state.Apply([&](CSessionState::SRecords& r) {
    if (r.unlock_step != EUnlockStep::SwitchModesOff) return;
    r.unlock_step = EUnlockStep::SetSettingsSent;
    uvc = r.params.uvc_mode;
    ndi = r.params.ndi_mode;
    srt = r.params.srt_mode;
  });
  rapidjson::StringBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  w.Key("command");
  String(w, GetCommandName(kSetSettings));
  if (uvc) {
    w.Key("uvc_mode");
    w.Bool(false);
  }
  if (ndi) {
    w.Key("ndi_mode");
    w.Bool(false);
  }
  if (srt) {
    w.Key("srt_mode");
    w.Bool(false);
  }
  w.EndObject();
  return SendCommand(Text(buffer), QStringLiteral("SetSettingsCmd"), EFailureLog::Plain);
}

bool CCameramanClient::DisconnectOtherClientsCmd() {
  if (!running) return false;
  SendCommand(NameOnly(QStringLiteral("disconnect_other_clients")), QString(), EFailureLog::None);
  return true;
}

}  // namespace cameraman
