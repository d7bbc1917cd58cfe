#pragma once
// H.264 decoder: one thread that takes the parameter sets from the key frames,
// keeps a decompression session for them and decodes each access unit where it
// lies, after rewriting its start codes into lengths in place.
#include <atomic>
#include <thread>

#include "decoder/FrameQueues.h"
#include "decoder/VideoDecoder.h"
#include "platform/videotoolbox/VideoToolbox.h"

class CVideoDecompression;

class CVideoDecoderH264IOS : public VideoDecoderH264 {
 public:
  // Starts the decoder thread (std::system_error when it cannot).
  CVideoDecoderH264IOS(IVideoDecoderObserver* observer, int timeScale, int rateDenominator);
  // Stops and joins the thread; frames still queued are dropped. Never call it
  // on the decoder thread or inside an observer call.
  ~CVideoDecoderH264IOS() override;

  void Decode(const std::shared_ptr<CEncodedFrame>& frame) override;

 private:
  void ThreadProc();
  bool ParameterSetStep(CVideoDecompression& decompression, const uint8_t* data, size_t size);
  static void OutputCallback(void* decoder, void* frameRefCon, OSStatus status, VTDecodeInfoFlags infoFlags,
                             CVImageBufferRef imageBuffer, CMTime presentationTime, CMTime presentationDuration);

  CVideoFrameQueue m_Queue;
  std::atomic<int32_t> m_Decoding{0};  // handed to the session, not yet output
  std::thread m_Thread;
};
