#pragma once
// H.265 (HEVC) decoder: one thread that takes VPS, SPS and PPS from the key frames,
// keeps a decompression session for them and decodes each access unit where it
// lies after rewriting its start codes into lengths (in place when all have 4
// bytes). A non-key frame older than the last picture output is dropped.
#include <atomic>
#include <thread>

#include "decoder/FrameQueues.h"
#include "decoder/VideoDecoder.h"
#include "platform/videotoolbox/VideoToolbox.h"

class CVideoDecompression;

class CVideoDecoderH265IOS : public IVideoDecoder {
 public:
  // Starts the decoder thread (std::system_error when it cannot). Takes the H.264
  // decoder's arguments; the time stamps alone need no rate denominator.
  CVideoDecoderH265IOS(IVideoDecoderObserver* observer, int timeScale, int rateDenominator);
  // Stops and joins the thread; frames still queued are dropped. Never call it
  // on the decoder thread or inside an observer call.
  ~CVideoDecoderH265IOS() override;

  void Decode(const std::shared_ptr<CEncodedFrame>& frame) override;

 private:
  void ThreadProc();
  bool ParameterSetStep(CVideoDecompression& decompression, const uint8_t* data, size_t size);
  static void OutputCallback(void* decoder, void* frameRefCon, OSStatus status, VTDecodeInfoFlags infoFlags,
                             CVImageBufferRef imageBuffer, CMTime presentationTime, CMTime presentationDuration);

  const int m_TimeScale;  // ticks per second of the frames' time stamps
  CVideoFrameQueue m_Queue;
  std::atomic<int32_t> m_Decoding{0};  // handed to the session, not yet output
  std::thread m_Thread;
};
