#pragma once
// The AAC decoder of a stream session: raw AAC packets in, interleaved 32-bit
// float PCM out, decoded on a thread of its own.
#include <memory>
#include <string>
#include <thread>

#include "decoder/FrameQueues.h"
#include "platform/audioconverter/AVAudioConverter.h"
#include "platform/media/CoreAudioTypes.h"
#include "transport/DecodedFrame.h"
#include "transport/EncodedFrame.h"
#include "transport/LogEntity.h"

class IAudioDecoderObserver {
 public:
  virtual ~IAudioDecoderObserver() = default;
  virtual void audioDecoderOnStarted() = 0;
  // One decoded packet (decoder thread).
  virtual void audioDecoderDidDecodeAudioFrame(const std::shared_ptr<CDecodedAudioFrame>& frame) = 0;
  virtual void audioDecoderFailed(int code) = 0;
};

class IAudioDecoder : public ILogEntity {
 public:
  IAudioDecoder(IAudioDecoderObserver* observer, const std::string& ownerName, const std::string& componentName)
      : ILogEntity(ownerName, componentName), m_Observer(observer) {}
  IAudioDecoder(const IAudioDecoder&) = delete;
  IAudioDecoder& operator=(const IAudioDecoder&) = delete;

  // Queues one raw AAC packet; never waits.
  virtual void Decode(const std::shared_ptr<CEncodedFrame>& frame) = 0;

 protected:
  AudioStreamBasicDescription m_InputDescription{};
  IAudioDecoderObserver* const m_Observer;
};

// Holds the input format: AAC of 1024 frames a packet at numerator / denominator Hz.
class AudioDecoderAAC2PCM : public IAudioDecoder {
 public:
  AudioDecoderAAC2PCM(IAudioDecoderObserver* observer, int rateNumerator, int rateDenominator, int channels,
                      const std::string& ownerName, const std::string& componentName);
  void Decode(const std::shared_ptr<CEncodedFrame>&) override {}
};

class AudioDecoderAAC2PCMIOS : public AudioDecoderAAC2PCM {
 public:
  static constexpr size_t kMaxPacketSize = 4 * 1024;  // 4 x frames per packet

  // Starts the decoder thread; `ownerName` is the session's name.
  AudioDecoderAAC2PCMIOS(IAudioDecoderObserver* observer, int rateNumerator, int rateDenominator, int channels,
                         const std::string& ownerName);
  // Stops and joins the thread; packets still queued are dropped.
  ~AudioDecoderAAC2PCMIOS() override;

  void Decode(const std::shared_ptr<CEncodedFrame>& frame) override;

 private:
  // The thread's conversion objects, made once.
  struct SConverter {
    std::shared_ptr<AVAudioConverter> converter;
    std::shared_ptr<AVAudioPCMBuffer> output;
    std::shared_ptr<AVAudioCompressedBuffer> input;
  };
  struct SResult {
    uint64_t timestamp = 0;
    uint64_t recvHostTime = 0;
  };

  void ThreadProc();
  bool MakeConverter(SConverter& c) const;
  void Convert(SConverter& c, const std::shared_ptr<CEncodedFrame>& frame);
  static AVAudioConverterInputBlock InputBlock(AVAudioCompressedBuffer* input, const CEncodedFrame& frame,
                                               SResult& result);

  CAudioFrameQueue m_Queue;
  std::thread m_Thread;
};
