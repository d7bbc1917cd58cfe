#pragma once
// One virtual camera. In the application it drains its sink stream on the main
// run loop and hands each frame to its observer; in a camera user it keeps the
// frames relayed to it and paces them into its source stream at 29.97 frames
// per second. It publishes the active resolution ('mcaf') and the drop count ('drps').
//
// Threads: the host's threads call the object and stream operations; the ticks
// run on the main run loop and hold the device only for the tick; the assistant
// queue calls EnqueueFrame, SetResolution, SetDrops and ResetDrops. Nothing here
// waits for a tick.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZunoVirtualCam/FramePick.h"
#include "ZunoVirtualCam/ResolutionRequests.h"
#include "ZunoVirtualCam/Stream.h"
#include "base/Mutex.h"
#include "platform/cmiohost/RunLoop.h"
#include "platform/iosurface/IOSurface.h"

class CDevice : public CObject, public std::enable_shared_from_this<CDevice> {
 public:
  class IObserver {
   public:
    // The buffer is borrowed for the call.
    virtual void SendFrame(const std::string& device, CMSampleBufferRef buffer) = 0;
    virtual void NotifyDrops(const std::string& device, uint32_t drops) = 0;
    virtual void ResetDrops(const std::string& device) = 0;

   protected:
    ~IObserver() = default;
  };

  static constexpr CMItemCount kFrameQueueCapacity = 31;

  CDevice(CMIOHardwarePlugInRef plugInRef, IObserver* observer, bool createNow);
  // Stops both timers.
  ~CDevice() override;

  void SetDeviceID(const std::string& uuid);
  const std::string& GetDeviceID() const { return m_Uuid; }
  // Set by the creator before CreateObject.
  void SetResolutions(VideoResolutionType active, const std::vector<VideoResolutionType>& resolutions);

  OSStatus SetPropertyData(const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                           const void* qualifierData, UInt32 dataSize, const void* data) override;
  OSStatus CreateObject() override;
  OSStatus RegisterObject(bool publish) override;
  OSStatus RegisterStreams(bool publish);
  std::shared_ptr<CSourceStream> AddSourceStream();
  std::shared_ptr<CSinkStream> AddSinkStream();
  bool AddStream(const std::shared_ptr<CStream>& stream);
  OSStatus StartStream(CMIOStreamID id);
  OSStatus StopStream(CMIOStreamID id);
  // Stops every started stream.
  void StopStreams();

  std::vector<VideoResolutionType> GetResolutions();
  VideoResolutionType GetResolution();
  VideoResolutionType GetActiveResolution();
  void SetResolution(VideoResolutionType resolution, int64_t port);
  void NotifyFormatChanged();

  void EnqueueFrame(IOSurfaceRef surface, int64_t time);
  // The frame for a source tick (retained), or none.
  CMSampleBufferRef GetNextFrame();
  void SetDrops(uint32_t count);
  uint32_t ResetDrops();

 private:
  void StartSinkThread() REQUIRES(m_StreamLock);
  void StopSinkThread() REQUIRES(m_StreamLock);
  void StartSourceThread() REQUIRES(m_StreamLock);
  void StopSourceThread() REQUIRES(m_StreamLock);
  CFRunLoopTimerRef StartTimer(double interval, CFRunLoopTimerCallBack tick);
  static void StopTimer(CFRunLoopTimerRef& timer);
  static void SinkThread(CFRunLoopTimerRef timer, void* context);
  static void SourceThread(CFRunLoopTimerRef timer, void* context);
  std::shared_ptr<CStream> Stream(CMIOStreamID id);
  void UpdateStreamLists() REQUIRES(m_StreamLock);
  void SetRunning(bool running);

  IObserver* const m_Observer;
  std::string m_Uuid;
  CMBufferQueueRef m_FrameQueue = nullptr;

  base::CRecursiveMutex m_StreamLock;
  std::map<CMIOStreamID, std::shared_ptr<CStream>> m_Streams GUARDED_BY(m_StreamLock);
  CMIOStreamID m_SinkStreamID GUARDED_BY(m_StreamLock) = 0;
  CMIOStreamID m_SourceStreamID GUARDED_BY(m_StreamLock) = 0;
  CFRunLoopTimerRef m_SinkTimer GUARDED_BY(m_StreamLock) = nullptr;
  CFRunLoopTimerRef m_SourceTimer GUARDED_BY(m_StreamLock) = nullptr;

  // Resolutions, requests and the last shown time.
  base::CMutex m_StateLock;
  VideoResolutionType m_Active GUARDED_BY(m_StateLock) = VideoResolutionType480p;
  std::vector<VideoResolutionType> m_Resolutions GUARDED_BY(m_StateLock);
  CResolutionRequests m_Requests GUARDED_BY(m_StateLock);
  int64_t m_LastShown GUARDED_BY(m_StateLock) = 0;

  std::atomic<uint64_t> m_Sequence{0};
  std::atomic<uint32_t> m_Drops{0};
};
