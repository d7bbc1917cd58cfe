#pragma once
// Control client of one video source: the TLS channel with its CMAN frames, the
// connect and media-session sequences, ping and reconnection. It lives on the
// session's "Cameraman thread"; its worker reads the answers on the "WorkedTask thread".
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSslSocket>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include <rapidjson/document.h>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "cameraman/SessionState.h"

class QThread;
class QTimer;

namespace cameraman {

enum EClientState : int {
  Idle = 0,
  Connecting = 1,
  Connected = 2,
  WebSession = 3,
  Stopping = 4,
};

// One received control message queued for the worker.
struct SAnswerRecord {
  bool result = true;
  qint32 error_code = 0;
  QString error_description;
  QByteArray data;
};

// Delays of the client's timers. The ping interval the source is told (10 s) stays;
// tests shorten these to run quickly.
struct SClientTimings {
  int ping_interval_ms = 10000;
  int reconnect_ms = 2000;
  int handshake_timeout_ms = 10000;
  int reauthorize_ms = 1000;
  int stop_wait_ms = 1000;
};

class CWorkThreadTask;

class CCameramanClient : public QObject {
  Q_OBJECT

 public:
  CCameramanClient(QHostAddress address, int port, QString name, QString client_id, QString app_name,
                   QString app_version, QObject* parent);
  ~CCameramanClient() override;

  // Before the client is moved to its thread.
  void SetTimings(const SClientTimings& timings);
  // Any thread: where the source's record now says it listens (a restarted
  // source may take another port). A connection that stands is kept; the next
  // attempt goes there.
  void FollowSource(QHostAddress address, int port);

  virtual const QString& GetCommandName(uint code) const;

  // The worker's calls, on the WorkedTask thread.
  // Takes the received answers, oldest first.
  std::deque<SAnswerRecord> TakeAnswers();
  // The decoded answers each source kind reads its own way.
  virtual void AuthorizeResult(SAnswerRecord& answer, rapidjson::Document& document) = 0;
  virtual void GetSettingsResult(SAnswerRecord& answer, rapidjson::Document& document) = 0;
  void PingAnswered() { ping_outstanding = false; }
  // While set, a disconnect waits (bounded) for the source to end the session.
  void SetStopPending(bool pending) { stop_pending = pending; }

 signals:
  void finished();
  void webSessionStarted(int prot_ver, qulonglong start_timestamp, ushort sync_port, uint sync_session_id,
                         int streaming_interface, QString firmware_version, QString serial_number, int streaming,
                         int recording, int camera_type, int enc_type, qulonglong features, ushort zvtp_pgm_port);
  void webSessionStopped();
  void cameraConnected();
  void cameraDisconnected(QString name);
  void sendCameraCommand(uint code);
  void cameraError(QString name, QString err_descr);
  void cameraReconnecting(QString name);
  void cameraAutorizeFinished(int err_code, QString err_msg, QString pwd);
  void cameraShouldDisconnect();
  // The encrypted connection stands, to this address of the source: the one a
  // media session that follows on this connection goes to.
  void cameraReached(QString address);

 public slots:
  void On_Process();
  void On_Finished();
  void On_StartConnectCamera(QString pwd, uint video_width, uint video_height, int enc_type,
                             uint video_bitrate_max_kbps, uint video_bitrate_min_kbps, uint audio_bitrate_kbps,
                             cameraman::SVideoFrameRate frame_rate, bool disconnect_all);
  void On_ChangeVideoFormat(uint video_width, uint video_height, int enc_type, uint video_bitrate_max_kbps,
                            uint video_bitrate_min_kbps, uint audio_bitrate_kbps,
                            cameraman::SVideoFrameRate frame_rate);
  void On_StartZvtpSession();
  void On_StopZvtpSession();

  // Invoked queued by the worker.
  void On_ConnectionDone();
  void On_WebSessionStarted();
  void On_WebSessionStopped();
  void On_DisconnectionOccurred(const QString& err);
  void On_ShouldDisconnect();

 private slots:
  void On_sendCameraCommand(uint code);
  void On_PingTimerEvent();
  void On_Reconnecting();
  void On_SocketEncrypted();
  void On_SocketError(QAbstractSocket::SocketError error);
  void On_SocketDisconnected();
  void On_SocketStateChanged(QAbstractSocket::SocketState state);
  void On_ReadData();
  void On_HandshakeTimeout();
  void On_StartReauthorize();
  void On_ReauthorizeTimeout();

 protected:
  // Run on the Cameraman thread; true when sent.
  virtual bool GetSettingsCmd() = 0;

  // Frames and writes one message; `log_text` replaces the message in the log line.
  bool Send(const QByteArray& json, QString& error, const QByteArray* log_text = nullptr);
  void StopCamera();
  void StartDisconnectCamera();

  // Command builders, on the Cameraman thread.
  bool AuthorizeCmd(const SSessionParams& session);
  bool StartWebSessionCmd(const SSessionParams& session);
  bool StopWebSessionCmd();
  bool PingCmd();
  bool SetTimeCmd();
  bool SetSettingsCmd();
  bool DisconnectOtherClientsCmd();

  enum class EFailureLog { None, Plain, Dated };
  // Writes one finished command under `send_mutex`; logs a failure as the builder does.
  bool SendCommand(const QByteArray& json, const QString& builder, EFailureLog failure_log,
                   const QByteArray* log_text = nullptr);
  // Reports the handled authorize answer to the session (worker thread).
  void AuthorizeFinished(const SAnswerRecord& answer);
  // The authorize answer of the kinds whose success carries nothing to read.
  void AuthorizeWithoutVersion(SAnswerRecord& answer);
  // The broadcaster's user has not answered yet: ask again after a delay (worker thread).
  void ScheduleReauthorize();

  base::CMutex answer_mutex;
  std::deque<SAnswerRecord> answers GUARDED_BY(answer_mutex);

  // The session records, shared with the worker.
  CSessionState session_state;

  std::atomic<bool> waiting_for_password{false};
  std::atomic<bool> ping_outstanding{false};
  std::atomic<bool> stop_pending{false};
  std::mutex send_mutex;
  std::atomic<bool> running{false};
  const QString name;
  const QString client_id;
  const QString app_name;
  const QString app_version;
  const quint64 features = 1;
  const int ping_interval = 10;
  const quint32 client_type = 3;

  // Cameraman thread only.
  QHostAddress address;  // of the source, as its record last said
  int port;
  EClientState state = Idle;
  std::unique_ptr<QSslSocket> socket;
  int socket_state = 0;
  QByteArray read_carry;  // start of a frame not yet complete
  QTimer* ping_timer = nullptr;
  QTimer* reconnect_timer = nullptr;
  QTimer* handshake_timer = nullptr;
  QTimer* reauthorize_timer = nullptr;
  quint32 sync_session_id = 1;
  quint32 link_epoch = 0;         // advanced by every teardown
  quint32 reauthorize_epoch = 0;  // the connection a pending re-authorize belongs to
  SClientTimings timings;

  std::unique_ptr<QThread> worker_thread;
  std::unique_ptr<CWorkThreadTask> worker;

  // Ends the worker thread; its answers queued later wait for no one.
  void StopWorker();

 private:
  void ReconnectLater();
};

}  // namespace cameraman
