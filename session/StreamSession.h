#pragma once
// One connected video source seen from the application: its control client on the
// "Cameraman thread", and while the source streams its ZVTP receiver, clock-sync
// input and decoders, whose output leaves stamped on the host clock through the
// frame observer.
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Utils/videoresolution.h"
#include "base/MonotonicClock.h"
#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "cameraman/CameramanClient.h"
#include "decoder/AudioDecoder.h"
#include "decoder/VideoDecoder.h"
#include "platform/media/CoreVideo.h"
#include "session/BitRateCounter.h"
#include "session/DelayRecord.h"
#include "session/SessionClockMapping.h"
#include "transport/MediaReceiverObserver.h"
#include "transport/SynchroPacketsManager.h"
#include "transport/SynchroPacketsManagerObserver.h"
#include "transport/ZvtpMessages.h"

class CUDPReceiver;

class QStreamSession : public QObject,
                       public IMediaReceiverObserver,
                       public IVideoDecoderObserver,
                       public IAudioDecoderObserver,
                       public SynchroPacketsManagerObserver {
  Q_OBJECT

 public:
  // Where decoded pictures and audio go (the sessions manager); called on the
  // decoder threads with no session mutex held.
  class IFrameObserver {
   public:
    // `hostTimeNs` includes the latency; the observer reports the device's drop count.
    virtual void OnVideoFrame(const std::string& deviceId, CVPixelBufferRef picture, int64_t mediaTime,
                              int64_t hostTimeNs, int* drops) = 0;
    // `samplePosition` counts 48 kHz samples from the host-time origin, latency
    // included; `hostTime` is the first sample's host time in host-clock ticks.
    virtual void OnAudioFrame(const std::string& deviceId, int64_t samplePosition, int64_t hostTime,
                              uint64_t frameCount, const float* samples, uint64_t byteCount) = 0;

   protected:
    ~IFrameObserver() = default;  // the manager is never deleted through it
  };

  QStreamSession(QString id, QHostAddress cameraAddress, int controlPort, QHostAddress localAddress,
                 VideoResolutionType resolution, IFrameObserver* frameObserver, int64_t hostTimeOrigin,
                 int sourceKind, int sourceType, QString os, int latencyMs, QString password, bool disconnectAll,
                 bool hevc, QObject* parent);
  ~QStreamSession() override;
  QStreamSession(const QStreamSession&) = delete;
  QStreamSession& operator=(const QStreamSession&) = delete;

  // The manager calls these under its own mutex, possibly on a listener thread:
  // they are posted, in one queue, to the session's thread and never block.
  void StartStream();
  void StopStream();
  void ChangeVideoFormat(VideoResolutionType resolution);
  // Main thread.
  void SetLatency(int ms);
  void Authorize(QString password);
  // Where the source's record now says it listens: the control client's next
  // connection attempt goes there.
  void FollowSource(QHostAddress address, int port) { m_Client->FollowSource(std::move(address), port); }
  double GetVideoBitrate();
  QString GetResolutionText() const;
  bool IsHevc() const { return m_EncoderType.load() == 2; }
  // Set by a control error, cleared by a connection.
  bool HasError() const { return m_Error; }

  // One frame more (`frames` + 1 out) or one fewer (`outFrames` = frames - 1 out)
  // by linear interpolation across the block, `channels` floats a frame.
  static void StretchAudioSample(float* out, const float* in, size_t frames, size_t channels);
  static void DropAudioSample(float* out, size_t outFrames, const float* in, size_t channels);
  // The client id text of 16 UUID bytes.
  static QString ClientIdText(const uint8_t (&bytes)[16]);
  // Names used in the log lines.
  static QString ResolutionName(VideoResolutionType resolution);

  // IMediaReceiverObserver
  void mediaReceiverOnConnect(uint32_t codec, uint32_t videoRateNumerator, uint32_t videoRateDenominator,
                              uint32_t audioRateNumerator, uint32_t audioRateDenominator, uint8_t channels) override;
  void mediaReceiverOnVideoPacket(const std::shared_ptr<CEncodedFrame>& frame, uint32_t mediaSessionId) override;
  void mediaReceiverOnAudioPacket(const std::shared_ptr<CEncodedFrame>& frame, uint32_t mediaSessionId) override;
  void mediaReceiverOnDidFailWithError(const std::string& message, int32_t code) override;
  void mediaReceiverOnStatistics(SUDPReceiverStatistics& statistics) override;
  // IAudioDecoderObserver
  void audioDecoderOnStarted() override;
  void audioDecoderDidDecodeAudioFrame(const std::shared_ptr<CDecodedAudioFrame>& frame) override;
  void audioDecoderFailed(int code) override;
  // IVideoDecoderObserver
  void videoDecoderOnStarted(int width, int height, int latency, int reserved) override;
  void videoDecoderDidDecodeVideoFrame(std::shared_ptr<IDecodedVideoFrame> frame,
                                       SVideoDecoderBacklog* backlog) override;
  void videoDecoderDidDropVideoFrame(uint64_t timestamp) override;
  void videoDecoderFailed() override;
  // SynchroPacketsManagerObserver
  void onSynchroInputError(uint16_t inputId, int32_t error) override;
  void onSynchroInputDisconnected(uint16_t inputId) override;
  void onSynchroPacketReady(uint16_t inputId, uint64_t cameraTime, const uint64_t& requestTime,
                            const uint64_t& replyTime) override;

 signals:
  void cameramanConnect(QString pwd, uint video_width, uint video_height, int enc_type, uint video_bitrate_max_kbps,
                        uint video_bitrate_min_kbps, uint audio_bitrate_kbps, cameraman::SVideoFrameRate frame_rate,
                        bool);
  void cameramanChangeVideoFormat(uint video_width, uint video_height, int enc_type, uint video_bitrate_max_kbps,
                                  uint video_bitrate_min_kbps, uint audio_bitrate_kbps,
                                  cameraman::SVideoFrameRate frame_rate);
  void cameramanStartZvtpSession();
  void cameramanStopZvtpSession();
  void sessionConnected(QString name);
  void sessionDisconnected(QString name);
  void sessionReconnecting(QString name);
  void sessionError(QString name, QString err);
  void sessionAuthorized(QString id, int err_code, QString err_msg, QString pwd);
  void sessionShouldDisconnect(QString id);
  void sessionSyncStats(QString name, QString dbg);
  void sessionAudioStats(QString name, QString dbg);
  void sessionVideoStats(QString name, QString dbg);
  void sessionVideoStarted(QString fw_version, QString serial_number, qlonglong source_type, QString os);
  void sessionVideoStopped(QString fw_version, QString serial_number, qlonglong source_type, QString os,
                           qlonglong duration);

 public slots:
  void On_WebSessionStarted(int prot_ver, qulonglong start_timestamp, ushort sync_port, uint sync_session_id,
                            int streaming_interface, QString firmware_version, QString serial_number, int streaming,
                            int recording, int camera_type, int enc_type, qulonglong features,
                            ushort zvtp_pgm_port);
  void On_WebSessionStopped();
  void On_CameramanDisconnected(QString name);
  void On_CameramanError(QString name, QString err_descr);
  void On_CameramanReconnecting(QString name);
  void On_CameramanConnected();
  void On_CameramanAutorizeFinished(int err_code, QString err_msg, QString pwd);
  void ResetDebugInfo();
  void On_CameramanShouldDisconnect();
  void On_CameramanReached(QString address);

 private:
  struct SMediaFormat {
    uint32_t codec = zvtp::kCodecH264;
    uint32_t videoRateNumerator = 1;
    uint32_t videoRateDenominator = 1;
    uint32_t audioRateNumerator = 1;
    uint32_t audioRateDenominator = 1;
    uint8_t channels = 1;
  };
  struct SConnectParams {
    uint width, height, maxKbps, minKbps;
  };
  // What the decoded-picture callback keeps; reset from other threads too.
  struct SVideoOutput {
    uint32_t unitTicks = 0;
    uint32_t frameTicks = 0;
    int64_t expected = 0;
    uint64_t pictures = 0;
    int64_t gapTotal = 0;
    uint64_t overlapTotal = 0;
    SDelayRecord receiveDelay;
    SDelayRecord decodeDelay;
  };
  // What the decoded-audio callback keeps; reset from other threads too.
  struct SAudioOutput {
    uint32_t channels = 0;
    uint32_t unitTicks = 0;
    uint32_t sampleTicks = 0;
    uint32_t jumpThreshold = 0;
    int64_t expected = 0;
    uint64_t validFrames = 0;
    uint64_t gapTotal = 0;
    uint64_t overlapTotal = 0;
    int64_t position = 0;
    uint32_t stretchTolerance = 0;
    uint32_t shrinkTolerance = 0;
    uint64_t stretchCount = 0;
    uint64_t shrinkCount = 0;
    int64_t forwardJumps = 0;
    int64_t backwardJumps = 0;
    SDelayRecord receiveDelay;
    SDelayRecord decodeDelay;
    int32_t blockMin = 2147483647;
    int32_t blockMax = -2147483647 - 1;
    uint32_t blockCount = 0;
    int64_t blockSum = 0;
  };

  SConnectParams ConnectParams() const;
  void Log(const QString& operation, const QString& text, int level = 0) const;
  void DoStartStream();
  void DoChangeVideoFormat(VideoResolutionType resolution);
  // The media-format step; false when the format is refused.
  void ApplyMediaFormat(const SMediaFormat& format);
  void ReleaseDecoders();
  void SetExpectedTimes(int64_t value);
  void EmitVideoStopped();

  // Identity and requests (main thread).
  VideoResolutionType m_Resolution;
  // Where the control connection last reached the source (a source back on
  // another address streams there); the next media session goes there.
  QHostAddress m_CameraAddress;
  const QHostAddress m_LocalAddress;
  const QString m_Id;
  const std::string m_IdUtf8;
  const bool m_DisconnectAll;
  bool m_Error = false;

  CMonotonicClock m_Clock;
  const int64_t m_HostTimeOrigin;
  std::atomic<uint32_t> m_MediaSessionId{0xFFFFFFFF};
  // The format arrives on the receive thread and is re-applied on the notifier thread.
  base::CMutex m_FormatMutex;
  SMediaFormat m_Format GUARDED_BY(m_FormatMutex);

  CSessionClockMapping m_ClockMapping;

  base::CMutex m_VideoMutex;
  std::atomic<int> m_EncoderType;
  CBitRateCounter m_VideoBytes GUARDED_BY(m_VideoMutex);
  int64_t m_SmoothedBitRate = 0;  // main thread
  base::CMutex m_VideoOutputMutex;
  SVideoOutput m_VideoOutput GUARDED_BY(m_VideoOutputMutex);

  std::atomic<bool> m_DecoderRestart{false};
  base::CMutex m_AudioMutex;
  base::CMutex m_AudioOutputMutex;
  SAudioOutput m_AudioOutput GUARDED_BY(m_AudioOutputMutex);
  std::vector<float> m_Scratch;  // the audio decoder's thread only

  std::shared_ptr<IAudioDecoder> m_AudioDecoder GUARDED_BY(m_AudioMutex);
  std::shared_ptr<IVideoDecoder> m_VideoDecoder GUARDED_BY(m_VideoMutex);
  CSynchroPacketsManager m_SyncManager;
  std::shared_ptr<CUDPReceiver> m_Receiver;  // main thread
  std::unique_ptr<cameraman::CCameramanClient> m_Client;
  QThread m_CameramanThread;
  IFrameObserver* const m_FrameObserver;

  int64_t m_VideoStartTime = 0;
  bool m_StreamRequested = false;
  QString m_FirmwareVersion;
  QString m_SerialNumber;
  const int m_SourceType;
  const QString m_Os;
  std::atomic<int> m_LatencyMs;
};
