/*
 * Runs the worker that turns the camera's queued answers into session changes and follow-up
 * commands. Wake, RequestStop and On_DispatchQueue set wake_pending under the mutex and signal
 * wake_condition, on which On_ProcessLoop waits. HandleResults then takes the client's queued
 * answers as one batch, and HandleOne parses each one, checks result messages and dispatches them
 * by code. Handlers change CSessionState through Apply or StepUnlock and only afterwards send
 * commands or queue calls to client slots, On_DisconnectionOccurred among them for failures.
 */
#include "cameraman/WorkThreadTask.h"

#include <QDebug>
#include <QMetaObject>
#include <mutex>

#include <stdexcept>

#include "cameraman/CameramanProtocol.h"
#include "cameraman/ClientLog.h"

namespace cameraman {

namespace {

constexpr quint16 kDefaultZvtpPort = 9012;

// A port the source gives must name a real port.
bool ReadPort(const rapidjson::Document& document, const char* member, quint16& port) {
  // Returns false and leaves port untouched when the member is missing, not an unsigned integer,
  // 0, or above 65535; 70000 passes IsUint but is refused.
  auto it = document.FindMember(member);
  if (it == document.MemberEnd() || !it->value.IsUint()) return false;
  const unsigned value = it->value.GetUint();
  if (value < 1 || value > 65535) return false;
  port = quint16(value);
  return true;
}

}  // namespace

CWorkThreadTask::CWorkThreadTask(CCameramanClient* client_, CSessionState& session_state_, QObject* parent)
    : QObject(parent), client(client_), session_state(session_state_) {
  // Refusing a null client here lets later code use client without checks; session_state is held
  // by reference and must outlive the worker.
  if (!client) throw std::runtime_error("WorkThreadTask Error");
}

CWorkThreadTask::~CWorkThreadTask() {
  LogInfo(WorkerLine("~CWorkThreadTask", QStringLiteral("th=%1 +").arg(LogThread())));
  {
    // Always under the mutex: the worker thread's last touch (On_Stop) is ordered
    // before this object goes away.
    base::CUniqueLock lock(mutex);
    if (running) {
      running = false;
      wake_pending = true;
      wake_condition.notify_one();
    }
  }
  LogInfo(WorkerLine("~CWorkThreadTask", QStringLiteral("th=%1 -").arg(LogThread())));
  emit finished();
}

// The flag keeps a wake that arrives while the loop is busy in HandleResults, so the next wait
// sees it and runs another pass instead of blocking.
void CWorkThreadTask::Wake() {
  base::CUniqueLock lock(mutex);
  wake_pending = true;
  wake_condition.notify_one();
}

// stop_requested stays set, so an On_Start that runs later returns without starting the loop.
void CWorkThreadTask::RequestStop() {
  base::CUniqueLock lock(mutex);
  stop_requested = true;
  running = false;
  wake_pending = true;
  wake_condition.notify_one();
}

void CWorkThreadTask::On_Start() {
  {
    // A stop that came before the thread got here wins.
    base::CUniqueLock lock(mutex);
    if (stop_requested) return;
    running = true;
    // Answers queued before the loop ran had no one to wake: the first pass takes them.
    wake_pending = true;
  }
  emit process_loop();
}

void CWorkThreadTask::On_Stop() {
  running = false;
  Wake();
}

// Wakes only a running loop; dispatches that arrive before On_Start are covered by the
// wake_pending it sets.
void CWorkThreadTask::On_DispatchQueue() {
  if (running) Wake();
}

void CWorkThreadTask::On_ProcessLoop() {
  while (running) {
    {
      base::CUniqueLock lock(mutex);
      while (!wake_pending && running) lock.Wait(wake_condition);
      // Cleared before handling, so answers queued during HandleResults set it again and cause one
      // more pass.
      wake_pending = false;
    }
    HandleResults();
  }
}

void CWorkThreadTask::HandleResults() {
  // Takes the whole queue at once; if running clears mid-batch, the answers not yet handled are
  // dropped with the local batch.
  std::deque<SAnswerRecord> batch = client->TakeAnswers();
  while (running && !batch.empty()) {
    SAnswerRecord answer = batch.front();
    HandleOne(answer);
    batch.pop_front();
  }
}

void CWorkThreadTask::SendCommand(uint code) { emit client->sendCameraCommand(code); }

// Queued, so the slot runs later in the client's own thread, not inside the worker.
void CWorkThreadTask::Invoke(const char* slot) { QMetaObject::invokeMethod(client, slot, Qt::QueuedConnection); }

void CWorkThreadTask::HandleOne(SAnswerRecord& answer) {
  if (answer.data.isEmpty()) {
    LogInfo(QStringLiteral("[CWorkThreadTask::%1]: Empty camera answer!").arg(QStringLiteral("HandleResults")));
    return;
  }
  rapidjson::Document document;
  uint32_t code = kUnknownCommandCode;
  QString error;
  // data() detaches and ends in a zero byte: the in-place parse may write into it.
  if (!GetJsonCommanCode(answer.data.data(), document, code, error)) {
    LogInfo(WorkerLine("HandleResults",
                       QStringLiteral("Error: %1 (%2)").arg(error, QString::fromUtf8(answer.data.constData()))));
    return;
  }

  // Result messages (codes 25 to 36) need an int error_code, a string error_description and a bool
  // result, and succeed only when result is true and error_code is 0.
  // {"command":"ping_result","result":true,"error_code":0} lacks error_description, so it fails
  // with error 31 and the syntax text.
  if (code >= kFirstCommandCode && code <= kLastCommandCode) {
    bool ok = answer.result;
    auto error_code = document.FindMember("error_code");
    ok = ok && error_code != document.MemberEnd() && error_code->value.IsInt();
    if (ok) answer.error_code = error_code->value.GetInt();
    auto description = document.FindMember("error_description");
    const bool has_description = description != document.MemberEnd() && description->value.IsString();
    ok = ok && has_description;
    answer.error_description =
        has_description ? QString::fromUtf8(description->value.GetString(), int(description->value.GetStringLength()))
                        : QString();
    auto result = document.FindMember("result");
    ok = ok && result != document.MemberEnd() && result->value.IsBool();
    const bool success = ok && result->value.GetBool();
    answer.result = success && answer.error_code == 0;
    if (answer.error_code == 0 && !answer.result) {
      qDebug() << "Failed on check command";
      answer.error_code = kErrorInvalidSyntax;
      answer.error_description = GetCameraErrorText(kErrorInvalidSyntax);
    }
  }

  // Notification cases clear can_fail and result cases keep it; StartWebSessionResult clears it
  // only when it retried. The settings notification keeps it, so a failed unlock it records in
  // answer gets reported.
  bool can_fail = true;
  switch (code) {
    case kSettingsUpdatedNotification:
      SettingsUpdatedNotification(answer, document);
      break;
    case kCameraWillShutdownNotification:
    case kClientShouldDisconnectNotification:
      LogInfo(WorkerLine("HandleResults", code == kCameraWillShutdownNotification
                                              ? QStringLiteral("'WillShutdownNotification' received.")
                                              : QStringLiteral("'ClientShouldDisconnectNotification' received.")));
      client->SetStopPending(true);
      emit shouldDisconnect();
      can_fail = false;
      break;
    case kOtherClientsDisconnectedNotification:
      session_state.Apply([](CSessionState::SRecords& r) { r.unlock_step = EUnlockStep::NothingToDo; });
      SendCommand(kSetTime);
      can_fail = false;
      break;
    case kAuthorize:
      client->AuthorizeResult(answer, document);
      break;
    case kStartWebSession:
    case kStartCompositeSession:
      can_fail = !StartWebSessionResult(answer, document);
      break;
    case kStopWebSession:
    case kStopCompositeSession:
      StopWebSessionResult();
      break;
    case kPing:
      client->PingAnswered();
      break;
    case kSetTime:
      if (answer.result) Invoke("On_ConnectionDone");
      break;
    case kGetSettings:
      client->GetSettingsResult(answer, document);
      break;
    case kSetSettings:
      SetSettingsResult(answer);
      break;
    case kStartZvtpSession:
    case kStopZvtpSession:
      break;
    case kDisconnectOtherClients:
      DisconnectOtherClientsResult(answer);
      break;
    default:  // other notifications
      can_fail = false;
      break;
  }
  if (can_fail && !answer.result) ReportFailure(answer);
}

void CWorkThreadTask::ReportFailure(SAnswerRecord& answer) {
  // Codes 1 and 22 are reported as "In use" and 23 as "Busy"; other codes keep the description the
  // answer already carries.
  if (answer.error_code == kErrorInUse || answer.error_code == kErrorAnotherSession)
    answer.error_description = QStringLiteral("In use");
  else if (answer.error_code == kErrorFirmwareUpdate)
    answer.error_description = QStringLiteral("Busy");
  QMetaObject::invokeMethod(client, "On_DisconnectionOccurred", Qt::QueuedConnection,
                            Q_ARG(QString, answer.error_description));
}

// Returns true only after resending start_web_session for an encoder switch, which tells HandleOne
// not to report the refusal.
bool CWorkThreadTask::StartWebSessionResult(SAnswerRecord& answer, rapidjson::Document& document) {
  // What follows the answer, once the lock is let go.
  enum class ENext { Nothing, Started, Restart, StartAgain };
  const ENext next = session_state.Apply([&](CSessionState::SRecords& r) {
    SSessionParams& params = r.params;
    if (answer.result) {
      auto timescale = document.FindMember("sync_timescale");
      if (timescale != document.MemberEnd() && timescale->value.IsUint64())
        params.sync_timescale = timescale->value.GetUint64();
      else
        answer.result = false;
      // A success also needs sync_timescale and a valid sync_camera_port; without them the start
      // counts as failed, though a timescale read before a bad port stays in params.
      if (!ReadPort(document, "sync_camera_port", params.sync_camera_port)) answer.result = false;
      if (!ReadPort(document, "zvtp_pgm_port", params.zvtp_pgm_port)) params.zvtp_pgm_port = kDefaultZvtpPort;
    }
    if (answer.result) {
      r.restart_pending = false;
      r.encoder_switched = false;
      // Equal formats mean the session runs as asked. Otherwise params take pending_params,
      // restart_pending is set and stop is sent; StopWebSessionResult then sees the flag and
      // starts again. Pending width 1920 against a running 1280 gives Restart.
      if (!r.pending_params.FormatDiffers(params)) return ENext::Started;
      params = r.pending_params;
      r.restart_pending = true;
      return ENext::Restart;
    }

    // With the code replaced by 31 here, the error-89 retry below cannot follow.
    if (answer.error_description.isEmpty()) {
      qDebug() << "Failed on start web session cmd";
      answer.error_code = kErrorInvalidSyntax;
      answer.error_description = GetCameraErrorText(kErrorInvalidSyntax);
    }
    if (answer.error_code != kErrorTryAnotherEncoder) return ENext::Nothing;
    auto actual = document.FindMember("actual_enc_type");
    if (actual == document.MemberEnd() || !actual->value.IsInt()) return ENext::Nothing;
    const int enc_type = actual->value.GetInt();
    // One switch per start, and only to a type other than the one refused; anything else
    // is reported instead of waiting for a session that never comes.
    if (enc_type < 0 || enc_type > 3 || enc_type == params.enc_type || r.encoder_switched) return ENext::Nothing;
    LogInfo(WorkerLine(
        "StartWebSessionResult",
        QStringLiteral("Need to change type of encoder to %1.").arg(GetEncoderTypeName(uint32_t(enc_type)))));
    // Example: a refused enc_type 2 with actual_enc_type 1 switches both records to 1 and starts
    // again. A second 89 before any successful start finds encoder_switched set and is reported.
    params.enc_type = enc_type;
    r.pending_params.enc_type = enc_type;
    r.encoder_switched = true;
    return ENext::StartAgain;
  });
  switch (next) {
    case ENext::Started:
      Invoke("On_WebSessionStarted");
      return false;
    case ENext::Restart:
      SendCommand(kStopWebSession);
      return false;
    case ENext::StartAgain:
      SendCommand(kStartWebSession);
      return true;
    case ENext::Nothing:
      break;
  }
  return false;
}

// On_WebSessionStopped is queued whatever the result says. A pending restart sends start with the
// params already replaced; restart_pending stays set until that start succeeds.
void CWorkThreadTask::StopWebSessionResult() {
  Invoke("On_WebSessionStopped");
  if (session_state.Apply([](CSessionState::SRecords& r) { return r.restart_pending; })) {
    SendCommand(kStartWebSession);
    return;
  }
  LogInfo(WorkerLine("StopWebSessionResult", QStringLiteral("'StopWebSession' result was received.")));
  client->SetStopPending(false);
}

// Moves only from SetSettingsSent: success waits for the modes report, failure goes back to
// SwitchModesOff. At any other step nothing moves, but a failure still reaches ReportFailure in
// HandleOne.
void CWorkThreadTask::SetSettingsResult(SAnswerRecord& answer) {
  const EUnlockStep to = answer.result ? EUnlockStep::SetSettingsAccepted : EUnlockStep::SwitchModesOff;
  if (!session_state.StepUnlock(EUnlockStep::SetSettingsSent, to) || answer.result) return;
  answer.error_description = QStringLiteral("Error");
  LogInfo(WorkerLine("SetSettingsResult", QStringLiteral("'Set settings' command error!")));
}

void CWorkThreadTask::SettingsUpdatedNotification(SAnswerRecord& answer, rapidjson::Document& document) {
  // SetSettingsSent is accepted too, so the modes report may arrive before the set_settings
  // result; at any other step the notification is ignored.
  const bool unlocked = session_state.Apply([&](CSessionState::SRecords& r) {
    if (r.unlock_step != EUnlockStep::SetSettingsSent && r.unlock_step != EUnlockStep::SetSettingsAccepted)
      return false;
    if (!document.IsObject()) return false;
    SSessionParams& params = r.params;
    bool present = false;
    // Only boolean members count; a missing flag keeps its earlier value, and a report carrying
    // none of the three is ignored.
    auto read = [&](const char* member, bool& field) {
      auto it = document.FindMember(member);
      if (it == document.MemberEnd() || !it->value.IsBool()) return;
      field = it->value.GetBool();
      present = true;
    };
    read("ndi_mode", params.ndi_mode);
    read("uvc_mode", params.uvc_mode);
    read("srt_mode", params.srt_mode);
    if (!present) return false;
    if (!params.uvc_mode && !params.ndi_mode && !params.srt_mode) {
      LogInfo(WorkerLine("SettingsUpdatedNotification", QStringLiteral("Unlocking the camera: done.")));
      r.unlock_step = EUnlockStep::NothingToDo;
      return true;
    }
    LogInfo(WorkerLine("SettingsUpdatedNotification", QStringLiteral("Unlocking the camera: something went wrong...")));
    r.unlock_step = EUnlockStep::SwitchModesOff;
    answer.result = false;
    answer.error_description = QStringLiteral("Error");
    return false;
  });
  if (unlocked) SendCommand(kSetTime);
}

// A failure only gets a reason here and HandleOne reports it; success clears restart_pending, so a
// later stop result does not start the session again.
void CWorkThreadTask::DisconnectOtherClientsResult(SAnswerRecord& answer) {
  if (!answer.result) {
    if (answer.error_description.isEmpty()) {
      qDebug() << "Failed on disconnecting all clients";
      answer.error_code = kErrorInvalidSyntax;
      answer.error_description = GetCameraErrorText(kErrorInvalidSyntax);
    }
    return;
  }
  session_state.Apply([](CSessionState::SRecords& r) { r.restart_pending = false; });
}

}  // namespace cameraman
