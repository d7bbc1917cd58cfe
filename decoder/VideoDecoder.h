#pragma once
// The video decoder interface between a stream session and its H.264 or H.265
// decoder, the decoded picture, and the observer that receives the pictures.
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/media/CoreVideo.h"
#include "transport/DecodedFrame.h"
#include "transport/EncodedFrame.h"

// Frames still inside a decoder when a picture is handed on: queued, then
// handed to the session and not yet output.
struct SVideoDecoderBacklog {
  int64_t queued;
  int64_t decoding;
};

// One decoded picture; holds its pixel buffer.
class CDecodedVideoFrameIOS : public IDecodedVideoFrame {
 public:
  CDecodedVideoFrameIOS(uint64_t timestamp, CVPixelBufferRef pixelBuffer);
  ~CDecodedVideoFrameIOS() override;
  CDecodedVideoFrameIOS(const CDecodedVideoFrameIOS&) = delete;
  CDecodedVideoFrameIOS& operator=(const CDecodedVideoFrameIOS&) = delete;

  CVPixelBufferRef GetPixelBuffer() const { return m_PixelBuffer; }

 private:
  CVPixelBufferRef m_PixelBuffer;
};

class IVideoDecoderObserver {
 public:
  virtual ~IVideoDecoderObserver() = default;
  // A decompression session was made for new parameter sets (decoder thread).
  virtual void videoDecoderOnStarted(int width, int height, int latency, int reserved) = 0;
  // One picture (output thread).
  virtual void videoDecoderDidDecodeVideoFrame(std::shared_ptr<IDecodedVideoFrame> frame,
                                               SVideoDecoderBacklog* backlog) = 0;
  // A frame discarded without decoding (decoder thread).
  virtual void videoDecoderDidDropVideoFrame(uint64_t timestamp) = 0;
  virtual void videoDecoderFailed() = 0;
};

class IVideoDecoder {
 public:
  explicit IVideoDecoder(IVideoDecoderObserver* observer) : m_Observer(observer) {}
  virtual ~IVideoDecoder() = default;
  IVideoDecoder(const IVideoDecoder&) = delete;
  IVideoDecoder& operator=(const IVideoDecoder&) = delete;

  // Queues the frame for the decoder thread; never waits.
  virtual void Decode(const std::shared_ptr<CEncodedFrame>& frame) = 0;

 protected:
  IVideoDecoderObserver* const m_Observer;
  // Time stamp of the last picture output (H.265 only). Written by the output
  // callback, read by the decoder thread: a stale value only changes which
  // frames the drop rule catches.
  std::atomic<uint64_t> m_LastOutputTimestamp{0};
};

class VideoDecoderH264 : public IVideoDecoder {
 public:
  VideoDecoderH264(IVideoDecoderObserver* observer, int timeScale, int rateDenominator)
      : IVideoDecoder(observer), m_TimeScale(timeScale), m_RateDenominator(rateDenominator) {}

 protected:
  const int m_TimeScale;  // ticks per second of the frames' time stamps
  const int m_RateDenominator;
};
