/*
 * Implements a small set of AVAudioFormat, buffer and AVAudioConverter types over libavcodec,
 * decoding AAC-LC packets into interleaved Float32 PCM. The factories check their arguments and
 * return null rather than throwing. Each buffer owns a byte vector exposed through a one-buffer
 * AudioBufferList. initFromFormat opens a decoder primed with an AudioSpecificConfig built from
 * the input rate and channel count. convertToBuffer takes one compressed buffer from the input
 * block, sends each described packet to the decoder, and interleaves every frame it returns into
 * the output buffer. The converter reuses one codec context, packet and frame for its whole life.
 */
#include "platform/audioconverter/AVAudioConverter.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Buffers beyond this are refused (nil), not attempted.
constexpr uint64_t kMaxBufferBytes = uint64_t{1} << 26;

// Sampling frequency index of the AAC tables for a rate: its own for the
// standard rates, the nearest table for any other (as encoders choose it).
unsigned FrequencyIndex(double rate) {
  // Scanning stops at the first bound the rate reaches. 48000 is below 92017, 75132 and 55426 but
  // not below 46009, giving index 3; 44100 gives 4.
  static const double kLowerBounds[] = {92017, 75132, 55426, 46009, 37566, 27713, 23004, 18783, 13856, 11502, 9391};
  unsigned i = 0;
  while (i < sizeof kLowerBounds / sizeof kLowerBounds[0] && rate < kLowerBounds[i]) ++i;
  return i;  // 11 (8000 Hz) below the last bound
}

// channelConfiguration for a channel count, 0 when AAC has no standard layout.
unsigned ChannelConfiguration(UInt32 channels) {
  // Counts 1 to 6 map to themselves and 8 maps to 7. Any other count gives 0, which initFromFormat
  // refuses.
  if (channels >= 1 && channels <= 6) return channels;
  return channels == 8 ? 7 : 0;
}

// AudioSpecificConfig of AAC-LC: object type 2, frequency index, channel
// configuration, 1024-frame packets.
std::vector<uint8_t> AudioSpecificConfig(unsigned frequencyIndex, unsigned channelConfiguration) {
  // Packs 5 bits of object type, 4 of frequency index, 4 of channel configuration and 3 zero bits.
  // For 48 kHz stereo, 0x1000 | 0x180 | 0x10 = 0x1190, giving the bytes 0x11 and 0x90.
  const unsigned bits = (2u << 11) | (frequencyIndex << 7) | (channelConfiguration << 3);
  return {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
}

// Packed 32-bit float, interleaved linear PCM: the only layout that output formats and PCM buffers
// accept.
bool IsFloatInterleaved(const AudioStreamBasicDescription& d) {
  return d.mFormatID == kAudioFormatLinearPCM && (d.mFormatFlags & kAudioFormatFlagIsFloat) &&
         !(d.mFormatFlags & kAudioFormatFlagIsNonInterleaved) && d.mBitsPerChannel == 32;
}

}  // namespace

std::shared_ptr<AVAudioFormat> AVAudioFormat::initWithStreamDescription(const AudioStreamBasicDescription* asbd) {
  // Writing !(rate > 0) also rejects a NaN sample rate.
  if (!asbd || !(asbd->mSampleRate > 0) || asbd->mChannelsPerFrame == 0 || asbd->mFormatID == 0) return nullptr;
  return std::shared_ptr<AVAudioFormat>(new AVAudioFormat(*asbd));
}

std::shared_ptr<AVAudioFormat> AVAudioFormat::initWithCommonFormat(AVAudioCommonFormat format, double sampleRate,
                                                                   AVAudioChannelCount channels, bool interleaved) {
  if (format != AVAudioPCMFormatFloat32 || !(sampleRate > 0) || channels == 0) return nullptr;
  AudioStreamBasicDescription d{};
  d.mSampleRate = sampleRate;
  d.mFormatID = kAudioFormatLinearPCM;
  d.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | (interleaved ? 0 : kAudioFormatFlagIsNonInterleaved);
  // An interleaved frame is 4 bytes per channel, so 8 for stereo; a non-interleaved format counts
  // 4 bytes per channel buffer.
  d.mBytesPerFrame = d.mBytesPerPacket = interleaved ? 4 * channels : 4;
  d.mFramesPerPacket = 1;
  d.mChannelsPerFrame = channels;
  d.mBitsPerChannel = 32;
  return std::shared_ptr<AVAudioFormat>(new AVAudioFormat(d));
}

AVAudioBuffer::AVAudioBuffer(std::shared_ptr<AVAudioFormat> format, size_t bytes)
    : m_Bytes(bytes), m_Format(std::move(format)) {
  m_List.mNumberBuffers = 1;
  m_List.mBuffers[0].mData = m_Bytes.data();
}

AVAudioPCMBuffer::AVAudioPCMBuffer(std::shared_ptr<AVAudioFormat> format, AVAudioFrameCount capacity)
    : AVAudioBuffer(format, size_t{capacity} * format->streamDescription()->mBytesPerFrame), m_Capacity(capacity) {
  m_List.mBuffers[0].mNumberChannels = format->streamDescription()->mChannelsPerFrame;
}

std::shared_ptr<AVAudioPCMBuffer> AVAudioPCMBuffer::initWithPCMFormat(const std::shared_ptr<AVAudioFormat>& format,
                                                                      AVAudioFrameCount frameCapacity) {
  // Buffers larger than kMaxBufferBytes (64 MiB) are refused, and so is any format that is not
  // interleaved float.
  if (!format || !IsFloatInterleaved(*format->streamDescription()) || frameCapacity == 0 ||
      uint64_t{frameCapacity} * format->streamDescription()->mBytesPerFrame > kMaxBufferBytes)
    return nullptr;
  return std::shared_ptr<AVAudioPCMBuffer>(new AVAudioPCMBuffer(format, frameCapacity));
}

void AVAudioPCMBuffer::setFrameLength(AVAudioFrameCount length) {
  // Clamps the length to the capacity and keeps mDataByteSize in step with it.
  m_Length = length < m_Capacity ? length : m_Capacity;
  m_List.mBuffers[0].mDataByteSize = m_Length * format()->streamDescription()->mBytesPerFrame;
}

AVAudioCompressedBuffer::AVAudioCompressedBuffer(std::shared_ptr<AVAudioFormat> format, AVAudioPacketCount capacity,
                                                 size_t maxPacket)
    : AVAudioBuffer(std::move(format), capacity * maxPacket), m_Packets(capacity) {
  m_List.mBuffers[0].mNumberChannels = this->format()->streamDescription()->mChannelsPerFrame;
}

std::shared_ptr<AVAudioCompressedBuffer> AVAudioCompressedBuffer::initWithFormat(
    const std::shared_ptr<AVAudioFormat>& format, AVAudioPacketCount packetCapacity, size_t maximumPacketSize) {
  if (!format || packetCapacity == 0 || maximumPacketSize == 0 || maximumPacketSize > kMaxBufferBytes ||
      uint64_t{packetCapacity} * maximumPacketSize > kMaxBufferBytes)
    return nullptr;
  return std::shared_ptr<AVAudioCompressedBuffer>(new AVAudioCompressedBuffer(format, packetCapacity, maximumPacketSize));
}

AVAudioConverter::AVAudioConverter(std::shared_ptr<AVAudioFormat> from, std::shared_ptr<AVAudioFormat> to)
    : m_From(std::move(from)), m_To(std::move(to)) {}

// The libavcodec free calls accept null, so a converter whose setup failed partway can be
// destroyed.
AVAudioConverter::~AVAudioConverter() {
  avcodec_free_context(&m_Context);
  av_packet_free(&m_Packet);
  av_frame_free(&m_Frame);
}

std::shared_ptr<AVAudioConverter> AVAudioConverter::initFromFormat(const std::shared_ptr<AVAudioFormat>& fromFormat,
                                                                   const std::shared_ptr<AVAudioFormat>& toFormat) {
  if (!fromFormat || !toFormat) return nullptr;
  const AudioStreamBasicDescription &in = *fromFormat->streamDescription(), &out = *toFormat->streamDescription();
  const unsigned channelConfiguration = ChannelConfiguration(in.mChannelsPerFrame);
  // Only AAC to interleaved float with the same channel count and rate is accepted; nothing is
  // resampled or remixed.
  if (in.mFormatID != kAudioFormatMPEG4AAC || channelConfiguration == 0 || !IsFloatInterleaved(out) ||
      out.mChannelsPerFrame != in.mChannelsPerFrame || out.mSampleRate != in.mSampleRate)
    return nullptr;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (!codec) return nullptr;
  std::shared_ptr<AVAudioConverter> c(new AVAudioConverter(fromFormat, toFormat));
  c->m_Context = avcodec_alloc_context3(codec);
  c->m_Packet = av_packet_alloc();
  c->m_Frame = av_frame_alloc();
  // Returning null drops c, and its destructor frees whatever had already been allocated.
  if (!c->m_Context || !c->m_Packet || !c->m_Frame) return nullptr;
  const std::vector<uint8_t> config = AudioSpecificConfig(FrequencyIndex(in.mSampleRate), channelConfiguration);
  // av_mallocz zeroes the padding the decoder may read past the two config bytes.
  c->m_Context->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!c->m_Context->extradata) return nullptr;
  std::memcpy(c->m_Context->extradata, config.data(), config.size());
  c->m_Context->extradata_size = static_cast<int>(config.size());
  if (avcodec_open2(c->m_Context, codec, nullptr) < 0) return nullptr;
  return c;
}

// Appends after the buffer's current frameLength. It refuses a frame whose channel count differs
// or that would exceed the remaining capacity. Planar float is interleaved by sample index, packed
// float is copied as is, and any other sample format is refused.
bool AVAudioConverter::Interleave(const AVFrame& frame, AVAudioPCMBuffer& out) const {
  const UInt32 channels = m_To->streamDescription()->mChannelsPerFrame;
  const AVAudioFrameCount at = out.frameLength();
  if (frame.nb_samples < 0 || static_cast<UInt32>(frame.ch_layout.nb_channels) != channels ||
      static_cast<AVAudioFrameCount>(frame.nb_samples) > out.frameCapacity() - at)
    return false;
  // For example, stereo with 1024 frames already stored starts writing at float 2048.
  auto* dst = static_cast<float*>(out.audioBufferList()->mBuffers[0].mData) + size_t{at} * channels;
  const size_t frames = static_cast<size_t>(frame.nb_samples);
  if (frame.format == AV_SAMPLE_FMT_FLTP) {
    for (UInt32 c = 0; c < channels; ++c) {
      const auto* src = reinterpret_cast<const float*>(frame.extended_data[c]);
      for (size_t i = 0; i < frames; ++i) dst[i * channels + c] = src[i];
    }
  } else if (frame.format == AV_SAMPLE_FMT_FLT) {
    std::memcpy(dst, frame.extended_data[0], frames * channels * sizeof(float));
  } else {
    return false;
  }
  out.setFrameLength(at + static_cast<AVAudioFrameCount>(frames));
  return true;
}

AVAudioConverterOutputStatus AVAudioConverter::convertToBuffer(AVAudioPCMBuffer* outputBuffer,
                                                               const AVAudioConverterInputBlock& inputBlock) {
  if (!outputBuffer || !inputBlock || outputBuffer->format()->streamDescription()->mChannelsPerFrame !=
                                          m_To->streamDescription()->mChannelsPerFrame)
    return AVAudioConverterOutputStatus_Error;
  // The output buffer starts empty on each call. The block is asked for one packet, but every
  // packet the returned buffer describes is decoded.
  outputBuffer->setFrameLength(0);
  AVAudioConverterInputStatus inputStatus = AVAudioConverterInputStatus_NoDataNow;
  AVAudioBuffer* input = inputBlock(1, &inputStatus);
  if (inputStatus != AVAudioConverterInputStatus_HaveData || !input)
    return inputStatus == AVAudioConverterInputStatus_EndOfStream ? AVAudioConverterOutputStatus_EndOfStream
                                                                  : AVAudioConverterOutputStatus_InputRanDry;
  auto* packets = dynamic_cast<AVAudioCompressedBuffer*>(input);
  // A packet count above the capacity is rejected before any description is read.
  if (!packets || packets->packetCount() == 0 || packets->packetCount() > packets->packetCapacity())
    return AVAudioConverterOutputStatus_Error;
  // The bytes the block says it filled, never more than the buffer holds.
  const size_t filled = packets->audioBufferList()->mBuffers[0].mDataByteSize;
  if (filled > packets->byteCapacity()) return AVAudioConverterOutputStatus_Error;
  for (AVAudioPacketCount p = 0; p < packets->packetCount(); ++p) {
    const AudioStreamPacketDescription& d = packets->packetDescriptions()[p];
    // Each packet must be non-empty and lie wholly within the filled bytes. For example, with 300
    // bytes filled, offset 200 and size 100 pass, while size 101 fails.
    if (d.mStartOffset < 0 || static_cast<size_t>(d.mStartOffset) > filled ||
        d.mDataByteSize > filled - static_cast<size_t>(d.mStartOffset) || d.mDataByteSize == 0)
      return AVAudioConverterOutputStatus_Error;
    // libavcodec reads past the end of its input: a padded copy.
    if (av_new_packet(m_Packet, static_cast<int>(d.mDataByteSize)) < 0) return AVAudioConverterOutputStatus_Error;
    std::memcpy(m_Packet->data, static_cast<const uint8_t*>(packets->data()) + d.mStartOffset, d.mDataByteSize);
    const int sent = avcodec_send_packet(m_Context, m_Packet);
    // m_Packet is reused for the next description, so it is released right after sending.
    av_packet_unref(m_Packet);
    if (sent < 0) return AVAudioConverterOutputStatus_Error;
    bool fits = true;
    // Drains every frame the decoder has ready. Frames are still drained after a failed fit, so
    // none are left pending in the decoder.
    while (avcodec_receive_frame(m_Context, m_Frame) == 0) {
      fits = fits && Interleave(*m_Frame, *outputBuffer);
      av_frame_unref(m_Frame);
    }
    if (!fits) {
      // On any failed fit, all frames decoded in this call are discarded.
      outputBuffer->setFrameLength(0);
      return AVAudioConverterOutputStatus_Error;
    }
  }
  // The decoder may buffer its input, so packets that yield no frames report InputRanDry rather
  // than an error.
  return outputBuffer->frameLength() > 0 ? AVAudioConverterOutputStatus_HaveData
                                         : AVAudioConverterOutputStatus_InputRanDry;
}
