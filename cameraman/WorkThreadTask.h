#pragma once
// The control client's worker: takes the received answers off the client's queue on the
// "WorkedTask thread", parses them and dispatches them by message code.
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <rapidjson/document.h>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "cameraman/CameramanClient.h"
#include "cameraman/SessionState.h"

namespace cameraman {

class CWorkThreadTask : public QObject {
  Q_OBJECT

 public:
  // The client and its session records outlive the worker.
  CWorkThreadTask(CCameramanClient* client, CSessionState& session_state, QObject* parent);
  ~CWorkThreadTask() override;

  bool IsRunning() const { return running; }
  // Marks a wake as pending and wakes the loop.
  void Wake();
  // Ends the loop for good, also when it has not started yet.
  void RequestStop();
  // Takes the queued answers and handles them; called by the loop (and by the fuzzer).
  void HandleResults();

 signals:
  void finished();
  void process_loop();
  void shouldDisconnect();

 public slots:
  void On_ProcessLoop();
  void On_Start();
  void On_Stop();
  void On_DispatchQueue();

 private:
  void HandleOne(SAnswerRecord& answer);
  void ReportFailure(SAnswerRecord& answer);
  void SendCommand(uint code);
  void Invoke(const char* slot);

  // Returns true when the start is sent again with the encoder the source asks for.
  bool StartWebSessionResult(SAnswerRecord& answer, rapidjson::Document& document);
  void StopWebSessionResult();
  void SetSettingsResult(SAnswerRecord& answer);
  void SettingsUpdatedNotification(SAnswerRecord& answer, rapidjson::Document& document);
  void DisconnectOtherClientsResult(SAnswerRecord& answer);

  CCameramanClient* const client;
  CSessionState& session_state;
  std::atomic<bool> running{false};
  base::CMutex mutex;
  std::condition_variable wake_condition;
  bool wake_pending GUARDED_BY(mutex) = false;
  bool stop_requested GUARDED_BY(mutex) = false;
};

}  // namespace cameraman
