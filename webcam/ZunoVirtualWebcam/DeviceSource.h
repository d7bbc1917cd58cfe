#pragma once
// One virtual camera: its device, its two streams, and the frame queue between
// them. A pull timer takes the application's frames out of the sink, a send timer
// picks the frame that fits each 1/29.97 s tick and sends it to camera users.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/media/CMBufferQueue.h"
#include "platform/cmioext/CMIOExtension.h"
#include "webcam/ZunoVirtualWebcam/SharedTypes.h"
#include "webcam/ZunoVirtualWebcam/StreamSources.h"

namespace zuno_webcam {

extern const CMIOExtensionProperty CMIOExtensionPropertyDevice_ActiveFormat;  // "4cc_mcaf_glob_0000"
extern const CMIOExtensionProperty CMIOExtensionPropertyDevice_Drops;         // "4cc_drps_glob_0000"

// The frame window: 1/29.97 s in whole nanoseconds.
constexpr int64_t kFrameWindowNs = 33366700;

class ZunoVirtualWebcamDeviceSource : public CMIOExtensionDeviceSource,
                                      public std::enable_shared_from_this<ZunoVirtualWebcamDeviceSource> {
 public:
  static std::shared_ptr<ZunoVirtualWebcamDeviceSource> init(const std::string& localizedName,
                                                             const std::string& legacyDeviceID,
                                                             const std::vector<VideoResolutionType>& formats);
  ~ZunoVirtualWebcamDeviceSource() override;

  const CMIOExtensionDeviceRef& device() const { return m_Device; }
  const std::shared_ptr<ZunoVirtualWebcamStreamSource>& streamSource() const { return _streamSource; }
  const std::shared_ptr<ZunoVirtualWebcamStreamSink>& streamSink() const { return _streamSink; }

  CMIOExtensionProperties availableProperties() override;
  CMIOExtensionDeviceProperties deviceProperties(const CMIOExtensionProperties& properties) override;
  void setDeviceProperties(const CMIOExtensionDeviceProperties& properties) override;

  // The frame to send now, or null; the caller owns it. The second form takes
  // "now" from the caller (host time in ns).
  cf::CRef<CMSampleBufferRef> getNextFrame();
  cf::CRef<CMSampleBufferRef> getNextFrameAt(int64_t nowNs);

  void startStreaming();
  void stopStreaming();
  void startStreamingSink(const CMIOExtensionClientRef& client);
  void stopStreamingSink();
  void notifyFormatChanged();
  void notifyDropCountChanged();

  // Pulls the client's pending frames into the queue (the pull tick's task).
  void pullFromSink(const CMIOExtensionClientRef& client);
  // The active format value: 7 while no camera user streams.
  uint32_t ActiveFormat() const;
  uint32_t Drops() const { return _drops.load(); }
  CMBufferQueueRef BufferQueue() const { return _bufferQueue.get(); }

 private:
  ZunoVirtualWebcamDeviceSource() = default;
  void pullTimerTick();
  void sendTimerTick();
  CMIOExtensionClientRef Client() const;

  CMIOExtensionDeviceRef m_Device;
  std::shared_ptr<ZunoVirtualWebcamStreamSource> _streamSource;
  std::shared_ptr<ZunoVirtualWebcamStreamSink> _streamSink;
  std::atomic<uint32_t> _streamingCounter{0};
  dispatch_source_t _timerSink;    // framework queue only
  dispatch_source_t _timerSource;  // framework queue only
  dispatch_queue_t _timerQueue;
  cf::CRef<CMBufferQueueRef> _bufferQueue;
  mutable base::CMutex m_ClientMutex;
  CMIOExtensionClientRef _client GUARDED_BY(m_ClientMutex);
  std::atomic<uint32_t> _drops{0};
  std::atomic<bool> sinkStarted{false};
  int64_t last_frame_timestamp = 0;  // timer queue only
};

}  // namespace zuno_webcam
