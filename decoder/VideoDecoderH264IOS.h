#pragma once
// H.264 decoder: one thread that takes the parameter sets from the key frames,
// keeps a decompression session for them and decodes each access unit where it
// lies, after rewriting its start codes into lengths in place.
#include "decoder/VideoDecoder.h"
#include "decoder/VideoDecoderThread.h"

class CVideoDecoderH264IOS : public VideoDecoderH264 {
 public:
  // Starts the decoder thread (std::system_error when it cannot).
  CVideoDecoderH264IOS(IVideoDecoderObserver* observer, int timeScale, int rateDenominator);
  // Stops and joins the thread; frames still queued are dropped. Never call it
  // on the decoder thread or inside an observer call.
  ~CVideoDecoderH264IOS() override;

  void Decode(const std::shared_ptr<CEncodedFrame>& frame) override;

 private:
  friend class CVideoDecoderThread<CVideoDecoderH264IOS>;
  static void QueueOverflowed(size_t dropped);
  static bool ParameterSetStep(CVideoDecompression& decompression, const uint8_t* data, size_t size);
  static bool PrepareToDecode(const CEncodedFrame& frame, uint8_t* data, size_t size);
  static void DecodeFailed(CVideoDecompression& decompression, CVideoDecompression::EStage stage, OSStatus status);
  static void Output(CVideoDecompression::EOutput output, OSStatus status, VTDecodeInfoFlags infoFlags,
                     CMTime presentationTime);

  CVideoDecoderThread<CVideoDecoderH264IOS> m_Thread;
};
