#pragma once
// A camera's streams: the source stream camera users open and the sink stream
// the application fills. Each publishes its direction, one 'y420' format per
// frame size of its device, 29.97 frames per second and a clock, and owns the
// queue the host hands to the stream's client.
#include <atomic>
#include <mutex>
#include <vector>

#include "Utils/videoresolution.h"
#include "ZunoVirtualCam/Object.h"
#include "base/Mutex.h"

class CStream : public CObject {
 public:
  static constexpr int32_t kQueueCapacity = 31;

  CStream(VideoResolutionType resolution, const std::vector<VideoResolutionType>& resolutions, bool source,
          bool createNow, CObject* owner);
  ~CStream() override;

  OSStatus CreateObject() override;
  OSStatus RegisterObject(bool publish) override;
  virtual bool isSource() const = 0;

  void StartStream();
  void StopStream();
  bool StreamStarted() const { return m_Started; }
  VideoResolutionType GetResolution();
  // Stores the host's callback; with one, hands out the queue (+1), with none, no queue.
  OSStatus CopyBufferQueue(CMIODeviceStreamQueueAlteredProc callback, void* reference, CMSimpleQueueRef* queue);

 protected:
  CMSimpleQueueRef Queue() const { return m_Queue; }
  // Tells the host's client that the queue changed.
  void QueueAltered(const void* buffer);

 private:
  CFTypeRef m_Clock = nullptr;
  std::atomic<bool> m_Started{false};
  CMSimpleQueueRef m_Queue = nullptr;
  base::CMutex m_CallbackLock;
  CMIODeviceStreamQueueAlteredProc m_Callback GUARDED_BY(m_CallbackLock) = nullptr;
  void* m_Reference GUARDED_BY(m_CallbackLock) = nullptr;
};

class CSourceStream : public CStream {
 public:
  CSourceStream(VideoResolutionType resolution, const std::vector<VideoResolutionType>& resolutions, bool createNow,
                CObject* owner)
      : CStream(resolution, resolutions, true, createNow, owner) {}
  bool isSource() const override { return true; }
  // Takes over the buffer's reference; a full queue's refusal releases it.
  void SendSampleBuf(CMSampleBufferRef buffer);
};

class CSinkStream : public CStream {
 public:
  CSinkStream(VideoResolutionType resolution, const std::vector<VideoResolutionType>& resolutions, bool createNow,
              CObject* owner)
      : CStream(resolution, resolutions, false, createNow, owner) {}
  bool isSource() const override { return false; }
  // The buffer taken out (the caller's), or null.
  CMSampleBufferRef ConsumeSampleBuf();
  bool HasBuffers() const { return Queue() && CMSimpleQueueGetCount(Queue()) > 0; }
};
