// The sessions manager: devices, their users and streams, statistics.
#include "session/StreamSessionsManager.h"

#include <QFile>
#include <QMetaObject>
#include <QTimerEvent>

#include <stdexcept>

#include "app/WriteLog.h"

namespace {

// Logging levels passed through Log to WriteLog.
constexpr int kInfo = 0;
constexpr int kError = 2;
constexpr int kDebug = 3;

// Uses the explicit size instead of a terminating zero, so the whole std::string is converted as
// UTF-8.
QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), int(text.size())); }

// Only used for log text. Callers pass the raw requested value, not the one SupportedResolution
// settles on.
QString ResolutionName(int resolution) {
  return QStreamSession::ResolutionName(static_cast<VideoResolutionType>(static_cast<uint32_t>(resolution)));
}

// Nothing checks the open call itself. Reading an unopened file yields no bytes, so a missing
// resource and an empty one both end in the throw.
QByteArray ReadAnimation(const char* path, const char* name) {
  QFile file(QString::fromLatin1(path));
  file.open(QIODevice::ReadOnly);
  const QByteArray bytes = file.readAll();
  if (bytes.isEmpty())
    throw std::runtime_error(std::string("QStreamSessionsManager: Can't load ") + name + " animation binary");
  return bytes;
}

}  // namespace

// m_Animations is sized to VideoResolutionType_count so it can be indexed directly by the
// resolution enum; only the three entries below are filled.
QStreamSessionsManager::QStreamSessionsManager(QObject* parent)
    : QObject(parent),
      m_VirtualCamera("Zuno Wireless Webcam", this),
      m_Animations(VideoResolutionType_count) {
  m_Animations[VideoResolutionType1080p] = ReadAnimation(":/animation/images/animation_1080p.bin", "1080p");
  m_Animations[VideoResolutionType720p] = ReadAnimation(":/animation/images/animation_720p.bin", "720p");
  m_Animations[VideoResolutionType480p] = ReadAnimation(":/animation/images/animation_480p.bin", "480p");
  // Started last. A ReadAnimation throw above therefore leaves no joinable thread to destroy, and
  // the thread finds m_Animations complete, which it reads without the mutex.
  m_AnimationThread = std::thread(&QStreamSessionsManager::AnimationThread, this);
}

QStreamSessionsManager::~QStreamSessionsManager() {
  // Nothing may push or call back into a manager that is going: the animation
  // thread first; then the sessions, whose decoders push, released outside the
  // mutex; then the devices, whose teardown waits for listener callbacks that may
  // be waiting for the mutex.
  m_Run = false;
  // Joined before the devices go, so the animation thread cannot push to a camera of a device
  // being torn down.
  m_AnimationThread.join();
  std::map<std::string, SDeviceInfo> devices;
  {
    base::CLockGuard lock(m_Mutex);
    // Any callback that gets the mutex after this swap finds no device and returns early.
    devices.swap(m_Devices);
  }
  devices.clear();
  m_VirtualCamera.DestroyAllCameras();
}

void QStreamSessionsManager::Log(const QString& text, int level) { WriteLog(text, level); }

void QStreamSessionsManager::AddDevice(QString id, QString displayName, QHostAddress cameraAddress, int controlPort,
                                       QHostAddress localAddress, int sourceType, QString os, QString password,
                                       bool disconnectAll, bool hevc, int sourceKind) {
  Log(QStringLiteral("QStreamSessionsManager::%1: AddDevice local_ip=%2")
          .arg(QStringLiteral("AddDevice"), localAddress.toString()),
      kInfo);
  // The device key is the id's UTF-8 bytes; every other method converts its id the same way before
  // looking it up.
  const std::string uuid = id.toUtf8().toStdString();
  SDeviceInfo device;
  device.cameraAddress = cameraAddress;
  device.controlPort = quint16(controlPort);
  device.localAddress = localAddress;
  device.password = password;
  device.disconnectAll = disconnectAll;
  device.hevc = hevc;
  // Read once and handed to both the virtual camera and the session, so the two share one starting
  // host time.
  device.hostTimeNs = m_Clock.NowNs();
  device.supported = m_ForcedFullHD ? std::vector<VideoResolutionType>{VideoResolutionType1080p}
                                    : std::vector<VideoResolutionType>{VideoResolutionType1080p,
                                                                       VideoResolutionType720p,
                                                                       VideoResolutionType480p};
  // Created without a parent in the calling thread. Its queued start and stop requests, and
  // therefore its timeouts, run in that thread.
  device.stopTimer = std::make_shared<QTimer>();
  // Set once here: the timer is started from listener threads only through queued
  // requests. Precise, so that the stream never stops before the delay.
  device.stopTimer->setSingleShot(true);
  device.stopTimer->setTimerType(Qt::PreciseTimer);
  // The timer itself is the connection's context, so the connection dies with the timer. The id is
  // captured by value, so an expiry after removal only logs an error.
  connect(
      device.stopTimer.get(), &QTimer::timeout, device.stopTimer.get(), [this, id] { ShutdownTimerStop(id); },
      Qt::DirectConnection);
  {
    base::CLockGuard lock(m_Mutex);
    // A duplicate id is dropped: the new record and its timer are discarded, and the existing
    // camera and session stay as they are.
    if (m_Devices.count(uuid) == 0) {
      const std::string name = displayName.toUtf8().toStdString() + " (Wireless)";
      m_VirtualCamera.CreateCamera(name, uuid, device.supported, device.hostTimeNs);
      // The session starts at the record's default currentResolution; clients raise it later
      // through ChangeResolution_locked.
      device.session = std::make_shared<QStreamSession>(
          id, cameraAddress, controlPort, localAddress, VideoResolutionType(device.currentResolution), this,
          int64_t(device.hostTimeNs), sourceKind, sourceType, os, m_LatencyMs, password, disconnectAll, hevc, this);
      QStreamSession* s = device.session.get();
      // Each session signal is re-emitted as the manager's own signal. The queued connections
      // deliver it in the manager's thread, whichever thread emits.
      connect(s, &QStreamSession::sessionConnected, this, &QStreamSessionsManager::sessionConnected,
              Qt::QueuedConnection);
      connect(s, &QStreamSession::sessionDisconnected, this, &QStreamSessionsManager::sessionDisconnected,
              Qt::QueuedConnection);
      connect(s, &QStreamSession::sessionReconnecting, this, &QStreamSessionsManager::sessionReconnecting,
              Qt::QueuedConnection);
      connect(s, &QStreamSession::sessionError, this, &QStreamSessionsManager::sessionError, Qt::QueuedConnection);
      connect(s, &QStreamSession::sessionAuthorized, this, &QStreamSessionsManager::sessionAuthorized,
              Qt::QueuedConnection);
      connect(s, &QStreamSession::sessionSyncStats, this, &QStreamSessionsManager::sessionSyncStats,
              Qt::QueuedConnection);
      connect(s, &QStreamSession::sessionAudioStats, this, &QStreamSessionsManager::sessionAudioStats,
              Qt::QueuedConnection);
      connect(s, &QStreamSession::sessionVideoStats, this, &QStreamSessionsManager::sessionVideoStats,
              Qt::QueuedConnection);
      connect(s, &QStreamSession::sessionShouldDisconnect, this, &QStreamSessionsManager::sessionShouldDisconnect,
              Qt::QueuedConnection);
      connect(s, &QStreamSession::sessionVideoStarted, this, &QStreamSessionsManager::sessionVideoStarted,
              Qt::QueuedConnection);
      connect(s, &QStreamSession::sessionVideoStopped, this, &QStreamSessionsManager::sessionVideoStopped,
              Qt::QueuedConnection);
      m_Devices.emplace(uuid, std::move(device));
    }
  }
  // Started with the first device and stopped in RemoveDevice with the last one. The immediate
  // call reports at once instead of after the first 4 s.
  if (m_StatisticsTimer == 0) {
    m_StatisticsTimer = startTimer(4000, Qt::CoarseTimer);
    UpdateStatistics();
  }
}

void QStreamSessionsManager::RemoveDevice(QString id) {
  const std::string uuid = id.toUtf8().toStdString();
  // The extracted node keeps the record, session and timer alive past the lock. It is destroyed
  // when the function returns.
  std::map<std::string, SDeviceInfo>::node_type removed;
  {
    base::CLockGuard lock(m_Mutex);
    const auto it = m_Devices.find(uuid);
    if (it == m_Devices.end()) return;
    removed = m_Devices.extract(it);
    // Stops the statistics timer with the last device, so AddDevice can start it again.
    if (m_Devices.empty() && m_StatisticsTimer != 0) {
      killTimer(m_StatisticsTimer);
      m_StatisticsTimer = 0;
    }
  }
  // Outside the mutex: the session's decoders push until it is gone, and the
  // devices' teardown waits for listener callbacks that may be waiting for it.
  removed.mapped().session.reset();
  // The camera goes only after the session, so no decoder push targets a destroyed camera.
  m_VirtualCamera.DestroyCamera(uuid);
}

void QStreamSessionsManager::AuthorizeDevice(QString id, QString password) {
  base::CLockGuard lock(m_Mutex);
  // An unknown id is logged; MoveDevice, below, ignores it silently.
  const auto it = m_Devices.find(id.toUtf8().toStdString());
  if (it == m_Devices.end()) {
    Log(QStringLiteral("%1: Error, no device %2").arg(QStringLiteral("AuthorizeDevice"), id), kInfo);
    return;
  }
  it->second.session->Authorize(password);
}

void QStreamSessionsManager::MoveDevice(QString id, QHostAddress cameraAddress, int controlPort) {
  base::CLockGuard lock(m_Mutex);
  const auto it = m_Devices.find(id.toUtf8().toStdString());
  if (it == m_Devices.end()) return;
  SDeviceInfo& device = it->second;
  device.cameraAddress = cameraAddress;
  device.controlPort = quint16(controlPort);
  device.session->FollowSource(cameraAddress, controlPort);
}

QString QStreamSessionsManager::GetActiveDeviceId() {
  base::CLockGuard lock(m_Mutex);
  // std::map keeps keys sorted, so this is the device whose id is smallest in byte order. It is an
  // empty QString when no device exists.
  return m_Devices.empty() ? QString() : Utf8(m_Devices.begin()->first);
}

bool QStreamSessionsManager::HasStartedClients() {
  base::CLockGuard lock(m_Mutex);
  for (const auto& device : m_Devices)
    for (const auto& client : device.second.clients)
      if (client.second.started) return true;
  return false;
}

void QStreamSessionsManager::ResetFramesReceived(QString id) {
  base::CLockGuard lock(m_Mutex);
  const auto it = m_Devices.find(id.toUtf8().toStdString());
  if (it != m_Devices.end()) it->second.framesReceived = false;
}

void QStreamSessionsManager::SetForcedFullHD(bool forced) { m_ForcedFullHD = forced; }

// Stored for sessions created later by AddDevice, and applied to the existing ones now.
void QStreamSessionsManager::SetLatency(int ms) {
  base::CLockGuard lock(m_Mutex);
  m_LatencyMs = ms;
  for (auto& device : m_Devices) device.second.session->SetLatency(ms);
}

// Atomic because DeviceStreamStop reads it from listener threads without other synchronisation.
void QStreamSessionsManager::SetStreamStopDelay(int ms) { m_StreamStopDelayMs = ms; }

void QStreamSessionsManager::ResetDebugInfo() {
  base::CLockGuard lock(m_Mutex);
  m_VirtualCamera.ResetDropCounts();
  for (auto& device : m_Devices) device.second.session->ResetDebugInfo();
}

void QStreamSessionsManager::ExtensionNeedsUserApproval() { emit extensionNeedsUserApproval(); }

void QStreamSessionsManager::ExtensionInstalled(bool needReboot) { emit extensionInstalled(needReboot); }

void QStreamSessionsManager::ExtensionInstallationFailed(long code) {
  // The numeric code is sent on as decimal text.
  emit extensionInstallationFailed(QStringLiteral("%1").arg(code));
}

int32_t QStreamSessionsManager::SupportedResolution(const std::vector<VideoResolutionType>& supported,
                                                    int requested) {
  int32_t best = VideoResolutionTypeNone;
  // Out-of-range requests give VideoResolutionTypeNone, which ChangeResolution_locked never
  // chooses over a real request.
  if (requested <= int(VideoResolutionTypeNone) || requested >= int(VideoResolutionType_count)) return best;
  // The order of supported does not matter. With supported values 3 and 1 and a request of 2, 3 is
  // skipped for being above the request and 1 is kept.
  for (VideoResolutionType r : supported)
    if (int32_t(r) <= requested && int32_t(r) > best) best = int32_t(r);
  return best;
}

void QStreamSessionsManager::DeviceStreamStart(const std::string& uuid, int resolution, long client) {
  base::CLockGuard lock(m_Mutex);
  const auto it = m_Devices.find(uuid);
  if (it == m_Devices.end()) {
    Log(QStringLiteral("%1: invalid zuno id %2").arg(QStringLiteral("DeviceStreamStart"), Utf8(uuid)), kError);
    return;
  }
  SDeviceInfo& device = it->second;
  // operator[] creates the client record, not yet started, on its first request.
  SClientInfo& info = device.clients[client];
  if (info.started) {
    Log(QStringLiteral("%1: Error this client has been already started ").arg(QStringLiteral("DeviceStreamStart")),
        kInfo);
    return;
  }
  info.started = true;
  info.resolution = SupportedResolution(device.supported, resolution);
  Log(QStringLiteral("%1: %2 request %3 ")
          .arg(QStringLiteral("DeviceStreamStart"), Utf8(uuid), ResolutionName(resolution)),
      kDebug);
  // Cancels a stop armed by the last client leaving. The flag is cleared under the mutex, so an
  // expiry already queued before the stop request still sees it cleared and keeps the stream.
  if (device.stopPending) {
    device.stopPending = false;
    QMetaObject::invokeMethod(device.stopTimer.get(), "stop");
  }
  ChangeResolution_locked(uuid, device);
  // Another started client means the stream already runs. Otherwise StartStream is called, also
  // when a pending stop was just cancelled.
  for (const auto& other : device.clients)
    if (other.first != client && other.second.started) return;
  device.session->StartStream();
}

void QStreamSessionsManager::DeviceStreamStop(const std::string& uuid, long client) {
  base::CLockGuard lock(m_Mutex);
  const auto it = m_Devices.find(uuid);
  if (it == m_Devices.end()) {
    Log(QStringLiteral("%1: No such camera %2 !!!!").arg(QStringLiteral("DeviceStreamStop"), Utf8(uuid)), kError);
    return;
  }
  SDeviceInfo& device = it->second;
  // A client that never started is ignored without a log.
  if (device.clients.erase(client) == 0) return;
  Log(QStringLiteral("%1: %2 client_count=%3")
          .arg(QStringLiteral("DeviceStreamStop"), Utf8(uuid))
          .arg(device.clients.size()),
      kDebug);
  // The remaining clients may want less, so the resolution is recomputed; it can drop as well as
  // rise.
  if (!device.clients.empty()) {
    ChangeResolution_locked(uuid, device);
    return;
  }
  // Set under the mutex before the timer start is queued, so a start arriving in between clears it
  // and the expiry does nothing.
  device.stopPending = true;
  // The atomic is loaded here because Q_ARG needs a plain int value.
  QMetaObject::invokeMethod(device.stopTimer.get(), "start", Q_ARG(int, m_StreamStopDelayMs.load()));
}

// Takes the largest resolution among started clients. For example, if two clients hold different
// sizes and the larger one leaves, the stream changes down to the other. It returns false when no
// client asked for a supported size or the size is unchanged.
bool QStreamSessionsManager::ChangeResolution_locked(const std::string& uuid, SDeviceInfo& device) {
  int32_t wanted = VideoResolutionTypeNone;
  for (const auto& client : device.clients)
    if (client.second.started && client.second.resolution > wanted) wanted = client.second.resolution;
  if (wanted == VideoResolutionTypeNone || wanted == device.currentResolution) return false;
  device.session->ChangeVideoFormat(VideoResolutionType(wanted));
  Log(QStringLiteral("%1: %2 set %3").arg(QStringLiteral("ChangeResolution_locked"), Utf8(uuid), ResolutionName(wanted)),
      kDebug);
  // Remembered, so a repeated request for the same size does not call ChangeVideoFormat again.
  device.currentResolution = wanted;
  return true;
}

void QStreamSessionsManager::ShutdownTimerStop(QString id) {
  base::CLockGuard lock(m_Mutex);
  const auto it = m_Devices.find(id.toUtf8().toStdString());
  if (it == m_Devices.end()) {
    Log(QStringLiteral("%1: invalid zuno id %2").arg(QStringLiteral("ShutdownTimerStop"), id), kError);
    return;
  }
  SDeviceInfo& device = it->second;
  // A client that started since (its request to stop the timer may still be
  // queued behind this expiry) keeps the stream.
  if (!device.stopPending) return;
  device.stopPending = false;
  Log(QStringLiteral("%1: %2 Stop Stream Timer Event").arg(QStringLiteral("ShutdownTimerStop"), id), kDebug);
  // Cleared so the placeholder animation shows again when a client next starts the stream.
  device.framesReceived = false;
  device.session->StopStream();
}

void QStreamSessionsManager::OnVideoFrame(const std::string& deviceId, CVPixelBufferRef picture, int64_t mediaTime,
                                          int64_t hostTimeNs, int* drops) {
  // TryLock keeps decoder threads from ever blocking on the manager mutex. If it is busy, this
  // frame leaves the flag unset and a later frame sets it.
  if (m_Mutex.TryLock()) {
    const auto it = m_Devices.find(deviceId);
    if (it != m_Devices.end()) it->second.framesReceived = true;
    m_Mutex.Unlock();
  }
  // The frame is pushed whether or not the flag could be updated.
  m_VirtualCamera.PushVideoFrame(deviceId, picture, mediaTime, hostTimeNs, drops, false);
}

void QStreamSessionsManager::OnAudioFrame(const std::string& deviceId, int64_t samplePosition, int64_t hostTime,
                                          uint64_t frameCount, const float* samples, uint64_t byteCount) {
  m_VirtualCamera.PushAudio(deviceId, samplePosition, hostTime, frameCount, samples, byteCount);
}

void QStreamSessionsManager::timerEvent(QTimerEvent* event) {
  // Only the statistics timer is handled; the stop timers are QTimer objects with their own
  // timeout connections.
  if (event->timerId() == m_StatisticsTimer) UpdateStatistics();
}

void QStreamSessionsManager::UpdateStatistics() {
  base::CLockGuard lock(m_Mutex);
  for (auto& device : m_Devices) {
    QStreamSession& session = *device.second.session;
    const double bitrate = session.GetVideoBitrate();
    const QString codec = session.IsHevc() ? QStringLiteral("HEVC") : QStringLiteral("H.264");
    const QString resolution = session.GetResolutionText();
    // Sessions reporting an error are skipped. The id sent is the device key, not the display
    // name.
    if (!session.HasError()) emit sessionUserStats(Utf8(device.first), bitrate, codec, resolution);
  }
}
