#pragma once
// What both video decoders share: the bounded frame queue, one decoder
// thread that takes its frames, the parameter-set step on key frames, decoding
// through a CVideoDecompression and the output callback. The codec supplies the
// steps that differ, called without virtual dispatch so that the thread never
// reads the codec's vtable while it is being destroyed:
//   void QueueOverflowed(size_t dropped);                        // caller's thread
//   bool ParameterSetStep(CVideoDecompression&, const uint8_t* data, size_t size);
//   bool PrepareToDecode(const CEncodedFrame&, uint8_t*& data, size_t& size);  // false drops the frame
//   void DecodeFailed(CVideoDecompression&, CVideoDecompression::EStage, OSStatus);
//   void Output(CVideoDecompression::EOutput, OSStatus, VTDecodeInfoFlags, CMTime);  // output thread
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "decoder/ConsoleLine.h"
#include "decoder/FrameQueues.h"
#include "decoder/VideoDecompression.h"

template <class Codec>
class CVideoDecoderThread {
 public:
  // Starts the thread (std::system_error when it cannot). The codec's members
  // that its steps use must be constructed before this.
  CVideoDecoderThread(Codec& codec, IVideoDecoderObserver* observer, int timeScale, const char* threadName)
      : m_Codec(codec), m_Observer(observer), m_TimeScale(timeScale), m_Thread([this, threadName] {
          NameDecoderThread(threadName);
          Run();
        }) {}
  // Stops and joins the thread; frames still queued are dropped.
  ~CVideoDecoderThread() {
    m_Queue.Stop();
    m_Thread.join();
  }
  CVideoDecoderThread(const CVideoDecoderThread&) = delete;
  CVideoDecoderThread& operator=(const CVideoDecoderThread&) = delete;

  void Push(const std::shared_ptr<CEncodedFrame>& frame) {
    const size_t dropped = m_Queue.Push(frame);
    if (dropped > 0) m_Codec.QueueOverflowed(dropped);
  }

 private:
  void Run() {
    CVideoDecompression decompression(&OutputCallback, this, m_Observer);
    while (const std::shared_ptr<CEncodedFrame> frame = m_Queue.Take()) {
      uint8_t* data = MutablePayload(*frame);
      size_t size = frame->GetSize();
      if (frame->IsKeyFrame() && !m_Codec.ParameterSetStep(decompression, data, size)) continue;
      if (!decompression.Ready()) continue;
      if (!m_Codec.PrepareToDecode(*frame, data, size)) continue;
      CVideoDecompression::EStage stage;
      const OSStatus status =
          decompression.Decode(data, size, CMTimeMake(static_cast<int64_t>(frame->GetTimestamp()), m_TimeScale),
                               FrameRefCon(*frame), m_Decoding, stage);
      if (status == 0) continue;
      m_Codec.DecodeFailed(decompression, stage, status);
      if (stage == CVideoDecompression::EStage::Decode &&
          (status == kVTVideoDecoderMalfunctionErr || status == kVTInvalidSessionErr))
        decompression.Recreate();
    }
    decompression.Close();
  }

  static void OutputCallback(void* thread, void* frameRefCon, OSStatus status, VTDecodeInfoFlags infoFlags,
                             CVImageBufferRef imageBuffer, CMTime presentationTime, CMTime) {
    auto* self = static_cast<CVideoDecoderThread*>(thread);
    self->m_Codec.Output(CVideoDecompression::Deliver(self->m_Observer, self->m_Queue, self->m_Decoding, frameRefCon,
                                                      status, imageBuffer, presentationTime),
                         status, infoFlags, presentationTime);
  }

  Codec& m_Codec;
  IVideoDecoderObserver* const m_Observer;
  const int m_TimeScale;  // ticks per second of the frames' time stamps
  CVideoFrameQueue m_Queue;
  std::atomic<int32_t> m_Decoding{0};  // handed to the session, not yet output
  std::thread m_Thread;
};
