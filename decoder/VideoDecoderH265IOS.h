#pragma once
// H.265 (HEVC) decoder: one thread that takes VPS, SPS and PPS from the key frames,
// keeps a decompression session for them and decodes each access unit where it
// lies after rewriting its start codes into lengths (in place when all have 4
// bytes). A non-key frame older than the last picture output is dropped.
#include <vector>

#include "decoder/VideoDecoder.h"
#include "decoder/VideoDecoderThread.h"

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
  friend class CVideoDecoderThread<CVideoDecoderH265IOS>;
  static void QueueOverflowed(size_t dropped);
  static bool ParameterSetStep(CVideoDecompression& decompression, const uint8_t* data, size_t size);
  bool PrepareToDecode(const CEncodedFrame& frame, uint8_t*& data, size_t& size);
  static void DecodeFailed(CVideoDecompression& decompression, CVideoDecompression::EStage stage, OSStatus status);
  void Output(CVideoDecompression::EOutput output, OSStatus status, VTDecodeInfoFlags infoFlags,
              CMTime presentationTime);

  const int m_TimeScale;          // ticks per second of the frames' time stamps
  std::vector<uint8_t> m_Rebuilt;  // decoder thread: an access unit whose start codes needed a new buffer
  CVideoDecoderThread<CVideoDecoderH265IOS> m_Thread;  // last: stopped before the members above go
};
