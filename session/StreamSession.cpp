// Life cycle of the stream session: construction, the control client's reports,
// the manager's requests and the media teardowns.
#include "session/StreamSession.h"

#include <QDateTime>
#include <QDebug>

#include <stdexcept>

#include "app/WriteLog.h"
#include "cameraman/CameramanClients.h"
#include "cameraman/CameramanProtocol.h"
#include "platform/cf/CoreFoundation.h"
#include "transport/UDPReceiver.h"

namespace {

// Name and version handed to whichever control client the constructor builds, whatever the source
// kind.
const QString kClientName = QStringLiteral("WebCam App");
const QString kClientVersion = QStringLiteral("1.0.18");

// Each call makes a new CoreFoundation UUID. The UUID object is released as soon as its 16 bytes
// are copied, and ClientIdText turns the bytes into text.
QString NewClientId() {
  CFUUIDRef uuid = CFUUIDCreate(nullptr);
  const CFUUIDBytes b = CFUUIDGetUUIDBytes(uuid);
  CFRelease(uuid);
  // Copied into a plain array because ClientIdText takes exactly 16 bytes by reference; byte0
  // through byte15 fill the placeholders in this order.
  const uint8_t bytes[16] = {b.byte0, b.byte1, b.byte2,  b.byte3,  b.byte4,  b.byte5,  b.byte6,  b.byte7,
                             b.byte8, b.byte9, b.byte10, b.byte11, b.byte12, b.byte13, b.byte14, b.byte15};
  return QStreamSession::ClientIdText(bytes);
}

}  // namespace

QString QStreamSession::ClientIdText(const uint8_t (&bytes)[16]) {
  QString text = QStringLiteral("%1-%2-%3-%4%5-%6%7%8%9%10%11-%12%13%14%15%16");
  // Each arg() call replaces the lowest-numbered marker still left, so sixteen calls fill %1 to
  // %16 in array order. A two-digit marker such as %10 is read as the number ten, not as %1
  // followed by 0. Each byte is written in base 16 by QString::number.
  for (uint8_t byte : bytes) text = text.arg(QString::number(byte, 16));
  return text;
}

QString QStreamSession::ResolutionName(VideoResolutionType resolution) {
  static const char* const kNames[] = {"None", "360p", "480p", "540p", "720p", "1080p", "2160p"};
  // The enum value indexes kNames directly, so value 4 gives the fifth name, "720p"; any value at
  // or past VideoResolutionType_count gives "unknown".
  return resolution < VideoResolutionType_count ? QString::fromLatin1(kNames[resolution]) : QStringLiteral("unknown");
}

QStreamSession::QStreamSession(QString id, QHostAddress cameraAddress, int controlPort, QHostAddress localAddress,
                               VideoResolutionType resolution, IFrameObserver* frameObserver, int64_t hostTimeOrigin,
                               int sourceKind, int sourceType, QString os, int latencyMs, QString password,
                               bool disconnectAll, bool hevc, QObject* parent)
    : QObject(parent),
      m_Resolution(resolution),
      m_CameraAddress(cameraAddress),
      m_LocalAddress(localAddress),
      m_Id(id),
      m_IdUtf8(id.toUtf8().toStdString()),
      m_DisconnectAll(disconnectAll),
      m_HostTimeOrigin(hostTimeOrigin),
      m_ClockMapping(hostTimeOrigin),
      m_EncoderType(hevc ? 2 : 1),
      m_Scratch(2050, 0.0f),
      m_SyncManager(this),
      m_FrameObserver(frameObserver),
      m_SourceType(sourceType),
      m_Os(os),
      m_LatencyMs(latencyMs) {
  // Every session object gets its own id from a fresh UUID, made before the client that carries
  // it.
  const QString clientId = NewClientId();
  Log(QStringLiteral("QStreamSession"), QStringLiteral("%1 %2 video format, disconnect_all=%3. local_ip=%4")
                                            .arg(ResolutionName(m_Resolution))
                                            .arg(cameraman::GetEncoderTypeName(uint32_t(m_EncoderType.load())))
                                            .arg(m_DisconnectAll ? 1 : 0)
                                            .arg(m_LocalAddress.toString()));
  using namespace cameraman;
  // Only kinds 0, 1 and 2 build a client. The clients are created without a parent (nullptr)
  // because Qt cannot move a QObject that has a parent to another thread.
  switch (sourceKind) {
    case 0:
      m_Client.reset(new CZunoCameramanClient(cameraAddress, controlPort, m_Id, clientId, kClientName, kClientVersion,
                                              nullptr));
      break;
    case 1:
      m_Client.reset(new CPolyloomCameramanClient(cameraAddress, controlPort, m_Id, clientId, kClientName,
                                                  kClientVersion, nullptr));
      break;
    case 2:
      m_Client.reset(new COstrelCameramanClient(cameraAddress, controlPort, m_Id, clientId, kClientName,
                                                kClientVersion, nullptr));
      break;
    default:
      // Thrown before any signal is connected or the thread is started, so nothing ever runs on
      // the Cameraman thread for an unknown kind.
      throw std::runtime_error("NO SUCH SERVICE TYPE");
  }
  // After the move, the client's queued slots and its thread-started handler run on
  // m_CameramanThread, not on the session's thread.
  m_Client->moveToThread(&m_CameramanThread);
  m_CameramanThread.setObjectName(QStringLiteral("Cameraman thread"));

  CCameramanClient* client = m_Client.get();
  // Requests to the client are queued explicitly, so they run on the Cameraman thread in the order
  // they were emitted.
  connect(this, &QStreamSession::cameramanConnect, client, &CCameramanClient::On_StartConnectCamera,
          Qt::QueuedConnection);
  connect(this, &QStreamSession::cameramanChangeVideoFormat, client, &CCameramanClient::On_ChangeVideoFormat,
          Qt::QueuedConnection);
  // Start and stop keep the default connection type. Since they are emitted from the session's
  // thread and the client lives on the Cameraman thread, Qt queues them too.
  connect(this, &QStreamSession::cameramanStartZvtpSession, client, &CCameramanClient::On_StartZvtpSession);
  connect(this, &QStreamSession::cameramanStopZvtpSession, client, &CCameramanClient::On_StopZvtpSession);
  // The client's reports come back queued, so these On_ slots run on the session's own thread
  // together with the posted StartStream, StopStream and ChangeVideoFormat work.
  connect(client, &CCameramanClient::webSessionStarted, this, &QStreamSession::On_WebSessionStarted,
          Qt::QueuedConnection);
  connect(client, &CCameramanClient::webSessionStopped, this, &QStreamSession::On_WebSessionStopped,
          Qt::QueuedConnection);
  connect(client, &CCameramanClient::cameraDisconnected, this, &QStreamSession::On_CameramanDisconnected,
          Qt::QueuedConnection);
  connect(client, &CCameramanClient::cameraError, this, &QStreamSession::On_CameramanError, Qt::QueuedConnection);
  connect(client, &CCameramanClient::cameraReconnecting, this, &QStreamSession::On_CameramanReconnecting,
          Qt::QueuedConnection);
  connect(client, &CCameramanClient::cameraConnected, this, &QStreamSession::On_CameramanConnected,
          Qt::QueuedConnection);
  connect(client, &CCameramanClient::cameraAutorizeFinished, this, &QStreamSession::On_CameramanAutorizeFinished,
          Qt::QueuedConnection);
  connect(client, &CCameramanClient::cameraShouldDisconnect, this, &QStreamSession::On_CameramanShouldDisconnect,
          Qt::QueuedConnection);
  connect(client, &CCameramanClient::cameraReached, this, &QStreamSession::On_CameramanReached,
          Qt::QueuedConnection);
  // On_Process runs once the thread's event loop is started; On_Finished runs when that loop ends
  // during destruction.
  connect(&m_CameramanThread, &QThread::started, client, &CCameramanClient::On_Process);
  connect(&m_CameramanThread, &QThread::finished, client, &CCameramanClient::On_Finished);
  m_CameramanThread.start(QThread::InheritPriority);

  // The first request is emitted only after the thread has started. It waits in the client's queue
  // until that thread's event loop picks it up.
  const SConnectParams p = ConnectParams();
  // The audio bitrate is fixed at 128 kbps and the frame rate at 30000/1001. The video size and
  // bitrate limits come from ConnectParams.
  emit cameramanConnect(password, p.width, p.height, m_EncoderType.load(), p.maxKbps, p.minKbps, 128,
                        cameraman::SVideoFrameRate{30000, 1001}, m_DisconnectAll);
}

// The receiver is dropped first, so it stops feeding packets before the decoders go. The Cameraman
// thread is stopped next, and the stop report is sent last.
QStreamSession::~QStreamSession() {
  Log(QStringLiteral("~QStreamSession"), QStringLiteral("(%1) +").arg(m_Id));
  m_Receiver.reset();
  ReleaseDecoders();
  Log(QStringLiteral("~QStreamSession"), QStringLiteral("Finish thread Cameraman (%1)...").arg(m_Id));
  m_CameramanThread.requestInterruption();
  m_CameramanThread.quit();
  // wait() blocks until the thread has ended. The QThread member is destroyed before m_Client, and
  // QThread must not be destroyed while it is still running.
  m_CameramanThread.wait();
  Log(QStringLiteral("~QStreamSession"), QStringLiteral("Thread Cameraman (%1) finished.").arg(m_Id));
  // Emits only if a media session is still counted; otherwise m_VideoStartTime is already 0 and
  // nothing is sent.
  EmitVideoStopped();
}

void QStreamSession::Log(const QString& operation, const QString& text, int level) const {
  // Each line is prefixed with the local time to the millisecond and the operation name. Level 0
  // is used for ordinary lines and 2 for errors.
  WriteLog(QStringLiteral("[%1] [QStreamSession::%2]: ")
                   .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd  HH:mm:ss.zzz")))
                   .arg(operation) +
               text,
           level);
}

QStreamSession::SConnectParams QStreamSession::ConnectParams() const {
  const SVideoResolution r = CVideoResolution::forType(m_Resolution);
  SConnectParams p{uint(r.width), uint(r.height), uint(r.maxBitrate), uint(r.minBitrate)};
  // For encoder type 2, both limits become 60% of the table's minimum bitrate. For example, a
  // minimum of 2000 gives 1200 for both maximum and minimum.
  if (m_EncoderType.load() == 2) p.maxKbps = p.minKbps = uint(r.minBitrate * 0.6);
  return p;
}

void QStreamSession::StartStream() {
  // Posted with the session as context, so a call from any thread runs later on the session's
  // thread, after whatever is already queued there, and the caller is not blocked.
  QMetaObject::invokeMethod(this, [this] { DoStartStream(); }, Qt::QueuedConnection);
}

void QStreamSession::StopStream() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the stop request, so a camera-side session that starts afterwards is
        // stopped again by On_WebSessionStarted.
        m_StreamRequested = false;
        emit cameramanStopZvtpSession();
      },
      Qt::QueuedConnection);
}

void QStreamSession::ChangeVideoFormat(VideoResolutionType resolution) {
  QMetaObject::invokeMethod(this, [this, resolution] { DoChangeVideoFormat(resolution); }, Qt::QueuedConnection);
}

void QStreamSession::DoStartStream() {
  // Kept so that On_CameramanConnected restarts the stream after a reconnection and
  // On_WebSessionStarted accepts the session instead of stopping it.
  m_StreamRequested = true;
  emit cameramanStartZvtpSession();
}

void QStreamSession::DoChangeVideoFormat(VideoResolutionType resolution) {
  Log(QStringLiteral("ChangeVideoFormat"), QStringLiteral("Switch to %1 video format.").arg(ResolutionName(resolution)));
  const SVideoResolution current = CVideoResolution::forType(m_Resolution);
  const SVideoResolution next = CVideoResolution::forType(resolution);
  // Sizes are compared, not enum values. Two types with the same width and height change nothing,
  // not even m_Resolution.
  if (current.width == next.width && current.height == next.height) return;
  m_Resolution = resolution;
  qDebug() << "On_WebSessionStopped";
  // The old-size media are torn down locally before the client is asked for the new format, and
  // ConnectParams then reads the new m_Resolution.
  On_WebSessionStopped();
  qDebug() << "On_WebSessionStopped OK";
  const SConnectParams p = ConnectParams();
  emit cameramanChangeVideoFormat(p.width, p.height, m_EncoderType.load(), p.maxKbps, p.minKbps, 128,
                                  cameraman::SVideoFrameRate{30000, 1001});
  qDebug() << "cameramanChangeVideoFormat Done";
}

// The value is atomic. Pictures and audio read it again for every frame, but the receiver windows
// use it only when the next media session starts.
void QStreamSession::SetLatency(int ms) { m_LatencyMs = ms; }

// Re-sends the whole connect request with the new password, using the current resolution and
// encoder type.
void QStreamSession::Authorize(QString password) {
  const SConnectParams p = ConnectParams();
  emit cameramanConnect(password, p.width, p.height, m_EncoderType.load(), p.maxKbps, p.minKbps, 128,
                        cameraman::SVideoFrameRate{30000, 1001}, m_DisconnectAll);
}

QString QStreamSession::GetResolutionText() const {
  const SVideoResolution r = CVideoResolution::forType(m_Resolution);
  return QStringLiteral("%1x%2").arg(r.width).arg(r.height);
}

// The counter's rate is read and reset under m_VideoMutex, then smoothed at 62% new and 38% old.
// For example, an old value of 1,000,000 and a new one of 2,000,000 give 1,620,000, returned as
// 1620.0.
double QStreamSession::GetVideoBitrate() {
  int64_t b = 0;
  {
    base::CLockGuard lock(m_VideoMutex);
    b = m_VideoBytes.GetBitRate();
    m_VideoBytes.Reset();
  }
  m_SmoothedBitRate = int64_t(double(b) * 0.62 + double(m_SmoothedBitRate) * 0.38);
  return double(m_SmoothedBitRate) / 1000.0;
}

void QStreamSession::ReleaseDecoders() {
  // Each decoder is swapped out under its own mutex and released after unlocking. Whatever its
  // destructor does therefore runs without the mutex that the packet handlers take.
  std::shared_ptr<IVideoDecoder> video;
  std::shared_ptr<IAudioDecoder> audio;
  {
    base::CLockGuard lock(m_VideoMutex);
    video.swap(m_VideoDecoder);
  }
  video.reset();
  {
    base::CLockGuard lock(m_AudioMutex);
    audio.swap(m_AudioDecoder);
  }
  audio.reset();
}

void QStreamSession::SetExpectedTimes(int64_t value) {
  {
    // Video and audio are set one after the other, each under its own mutex, never both locks at
    // once. A value of 0 takes the next stamp as a gap from zero.
    base::CLockGuard lock(m_VideoOutputMutex);
    m_VideoOutput.expected = value;
  }
  base::CLockGuard lock(m_AudioOutputMutex);
  m_AudioOutput.expected = value;
}

void QStreamSession::EmitVideoStopped() {
  if (m_VideoStartTime == 0) return;
  // Whole seconds on the monotonic clock: 90.7 s of streaming is reported as 90.
  const int64_t duration = (int64_t(m_Clock.NowNs()) - m_VideoStartTime) / 1000000000;
  emit sessionVideoStopped(m_FirmwareVersion, m_SerialNumber, m_SourceType, m_Os, duration);
  // Reset so the same media session is never reported as stopped twice.
  m_VideoStartTime = 0;
}

void QStreamSession::On_WebSessionStarted(int prot_ver, qulonglong start_timestamp, ushort sync_port,
                                          uint sync_session_id, int streaming_interface, QString firmware_version,
                                          QString serial_number, int streaming, int recording, int camera_type,
                                          int enc_type, qulonglong features, ushort zvtp_pgm_port) {
  const QString op = QStringLiteral("On_WebSessionStarted");
  Log(op, QStringLiteral("(%1) protocol_ver=%2, streaming_interface=%3, fw_ver=%4, sn=%5, streaming=%6, "
                         "recording=%7, camera_type=\"%8\", enc_type=%9, features=%10, start_timestamp=%11, "
                         "sync_port=%12, local_ip=%13, ip=%14")
              .arg(m_Id)
              .arg(prot_ver)
              .arg(streaming_interface)
              .arg(firmware_version)
              .arg(serial_number)
              .arg(streaming)
              .arg(recording)
              .arg(cameraman::GetCameraTypeName(uint32_t(camera_type)))
              .arg(cameraman::GetEncoderTypeName(uint32_t(enc_type)))
              .arg(features)
              .arg(start_timestamp)
              .arg(sync_port)
              .arg(m_LocalAddress.toString())
              .arg(m_CameraAddress.toString()));
  // Stored before the request check, so the stop report carries them even for a session that is
  // stopped at once.
  m_FirmwareVersion = firmware_version;
  m_SerialNumber = serial_number;
  // A camera-side session that starts while no stream is requested is asked to stop, and no media
  // are built for it.
  if (!m_StreamRequested) {
    emit cameramanStopZvtpSession();
    return;
  }
  // From here on, the camera's reported encoder type drives ConnectParams, IsHevc and the
  // statistics, not the one requested.
  m_EncoderType = enc_type;
  SetExpectedTimes(0);
  WriteLog(QStringLiteral("[QStreamSession::%1]: ZVTP port is %2").arg(op).arg(zvtp_pgm_port), 0);

  const uint32_t latency = uint32_t(m_LatencyMs.load());
  SUDPReceiverConfig config;
  // The windows scale with latency. For example, 200 ms gives 400 for key frames, 100 for both
  // halves and 66 for the third, by integer division.
  config.latencyMs = int32_t(latency);
  config.keyFrameLatencyMs = int32_t(2 * latency);
  config.halfLatency1Ms = int32_t(latency / 2);
  config.halfLatency2Ms = int32_t(latency / 2);
  config.confirmIntervalMs = 50;
  config.repeatIntervalMs = 50;
  config.thirdLatencyMs = int32_t(latency / 3);
  config.statisticsIntervalMs = 250;
  const std::string local = m_LocalAddress.toString().toStdString();
  const std::string camera = m_CameraAddress.toString().toStdString();
  // The previous receiver is released before the new one is created on zvtp_pgm_port.
  m_Receiver.reset();
  try {
    m_Receiver = std::make_shared<CUDPReceiver>(this, local, camera, zvtp_pgm_port, "ZVTP", config);
  } catch (const std::exception& e) {
    // No media without a socket: report it, leave the media session unused.
    const QString text = QString::fromUtf8(e.what());
    Log(op, QStringLiteral("(%1) err=\"%2\"").arg(m_Id, text), 2);
    emit sessionError(m_Id, text);
    return;
  }
  // Clock sync starts only once the receiver exists. Input id 0 is the one that stop and reconnect
  // remove.
  m_SyncManager.AddInput(local, camera, 0, sync_port, sync_session_id, 0, 12, m_IdUtf8);
  emit sessionVideoStarted(m_FirmwareVersion, m_SerialNumber, m_SourceType, m_Os);
  // Taken after the start report; EmitVideoStopped measures the stream's duration from it.
  m_VideoStartTime = int64_t(m_Clock.NowNs());
}

// Clock sync and the receiver go first, so no new samples or packets arrive while the decoders,
// clock mapping and byte counter are cleared. DoChangeVideoFormat and On_CameramanDisconnected
// also call this directly.
void QStreamSession::On_WebSessionStopped() {
  m_SyncManager.RemoveInput(0);
  m_Receiver.reset();
  m_SmoothedBitRate = 0;
  ReleaseDecoders();
  m_ClockMapping.Reset();
  {
    base::CLockGuard lock(m_VideoMutex);
    m_VideoBytes.Reset();
  }
  // Until the next media session, late output counts as overlap.
  SetExpectedTimes(std::numeric_limits<int64_t>::max());
  EmitVideoStopped();
}

void QStreamSession::On_CameramanDisconnected(QString name) {
  Log(QStringLiteral("On_CameramanDisconnected"), QStringLiteral("(%1)").arg(m_Id));
  // Media are torn down before the manager hears of the disconnection.
  On_WebSessionStopped();
  emit sessionDisconnected(name);
}

void QStreamSession::On_CameramanError(QString name, QString err_descr) {
  Log(QStringLiteral("On_CameramanError"), QStringLiteral("(%1) err=\"%2\"").arg(name, err_descr));
  // Kept until the next connection; HasError reads it.
  m_Error = true;
  emit sessionError(name, err_descr);
}

// Clears the media like a stop, but sets the expected times to 0 rather than the maximum and sends
// no stop report. m_VideoStartTime keeps running across the reconnection.
void QStreamSession::On_CameramanReconnecting(QString name) {
  Log(QStringLiteral("On_CameramanReconnecting"), QStringLiteral("(%1)").arg(m_Id));
  m_Receiver.reset();
  m_SmoothedBitRate = 0;
  {
    base::CLockGuard lock(m_VideoMutex);
    m_VideoBytes.Reset();
  }
  m_SyncManager.RemoveInput(0);
  ReleaseDecoders();
  SetExpectedTimes(0);
  // Forgets the media session id, so the next video packet with any real id counts as a new
  // session and re-applies the stored format.
  m_MediaSessionId = 0xFFFFFFFF;
  m_ClockMapping.Reset();
  emit sessionReconnecting(name);
}

void QStreamSession::On_CameramanConnected() {
  m_Error = false;
  emit sessionConnected(m_Id);
  // A stream requested before the connection dropped is asked for again as soon as the control
  // link is back.
  if (m_StreamRequested) emit cameramanStartZvtpSession();
}

void QStreamSession::On_CameramanAutorizeFinished(int err_code, QString err_msg, QString pwd) {
  emit sessionAuthorized(m_Id, err_code, err_msg, pwd);
}

void QStreamSession::On_CameramanShouldDisconnect() {
  Log(QStringLiteral("On_CameramanShouldDisconnect"), QStringLiteral("Camera '%1' should disconnect.").arg(m_Id));
  emit sessionShouldDisconnect(m_Id);
}

// The next On_WebSessionStarted builds its receiver and sync input toward this address.
void QStreamSession::On_CameramanReached(QString address) { m_CameraAddress = QHostAddress(address); }
