#pragma once
// AAC to 32-bit float PCM in the shape of AVFoundation's audio converter, over
// libavcodec's AAC decoder. Objects are held by shared pointers; each "init..."
// factory gives null where the platform's initializer gives nil.
#include <functional>
#include <memory>
#include <vector>

#include "platform/media/CoreAudioTypes.h"

using AVAudioFrameCount = UInt32;
using AVAudioPacketCount = UInt32;
using AVAudioChannelCount = UInt32;

enum AVAudioCommonFormat : unsigned long {
  AVAudioOtherFormat = 0,
  AVAudioPCMFormatFloat32 = 1,
};

class AVAudioFormat {
 public:
  // Any stream with a rate and channels; PCM as described, else compressed.
  static std::shared_ptr<AVAudioFormat> initWithStreamDescription(const AudioStreamBasicDescription* asbd);
  // Only 32-bit float is offered.
  static std::shared_ptr<AVAudioFormat> initWithCommonFormat(AVAudioCommonFormat format, double sampleRate,
                                                             AVAudioChannelCount channels, bool interleaved);
  const AudioStreamBasicDescription* streamDescription() const { return &m_Description; }

 private:
  explicit AVAudioFormat(const AudioStreamBasicDescription& d) : m_Description(d) {}
  const AudioStreamBasicDescription m_Description;
};

// A buffer and the one audio buffer list over its bytes.
class AVAudioBuffer {
 public:
  virtual ~AVAudioBuffer() = default;
  const std::shared_ptr<AVAudioFormat>& format() const { return m_Format; }
  AudioBufferList* audioBufferList() { return &m_List; }

 protected:
  AVAudioBuffer(std::shared_ptr<AVAudioFormat> format, size_t bytes);
  std::vector<UInt8> m_Bytes;
  AudioBufferList m_List{};

 private:
  const std::shared_ptr<AVAudioFormat> m_Format;
};

// Interleaved PCM (one audio buffer).
class AVAudioPCMBuffer : public AVAudioBuffer {
 public:
  // Null for a format that is not interleaved 32-bit float, for capacity 0 and
  // above 64 MiB.
  static std::shared_ptr<AVAudioPCMBuffer> initWithPCMFormat(const std::shared_ptr<AVAudioFormat>& format,
                                                             AVAudioFrameCount frameCapacity);
  AVAudioFrameCount frameCapacity() const { return m_Capacity; }
  AVAudioFrameCount frameLength() const { return m_Length; }
  // Also sets the byte size of the audio buffer.
  void setFrameLength(AVAudioFrameCount length);

 private:
  AVAudioPCMBuffer(std::shared_ptr<AVAudioFormat> format, AVAudioFrameCount capacity);
  const AVAudioFrameCount m_Capacity;
  AVAudioFrameCount m_Length = 0;
};

// Compressed packets: the bytes, and one description per packet.
class AVAudioCompressedBuffer : public AVAudioBuffer {
 public:
  // Null for no packets, and above 64 MiB.
  static std::shared_ptr<AVAudioCompressedBuffer> initWithFormat(const std::shared_ptr<AVAudioFormat>& format,
                                                                 AVAudioPacketCount packetCapacity,
                                                                 size_t maximumPacketSize);
  AudioStreamPacketDescription* packetDescriptions() { return m_Packets.data(); }
  AVAudioPacketCount packetCapacity() const { return static_cast<AVAudioPacketCount>(m_Packets.size()); }
  AVAudioPacketCount packetCount() const { return m_PacketCount; }
  void setPacketCount(AVAudioPacketCount count) { m_PacketCount = count; }
  size_t byteCapacity() const { return m_Bytes.size(); }
  void* data() { return m_Bytes.data(); }

 private:
  AVAudioCompressedBuffer(std::shared_ptr<AVAudioFormat> format, AVAudioPacketCount capacity, size_t maxPacket);
  std::vector<AudioStreamPacketDescription> m_Packets;
  AVAudioPacketCount m_PacketCount = 0;
};

enum AVAudioConverterPrimeMethod : long {
  AVAudioConverterPrimeMethod_Pre = 0,
  AVAudioConverterPrimeMethod_Normal = 1,
  AVAudioConverterPrimeMethod_None = 2,
};

enum AVAudioConverterInputStatus : long {
  AVAudioConverterInputStatus_HaveData = 0,
  AVAudioConverterInputStatus_NoDataNow = 1,
  AVAudioConverterInputStatus_EndOfStream = 2,
};

enum AVAudioConverterOutputStatus : long {
  AVAudioConverterOutputStatus_HaveData = 0,
  AVAudioConverterOutputStatus_InputRanDry = 1,
  AVAudioConverterOutputStatus_EndOfStream = 2,
  AVAudioConverterOutputStatus_Error = 3,
};

// Asked for input by the converter; returns a buffer (with status HaveData) or null.
using AVAudioConverterInputBlock =
    std::function<AVAudioBuffer*(AVAudioPacketCount inNumberOfPackets, AVAudioConverterInputStatus* outStatus)>;

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class AVAudioConverter {
 public:
  // MPEG-4 AAC-LC (raw packets of 1024 frames, no magic cookie: the decoder is
  // configured from rate and channels alone) to interleaved float32 at the same
  // rate and channel count. Null for any other pair of formats.
  static std::shared_ptr<AVAudioConverter> initFromFormat(const std::shared_ptr<AVAudioFormat>& fromFormat,
                                                          const std::shared_ptr<AVAudioFormat>& toFormat);
  ~AVAudioConverter();
  AVAudioConverter(const AVAudioConverter&) = delete;
  AVAudioConverter& operator=(const AVAudioConverter&) = delete;

  // AAC has no priming to trim here: every packet gives its full 1024 frames
  // whatever the method.
  void setPrimeMethod(AVAudioConverterPrimeMethod method) { m_PrimeMethod = method; }
  AVAudioConverterPrimeMethod primeMethod() const { return m_PrimeMethod; }

  // Asks the block for one packet and decodes it into the output buffer.
  // HaveData only when frames were written (frameLength set); InputRanDry or
  // EndOfStream as the block says when it has none; Error for a packet that does
  // not decode, or decodes to more frames than fit or to another stream layout.
  // The error object of the platform's call is left out: nothing reads it.
  AVAudioConverterOutputStatus convertToBuffer(AVAudioPCMBuffer* outputBuffer,
                                               const AVAudioConverterInputBlock& inputBlock);

 private:
  AVAudioConverter(std::shared_ptr<AVAudioFormat> from, std::shared_ptr<AVAudioFormat> to);
  bool Interleave(const AVFrame& frame, AVAudioPCMBuffer& out) const;

  const std::shared_ptr<AVAudioFormat> m_From, m_To;
  AVAudioConverterPrimeMethod m_PrimeMethod = AVAudioConverterPrimeMethod_Normal;
  AVCodecContext* m_Context = nullptr;
  AVPacket* m_Packet = nullptr;
  AVFrame* m_Frame = nullptr;
};
