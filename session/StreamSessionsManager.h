#pragma once
// The broker between the application object, the stream sessions (one per
// source) and the virtual devices: it counts each device's camera and microphone
// users, starts the source's stream with the first one, follows the largest
// resolution asked for, stops the stream once the last user has been gone for the
// stop delay, feeds the placeholder animation until real pictures arrive and
// reports each source's statistics every 4 s.
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Utils/videoresolution.h"
#include "base/MonotonicClock.h"
#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "session/StreamSession.h"
#include "vdevice/MacosVirtualCamera.h"

class QStreamSessionsManager : public QObject,
                               public CMacosVirtualCamera::IObserver,
                               public QStreamSession::IFrameObserver {
  Q_OBJECT

 public:
  // Throws std::runtime_error: the facade's construction failures, or a
  // placeholder animation that cannot be read.
  explicit QStreamSessionsManager(QObject* parent = nullptr);
  ~QStreamSessionsManager() override;
  QStreamSessionsManager(const QStreamSessionsManager&) = delete;
  QStreamSessionsManager& operator=(const QStreamSessionsManager&) = delete;

  // Main thread.
  void AddDevice(QString id, QString displayName, QHostAddress cameraAddress, int controlPort,
                 QHostAddress localAddress, int sourceType, QString os, QString password, bool disconnectAll,
                 bool hevc, int sourceKind);
  void RemoveDevice(QString id);
  void AuthorizeDevice(QString id, QString password);
  // The device's source now listens there, as its record says.
  void MoveDevice(QString id, QHostAddress cameraAddress, int controlPort);
  QString GetActiveDeviceId();
  bool HasStartedClients();
  // The placeholder animation resumes for the device until its next real picture.
  void ResetFramesReceived(QString id);
  // Only devices added later offer 1080p alone.
  void SetForcedFullHD(bool forced);
  void SetLatency(int ms);
  void SetStreamStopDelay(int ms);
  // The stop timer's expiry: stops the stream unless a client started since the
  // last one left.
  void ShutdownTimerStop(QString id);

  // CMacosVirtualCamera::IObserver: listener threads and the main thread.
  void ExtensionNeedsUserApproval() override;
  void ExtensionInstalled(bool needReboot) override;
  void ExtensionInstallationFailed(long code) override;
  void DeviceStreamStart(const std::string& uuid, int resolution, long client) override;
  void DeviceStreamStop(const std::string& uuid, long client) override;

  // QStreamSession::IFrameObserver: decoder threads; never waits on the manager mutex.
  void OnVideoFrame(const std::string& deviceId, CVPixelBufferRef picture, int64_t mediaTime, int64_t hostTimeNs,
                    int* drops) override;
  void OnAudioFrame(const std::string& deviceId, int64_t samplePosition, int64_t hostTime, uint64_t frameCount,
                    const float* samples, uint64_t byteCount) override;

 signals:
  void extensionInstalled(bool needReboot);
  void extensionInstallationFailed(QString code);
  void extensionNeedsUserApproval();
  void sessionConnected(QString name);
  void sessionDisconnected(QString name);
  void sessionReconnecting(QString name);
  void sessionError(QString name, QString err);
  void sessionAuthorized(QString id, int err_code, QString err_msg, QString pwd);
  void sessionSyncStats(QString name, QString dbg);
  void sessionAudioStats(QString name, QString dbg);
  void sessionVideoStats(QString name, QString dbg);
  void sessionUserStats(QString id, double bitrate, QString codec, QString resolution);
  void sessionShouldDisconnect(QString id);
  void sessionVideoStarted(QString fw_version, QString serial_number, qlonglong source_type, QString os);
  void sessionVideoStopped(QString fw_version, QString serial_number, qlonglong source_type, QString os,
                           qlonglong duration);

 public slots:
  void ResetDebugInfo();

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  // One per started client: 0 the camera user, 1 the microphone user.
  struct SClientInfo {
    bool started = false;
    int32_t resolution = VideoResolutionTypeNone;
  };
  struct SDeviceInfo {
    QHostAddress cameraAddress;
    quint16 controlPort = 0;
    QHostAddress localAddress;
    QString password;
    bool disconnectAll = false;
    bool hevc = false;
    uint64_t hostTimeNs = 0;
    std::vector<VideoResolutionType> supported;
    std::map<int64_t, SClientInfo> clients;
    std::shared_ptr<QStreamSession> session;
    int32_t currentResolution = VideoResolutionType480p;  // one of 1080p, 720p, 480p
    bool framesReceived = false;
    // Set when the last client left, cleared by every start and by the expiry:
    // the stop timer's own state may lag behind, its requests being queued.
    bool stopPending = false;
    std::shared_ptr<QTimer> stopTimer;
  };

  void Log(const QString& text, int level);
  // The resolution a client's request counts as: the largest supported one not
  // above it; 0 (never raises the stream) when there is none or out of range.
  static int32_t SupportedResolution(const std::vector<VideoResolutionType>& supported, int requested);
  bool ChangeResolution_locked(const std::string& uuid, SDeviceInfo& device) REQUIRES(m_Mutex);
  void UpdateStatistics();
  void AnimationThread();
  // Devices with users but no real picture yet: their sizes, and those of a size.
  bool WantsAnimation(const SDeviceInfo& device) const REQUIRES(m_Mutex);
  std::set<int32_t> AnimationSizes();
  std::vector<std::string> AnimationDevices(int32_t size);

  CMacosVirtualCamera m_VirtualCamera;
  CMonotonicClock m_Clock;
  std::atomic<int> m_StreamStopDelayMs{2000};
  base::CMutex m_Mutex;
  std::map<std::string, SDeviceInfo> m_Devices GUARDED_BY(m_Mutex);
  bool m_ForcedFullHD = false;  // main thread
  // Placeholder animation files by resolution; filled once before the thread starts.
  std::vector<QByteArray> m_Animations;
  std::atomic<bool> m_Run{true};
  std::thread m_AnimationThread;
  int m_StatisticsTimer = 0;  // main thread
  int m_LatencyMs = 0;        // main thread
};
