/*
 * Runs the control channel to one source over a TLS socket, together with a worker object on its
 * own thread. The socket, its handlers and the timers belong to the thread that runs On_Process,
 * which has to be called before any connect and which sets `running`. On_Finished ends everything.
 * Incoming bytes are split into payloads and queued under answer_mutex; the worker is woken and
 * collects them with TakeAnswers. Commands travel through the queued sendCameraCommand signal to
 * On_sendCameraCommand, and a failed command or a missed ping stops the socket. The unconnected
 * state then arms the reconnect timer, as `state` moves between Idle, Connecting, Connected,
 * WebSession and Stopping. link_epoch, which StopCamera increments, cancels a re-authorize asked
 * for on an earlier connection.
 */
#include "cameraman/CameramanClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QSslCipher>
#include <QThread>
#include <QTimer>

#include <exception>

#include <openssl/crypto.h>

#include "cameraman/CameramanFrame.h"
#include "cameraman/CameramanProtocol.h"
#include "cameraman/ClientLog.h"
#include "cameraman/WorkThreadTask.h"

namespace cameraman {

namespace {

// A source that floods answers faster than the worker takes them loses the excess.
constexpr size_t kMaxQueuedAnswers = 256;

// Names follow the order of QAbstractSocket::SocketState, so 3 gives "Connected". Anything outside
// 0 to 6 gives "Unknown".
QString SocketStateText(int state) {
  static const char* const kNames[] = {"Unconnected", "HostLookup", "Connecting", "Connected",
                                       "Bound",       "Listening",  "Closing"};
  if (state >= 0 && state < 7) return QLatin1String(kNames[state]);
  return QStringLiteral("Unknown");
}

}  // namespace

CCameramanClient::CCameramanClient(QHostAddress address_, int port_, QString name_, QString client_id_,
                                   QString app_name_, QString app_version_, QObject* parent)
    : QObject(parent),
      name(std::move(name_)),
      client_id(std::move(client_id_)),
      app_name(std::move(app_name_)),
      app_version(std::move(app_version_)),
      address(std::move(address_)),
      port(port_) {
  LogInfo(ClientLine("CCameramanClient", QStringLiteral("%1, id=%2, th=%3 +").arg(name, client_id, LogThread())));
  // Queued connections can carry these types only once they are registered, and the socket signals
  // and the worker's cross-thread signals rely on that.
  qRegisterMetaType<QAbstractSocket::SocketState>("QAbstractSocket::SocketState");
  qRegisterMetaType<QAbstractSocket::SocketError>("QAbstractSocket::SocketError");
  qRegisterMetaType<cameraman::SVideoFrameRate>("cameraman::SVideoFrameRate");

  ping_timer = new QTimer(this);
  connect(ping_timer, &QTimer::timeout, this, &CCameramanClient::On_PingTimerEvent);
  // The interval is set once here; SetTimings is the only other place that re-applies it.
  ping_timer->setInterval(timings.ping_interval_ms);
  reconnect_timer = new QTimer(this);
  reconnect_timer->setSingleShot(true);
  connect(reconnect_timer, &QTimer::timeout, this, &CCameramanClient::On_Reconnecting);
  handshake_timer = new QTimer(this);
  handshake_timer->setSingleShot(true);
  connect(handshake_timer, &QTimer::timeout, this, &CCameramanClient::On_HandshakeTimeout);
  reauthorize_timer = new QTimer(this);
  reauthorize_timer->setSingleShot(true);
  connect(reauthorize_timer, &QTimer::timeout, this, &CCameramanClient::On_ReauthorizeTimeout);

  // The client owns the thread and the worker alone: neither deletes itself.
  worker_thread = std::make_unique<QThread>();
  worker_thread->setObjectName(QStringLiteral("WorkedTask thread"));
  worker = std::make_unique<CWorkThreadTask>(this, session_state, nullptr);
  // From here on, the worker's slots run on worker_thread. On_Start runs when the thread starts,
  // and On_Stop runs when its event loop has finished.
  worker->moveToThread(worker_thread.get());
  connect(worker_thread.get(), &QThread::finished, worker.get(), &CWorkThreadTask::On_Stop);
  connect(worker_thread.get(), &QThread::started, worker.get(), &CWorkThreadTask::On_Start);
  // Queued to itself, each emit of process_loop posts a new On_ProcessLoop call to the worker's
  // event loop instead of recursing. Other events, such as a quit, can therefore run between
  // iterations.
  connect(worker.get(), &CWorkThreadTask::process_loop, worker.get(), &CWorkThreadTask::On_ProcessLoop,
          Qt::QueuedConnection);
  // Delivered on the client's thread and relayed there by On_ShouldDisconnect.
  connect(worker.get(), &CWorkThreadTask::shouldDisconnect, this, &CCameramanClient::On_ShouldDisconnect,
          Qt::QueuedConnection);
  worker_thread->start(QThread::InheritPriority);

  LogInfo(ClientLine("CCameramanClient", QStringLiteral("%1 -").arg(name)));
}

CCameramanClient::~CCameramanClient() {
  LogInfo(ClientLine("~CCameramanClient", QStringLiteral("(%1) th=%2 +").arg(name, LogThread())));
  LogInfo(ClientLine("~CCameramanClient", QStringLiteral("(%1) -").arg(name)));
  // `finished` is emitted before anything is torn down, so its receivers still find the client
  // whole.
  emit finished();
  delete ping_timer;
  ping_timer = nullptr;
  // A client whose thread never ran On_Finished still must not leave its worker running.
  StopWorker();
  worker.reset();
  worker_thread.reset();
  socket.reset();
}

// The other timeouts in `timings` are read each time their timer starts, so only the ping interval
// has to be applied again.
void CCameramanClient::SetTimings(const SClientTimings& value) {
  timings = value;
  if (ping_timer) ping_timer->setInterval(timings.ping_interval_ms);
}

// Callable from any thread, because the lambda carries copies of the values. The new address takes
// effect at the next connectToHostEncrypted, not on a connection already open.
void CCameramanClient::FollowSource(QHostAddress new_address, int new_port) {
  // Posted: the address and port are the Cameraman thread's.
  QMetaObject::invokeMethod(
      this,
      [this, new_address, new_port] {
        address = new_address;
        port = new_port;
      },
      Qt::QueuedConnection);
}

const QString& CCameramanClient::GetCommandName(uint code) const { return GetCommandNameOfCode(code); }

// The lock is held only for the swap. The caller receives every queued answer in arrival order,
// and the queue is left empty.
std::deque<SAnswerRecord> CCameramanClient::TakeAnswers() {
  std::deque<SAnswerRecord> taken;
  base::CUniqueLock lock(answer_mutex);
  taken.swap(answers);
  return taken;
}

// Blocks the caller until the worker thread has ended.
void CCameramanClient::StopWorker() {
  if (!worker_thread) return;
  // Quit first: the loop returns into an event loop that has been told to end.
  worker_thread->quit();
  if (worker) worker->RequestStop();
  worker_thread->wait();
}

// ---- Channel -------------------------------------------------------------------------

void CCameramanClient::On_Process() {
  // The socket belongs to the thread running this slot. If creating it throws, the error is logged
  // and reported through cameraError, and every later handler finds `socket` null.
  QString error;
  try {
    socket = std::make_unique<QSslSocket>();
  } catch (const std::exception& e) {
    error = QStringLiteral("Error: \"%1\"").arg(QString::fromUtf8(e.what()));
  } catch (...) {
    error = QStringLiteral("Error: exception!");
  }
  if (!error.isEmpty()) LogInfo(QStringLiteral("[CCameramanClient:%1]: %2").arg(QStringLiteral("On_Process"), error));

  if (socket && ping_timer) {
    QSslSocket* s = socket.get();
    connect(s, &QSslSocket::encrypted, this, &CCameramanClient::On_SocketEncrypted);
    connect(s, &QAbstractSocket::errorOccurred, this,
            &CCameramanClient::On_SocketError);
    connect(s, &QAbstractSocket::disconnected, this, &CCameramanClient::On_SocketDisconnected);
    connect(s, &QAbstractSocket::stateChanged, this, &CCameramanClient::On_SocketStateChanged);
    connect(s, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), s,
            QOverload<>::of(&QSslSocket::ignoreSslErrors));
    connect(s, &QIODevice::readyRead, this, &CCameramanClient::On_ReadData);
    // The connection is queued, so a command emitted from any thread runs on this thread after the
    // current handler returns. Because it is also unique, a second On_Process does not connect it
    // twice.
    connect(this, &CCameramanClient::sendCameraCommand, this, &CCameramanClient::On_sendCameraCommand,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    s->setProtocol(QSsl::TlsV1_2);
    s->setSocketOption(QAbstractSocket::LowDelayOption, true);
  } else {
    emit cameraError(name, error);
  }
  // `running` is set even when the socket could not be made; the handlers check `socket` as well.
  running = true;
}

void CCameramanClient::On_Reconnecting() {
  LogInfo(ClientLine("On_Reconnecting", QStringLiteral("th=%1 +").arg(LogThread())));
  // One attempt at a time: a connect request may have started one meanwhile.
  if (!running || !socket || socket_state != QAbstractSocket::UnconnectedState) return;
  socket->connectToHostEncrypted(address.toString(), quint16(port), QIODevice::ReadWrite,
                                 QAbstractSocket::AnyIPProtocol);
  // If TLS is not up within handshake_timeout_ms, On_HandshakeTimeout aborts the attempt.
  handshake_timer->start(timings.handshake_timeout_ms);
}

void CCameramanClient::On_HandshakeTimeout() {
  if (!running || !socket || socket->isEncrypted()) return;
  // A source that takes the TCP connection but never completes TLS would otherwise
  // hold the client in its connect forever.
  LogInfo(ClientLine("On_HandshakeTimeout", QStringLiteral("'%1' : no encrypted connection within %2 ms")
                                                .arg(address.toString())
                                                .arg(timings.handshake_timeout_ms)));
  emit cameraError(name, QStringLiteral("Connection timed out"));
  socket->abort();
}

void CCameramanClient::On_SocketEncrypted() {
  // The connection is encrypted, so the handshake timeout no longer applies. Authorization is the
  // first command, queued behind this slot.
  handshake_timer->stop();
  const QSslCipher cipher = socket ? socket->sessionCipher() : QSslCipher();
  LogInfo(QStringLiteral("'%1': %2, %3 (%4/%5)")
              .arg(address.toString(), cipher.authenticationMethod(), cipher.name())
              .arg(cipher.usedBits())
              .arg(cipher.supportedBits()));
  // The peer, not `address`: the source's record may have moved that since this attempt began.
  emit cameraReached(socket->peerAddress().toString());
  emit sendCameraCommand(kAuthorize);
}

// Reports the error only. Reconnecting is left to the unconnected state that follows it in
// On_SocketStateChanged.
void CCameramanClient::On_SocketError(QAbstractSocket::SocketError error) {
  const QString text = socket ? socket->errorString() : QString();
  LogInfo(ClientLine("On_SocketError",
                     QStringLiteral("'%1' : error: (%2) %3").arg(address.toString()).arg(int(error)).arg(text)));
  emit cameraError(name, socket ? text : QStringLiteral("socket error"));
}

void CCameramanClient::On_SocketDisconnected() {
  LogInfo(
      ClientLine("On_SocketDisconnected", QStringLiteral("'%1' : camera disconnected, th=%2").arg(name, LogThread())));
  // Only a running web session falls back to Connecting and is reported as reconnecting; other
  // states stay as they are.
  if (state == WebSession) {
    state = Connecting;
    emit cameraReconnecting(name);
  }
}

void CCameramanClient::On_SocketStateChanged(QAbstractSocket::SocketState new_state) {
  socket_state = int(new_state);
  LogInfo(ClientLine("On_SocketStateChanged", QStringLiteral("'%1' -> %2").arg(name, SocketStateText(socket_state))));
  if (new_state != QAbstractSocket::UnconnectedState) return;
  handshake_timer->stop();
  // Bytes of an unfinished frame from the lost connection must not be put in front of the next
  // connection's data.
  read_carry.clear();
  // While a new password is awaited, nothing reconnects until On_StartConnectCamera clears this
  // flag.
  if (waiting_for_password) {
    LogInfo(
        ClientLine("On_SocketStateChanged", QStringLiteral("%1: waiting for the new camera password...").arg(name)));
    return;
  }
  ReconnectLater();
}

void CCameramanClient::ReconnectLater() {
  // One pending attempt: a later loss restarts the same timer instead of adding one.
  if (running) reconnect_timer->start(timings.reconnect_ms);
}

// Reads until the socket has nothing left, then splits the data into whole payloads.
// ByteStreamSplitter returns how many bytes it used, and the rest is kept for the next read. For
// example, if a 100-byte block yields payloads covering 80 bytes, the other 20 are put in front of
// the next block.
void CCameramanClient::On_ReadData() {
  if (!running || !socket) return;
  QByteArray block = socket->readAll();
  while (socket) {
    if (!running) return;
    if (socket->bytesAvailable() < 1) break;
    const QByteArray more = socket->readAll();
    if (!more.isEmpty()) block.append(more);
  }
  if (!running || !socket || block.isEmpty()) return;

  if (!read_carry.isEmpty()) block.prepend(read_carry);
  QList<QByteArray> payloads;
  const int done = ByteStreamSplitter(block, payloads);
  read_carry = block.mid(done);

  base::CUniqueLock lock(answer_mutex);
  for (const QByteArray& payload : payloads) {
    LogInfo(
        ClientLine("On_ReadData", QStringLiteral("Input_data: \"%1\"").arg(QString::fromUtf8(payload.constData()))));
    // Once kMaxQueuedAnswers answers are waiting, each further payload in this batch is logged and
    // dropped rather than queued.
    if (answers.size() >= kMaxQueuedAnswers) {
      LogInfo(ClientLine("On_ReadData", QStringLiteral("answer queue full, message dropped")));
      continue;
    }
    SAnswerRecord record;
    record.data = payload;
    answers.push_back(std::move(record));
  }
  // The worker is woken once per read, after the whole batch is queued.
  if (worker && worker->IsRunning()) worker->Wake();
}

// `log_text`, when given, is logged in place of the JSON. Bytes are written only while the socket
// is connected, and the caller blocks for up to 5000 ms until they are written. A short write,
// including no write at all when the socket is unconnected, becomes an error with the socket's
// message attached. Returns true only when `error` stays empty.
bool CCameramanClient::Send(const QByteArray& json, QString& error, const QByteArray* log_text) {
  error.clear();
  LogInfo(ClientLine(
      "Send",
      QStringLiteral("th=%1, \"%2\"").arg(LogThread(), QString::fromUtf8((log_text ? *log_text : json).constData()))));
  try {
    const QByteArray frame = PackCameramanFrame(json);
    qint64 written = 0;
    if (socket && socket_state == QAbstractSocket::ConnectedState) {
      written = socket->write(frame);
      socket->waitForBytesWritten(5000);
    }
    if (written < frame.size()) {
      QString detail;
      if (socket && !socket->errorString().isEmpty()) detail = QStringLiteral("\"%1\"").arg(socket->errorString());
      error = QStringLiteral("Error sending data %1").arg(detail);
    }
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  } catch (...) {
    error = QStringLiteral("Error sending data");
  }
  return error.isEmpty();
}

void CCameramanClient::StopCamera() {
  LogInfo(ClientLine("StopCamera", QStringLiteral("(%1) th=%2 +").arg(name, LogThread())));
  if (!running) return;
  // The stop is posted, so it runs on the timer's own thread.
  if (ping_timer) QMetaObject::invokeMethod(ping_timer, "stop", Qt::QueuedConnection);
  // A re-authorize asked on the old connection must not reach the next one.
  ++link_epoch;
  reauthorize_timer->stop();
  ping_outstanding = false;
  try {
    if (socket) {
      // abort drops the socket to UnconnectedState. While `running` is true, On_SocketStateChanged
      // then arms the reconnect timer, so a stop here leads to a new attempt after reconnect_ms.
      socket->abort();
      if (socket_state != QAbstractSocket::UnconnectedState) {
        socket->disconnectFromHost();
        socket->waitForDisconnected(20000);
      }
    }
  } catch (...) {
    LogInfo(QStringLiteral("[CCameramanClient::%1]: exception!").arg(QStringLiteral("StopCamera")));
  }
}

// ---- Life cycle ----------------------------------------------------------------------

void CCameramanClient::On_Finished() {
  LogInfo(ClientLine("On_Finished", QStringLiteral("(%1) + th=%2").arg(name, LogThread())));
  // Order matters here. A running web session is stopped first, while the socket still exists.
  // Then `running` is cleared so late events are ignored, the timers stop, the socket goes, and
  // last the worker thread is stopped and freed.
  if (running) {
    if (state == WebSession) {
      state = Stopping;
      StartDisconnectCamera();
    }
    running = false;
    reconnect_timer->stop();
    handshake_timer->stop();
    reauthorize_timer->stop();
    delete ping_timer;
    ping_timer = nullptr;
    if (socket) {
      socket->close();
      socket.reset();
    }
    if (worker_thread) {
      LogInfo(ClientLine("On_Finished", QStringLiteral("Finish thread WorkedTask...")));
      StopWorker();
      LogInfo(ClientLine("On_Finished", QStringLiteral("Thread WorkedTask finished.")));
      worker_thread.reset();
      worker.reset();
    }
  }
  // OpenSSL would free this thread's state in an exit handler of the thread, which
  // runs after QThread::wait() has returned: a program ending right after its
  // client would tear OpenSSL down under it. Freed here, the thread ends with none.
  OPENSSL_thread_stop();
  LogInfo(ClientLine("On_Finished", QStringLiteral("(%1) -").arg(name)));
}

void CCameramanClient::On_StartConnectCamera(QString pwd, uint video_width, uint video_height, int enc_type,
                                             uint video_bitrate_max_kbps, uint video_bitrate_min_kbps,
                                             uint audio_bitrate_kbps, cameraman::SVideoFrameRate rate,
                                             bool disconnect_all) {
  LogInfo(ClientLine("On_StartConnectCamera",
                     QStringLiteral("'%1' fps=%2/%3, enc_type=%4, disconnect_all=%5, th=%6 +")
                         .arg(name)
                         .arg(rate.value)
                         .arg(rate.time_scale)
                         .arg(GetEncoderTypeName(uint32_t(enc_type)),
                              disconnect_all ? QStringLiteral("true") : QStringLiteral("false"), LogThread())));
  // Only an Idle client with a socket starts a session, so repeated calls while connecting are
  // ignored.
  if (!running || !socket || state != Idle) return;
  state = Connecting;
  session_state.Apply([&](CSessionState::SRecords& r) {
    SSessionParams& params = r.params;
    // All fields start from their defaults before the new values are set, so nothing from the
    // previous session carries over.
    params = SSessionParams();
    params.password = pwd;
    params.disconnect_all = disconnect_all;
    params.enc_type = enc_type;
    params.ffov_net_protocol_type = 1;
    params.video_bitrate_max_kbps = video_bitrate_max_kbps;
    params.video_bitrate_min_kbps = video_bitrate_min_kbps;
    params.audio_bitrate_kbps = audio_bitrate_kbps;
    params.video_width = video_width;
    params.video_height = video_height;
    r.pending_params = params;
    r.frame_rate = rate;
    r.encoder_switched = false;
  });
  // A new password ends the wait for one; the retry left from an error answer is
  // replaced by this attempt.
  waiting_for_password = false;
  reconnect_timer->stop();
  if (socket_state != QAbstractSocket::UnconnectedState) return;  // the attempt under way goes on
  socket->connectToHostEncrypted(address.toString(), quint16(port), QIODevice::ReadWrite,
                                 QAbstractSocket::AnyIPProtocol);
  handshake_timer->start(timings.handshake_timeout_ms);
}

// Starts pinging: the timer is started through a posted call, and the first ping is sent at once.
void CCameramanClient::On_ConnectionDone() {
  LogInfo(ClientLine("On_ConnectionDone", QStringLiteral("th=%1 +").arg(LogThread())));
  state = Connected;
  if (running && ping_timer) QMetaObject::invokeMethod(ping_timer, "start", Qt::QueuedConnection);
  emit sendCameraCommand(kPing);
  emit cameraConnected();
}

// Most commands that fail to send stop the socket, which leads to a reconnect. A failed stop of
// the web session or of other clients is not acted on.
void CCameramanClient::On_sendCameraCommand(uint code) {
  switch (code) {
    case kAuthorize:
      if (!AuthorizeCmd(session_state.CopyParams())) StopCamera();
      break;
    case kStartWebSession:
      if (!StartWebSessionCmd(session_state.CopyParams())) StopCamera();
      break;
    case kStopWebSession:
      StopWebSessionCmd();
      break;
    case kPing:
      if (PingCmd()) {
        // Marks a ping as awaiting its answer, which On_PingTimerEvent checks at the next tick.
        ping_outstanding = true;
      } else {
        state = Connecting;
        emit cameraReconnecting(name);
        StopCamera();
      }
      break;
    case kSetTime:
      if (!SetTimeCmd()) StopCamera();
      break;
    case kGetSettings:
      if (!GetSettingsCmd()) StopCamera();
      break;
    case kSetSettings:
      if (!SetSettingsCmd()) StopCamera();
      break;
    case kDisconnectOtherClients:
      DisconnectOtherClientsCmd();
      break;
    default:
      LogInfo(QStringLiteral("[CCameramanClient::%1]: Error: unknown commad (%2)!")
                  .arg(QStringLiteral("On_sendCameraCommand"))
                  .arg(code));
      break;
  }
}

// Pings only in Connected or WebSession. A ping still outstanding at the next tick, that is after
// one full ping interval, counts as a lost connection, and the socket is stopped.
void CCameramanClient::On_PingTimerEvent() {
  if (!running || (state != Connected && state != WebSession)) return;
  if (!ping_outstanding) {
    emit sendCameraCommand(kPing);
    return;
  }
  LogInfo(QStringLiteral("[CCameramanClient::%1]: No camera response to ping command.")
              .arg(QStringLiteral("On_PingTimerEvent")));
  emit cameraError(name, QStringLiteral("connection lost"));
  emit cameraReconnecting(name);
  StopCamera();
}

void CCameramanClient::On_StartZvtpSession() {
  // A start asked for while a stop is under way is recorded in restart_pending instead of being
  // sent. Requests in any other state are ignored.
  if (state == Connected) {
    session_state.Apply([](CSessionState::SRecords& r) { r.encoder_switched = false; });
    emit sendCameraCommand(kStartWebSession);
  } else if (state == Stopping) {
    session_state.Apply([](CSessionState::SRecords& r) { r.restart_pending = true; });
  }
}

void CCameramanClient::On_StopZvtpSession() {
  // A restart still waiting is dropped even when no stop is sent.
  session_state.Apply([](CSessionState::SRecords& r) { r.restart_pending = false; });
  if (state == WebSession) emit sendCameraCommand(kStopWebSession);
}

void CCameramanClient::On_WebSessionStarted() {
  state = WebSession;
  // One copy of the parameters, so every value emitted below comes from the same moment.
  const SSessionParams p = session_state.CopyParams();
  emit webSessionStarted(p.protocol_version, p.sync_timescale, p.sync_camera_port, sync_session_id,
                         p.streaming_interface, p.firmware_version, p.serial_number, p.streaming, p.recording,
                         int(GetCameraTypeFromName(p.serial_number)), p.enc_type, p.camera_features,
                         p.zvtp_pgm_port);
}

void CCameramanClient::On_WebSessionStopped() {
  state = Connected;
  emit webSessionStopped();
}

// With a restart already pending, the new values go only into pending_params and nothing is sent.
// Otherwise they go into `params`, which is then copied to pending_params with the new frame rate.
// During a web session this also sets restart_pending and queues a stop.
void CCameramanClient::On_ChangeVideoFormat(uint video_width, uint video_height, int enc_type,
                                            uint video_bitrate_max_kbps, uint video_bitrate_min_kbps,
                                            uint audio_bitrate_kbps, cameraman::SVideoFrameRate rate) {
  LogInfo(ClientLine("On_ChangeVideoFormat", QStringLiteral("(%1) enc_type=%2, video=%3x%4, fps=%5/%6, th=%7 +")
                                                 .arg(name, GetEncoderTypeName(uint32_t(enc_type)))
                                                 .arg(video_width)
                                                 .arg(video_height)
                                                 .arg(rate.time_scale)
                                                 .arg(rate.value)
                                                 .arg(LogThread())));
  if (running && socket) {
    const bool stop = session_state.Apply([&](CSessionState::SRecords& r) {
      SSessionParams& target = r.restart_pending ? r.pending_params : r.params;
      target.video_width = video_width;
      target.video_height = video_height;
      target.video_bitrate_max_kbps = video_bitrate_max_kbps;
      target.video_bitrate_min_kbps = video_bitrate_min_kbps;
      target.audio_bitrate_kbps = audio_bitrate_kbps;
      target.enc_type = enc_type;
      if (r.restart_pending) return false;
      r.pending_params = r.params;
      r.frame_rate = rate;
      r.encoder_switched = false;
      if (state != WebSession) return false;
      r.restart_pending = true;
      return true;
    });
    if (stop) emit sendCameraCommand(kStopWebSession);
  }
  LogInfo(ClientLine("On_ChangeVideoFormat", QStringLiteral("(%1) -").arg(name)));
}

// Sends the stop of the web session, then keeps processing events until stop_pending is cleared or
// stop_wait_ms has passed. With a stop_wait_ms of 3000, for example, it waits at most about 3 s.
// After that the socket is stopped whatever the answer.
void CCameramanClient::StartDisconnectCamera() {
  LogInfo(ClientLine("StartDisconnectCamera", QStringLiteral("(%1) + th=%2").arg(name, LogThread())));
  stop_pending = true;
  StopWebSessionCmd();
  QElapsedTimer clock;
  clock.start();
  while (stop_pending && clock.elapsed() < timings.stop_wait_ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    if (stop_pending) QThread::msleep(1);
  }
  stop_pending = false;
  StopCamera();
}

// The client reaches Idle last, after the socket stop and the signals, so On_StartConnectCamera
// accepts a new start only from then on.
void CCameramanClient::On_DisconnectionOccurred(const QString& err) {
  LogInfo(ClientLine("On_DisconnectionOccurred", QStringLiteral("th=%1 +").arg(LogThread())));
  emit cameraError(name, err);
  StopCamera();
  emit cameraDisconnected(name);
  state = Idle;
}

void CCameramanClient::On_ShouldDisconnect() {
  LogInfo(ClientLine("On_ShouldDisconnect", QStringLiteral("th=%1 +").arg(LogThread())));
  emit cameraShouldDisconnect();
}

// Posted by name, so it can be called from the worker thread. On_StartReauthorize then runs on the
// client's thread.
void CCameramanClient::ScheduleReauthorize() {
  QMetaObject::invokeMethod(this, "On_StartReauthorize", Qt::QueuedConnection);
}

void CCameramanClient::On_StartReauthorize() {
  // Only for the connection that asked; a teardown since then has cancelled it (the
  // socket is unconnected until the reconnection delay has passed).
  if (!running || !socket || socket_state != QAbstractSocket::ConnectedState || !socket->isEncrypted()) return;
  // The epoch is captured when the timer starts. If StopCamera raises link_epoch from 4 to 5
  // before the timeout, the timeout sees 4 against 5 and sends nothing.
  reauthorize_epoch = link_epoch;
  reauthorize_timer->start(timings.reauthorize_ms);
}

void CCameramanClient::On_ReauthorizeTimeout() {
  if (reauthorize_epoch == link_epoch) emit sendCameraCommand(kAuthorize);
}

}  // namespace cameraman
