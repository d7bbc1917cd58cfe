/*
 * Decodes AAC packets into interleaved 32-bit float PCM on a thread of its own. Decode only pushes
 * packets onto m_Queue. ThreadProc builds the converter once, takes every queued packet at a time
 * and passes each one to Convert. Convert feeds the packet in through InputBlock and hands the
 * output to the observer. The destructor stops the queue and then joins, so the loop must end once
 * TakeAll returns false.
 */
#include "decoder/AudioDecoder.h"

#include <cstring>
#include <vector>

#include "decoder/ConsoleLine.h"
#include "platform/media/CoreMedia.h"
#include "transport/CoreErrorLine.h"

AudioDecoderAAC2PCM::AudioDecoderAAC2PCM(IAudioDecoderObserver* observer, int rateNumerator, int rateDenominator,
                                         int channels, const std::string& ownerName, const std::string& componentName)
    : IAudioDecoder(observer, ownerName, componentName) {
  const uint32_t numerator = static_cast<uint32_t>(rateNumerator);
  const uint32_t denominator = static_cast<uint32_t>(rateDenominator);
  // A denominator of 0 gives no rate: the converter then cannot be made.
  m_InputDescription.mSampleRate = denominator ? static_cast<double>(numerator / denominator) : 0.0;
  m_InputDescription.mFormatID = kAudioFormatMPEG4AAC;
  m_InputDescription.mFramesPerPacket = 1024;
  m_InputDescription.mChannelsPerFrame = static_cast<uint32_t>(channels);
}

AudioDecoderAAC2PCMIOS::AudioDecoderAAC2PCMIOS(IAudioDecoderObserver* observer, int rateNumerator,
                                               int rateDenominator, int channels, const std::string& ownerName)
    : AudioDecoderAAC2PCM(observer, rateNumerator, rateDenominator, channels, ownerName, "AudioDecoderAAC2PCMIOS"),
      m_Thread([this] { ThreadProc(); }) {}

AudioDecoderAAC2PCMIOS::~AudioDecoderAAC2PCMIOS() {
  m_Queue.Stop();
  m_Thread.join();
}

void AudioDecoderAAC2PCMIOS::Decode(const std::shared_ptr<CEncodedFrame>& frame) {
  // Decode never waits; a true result from Push is reported with the drop message.
  if (m_Queue.Push(frame)) WriteCoreErrorLine("%s: decoder queue full, dropping the oldest packets", GetName());
}

void AudioDecoderAAC2PCMIOS::ThreadProc() {
  NameDecoderThread(("AudioDecoderAAC2PCMIOSThread (" + std::string(GetOwnerName()) + ")").c_str());
  SConverter converter;
  const bool made = MakeConverter(converter);
  // Without a converter the thread still takes and drops packets, so the queue keeps draining.
  if (!made)
    WriteCoreErrorLine("%s: no AAC decoder for %u channels at %.0f Hz, audio is dropped", GetName(),
                       m_InputDescription.mChannelsPerFrame, m_InputDescription.mSampleRate);
  EncodedFrameList batch;
  while (m_Queue.TakeAll(batch)) {
    for (const std::shared_ptr<CEncodedFrame>& frame : batch) {
      if (!frame || !made) continue;
      // The compressed input buffer holds one packet of at most kMaxPacketSize bytes, so a larger
      // packet would not fit the copy in InputBlock.
      if (frame->GetSize() > kMaxPacketSize) {
        WriteCoreErrorLine("%s: AAC packet of %zu bytes dropped (at most %zu)", GetName(), frame->GetSize(),
                           kMaxPacketSize);
        continue;
      }
      Convert(converter, frame);
    }
    // Cleared after use, so the packets are released and the next TakeAll starts from an empty
    // list.
    batch.clear();
  }
}

bool AudioDecoderAAC2PCMIOS::MakeConverter(SConverter& c) const {
  CMAudioFormatDescriptionRef description = nullptr;
  if (CMAudioFormatDescriptionCreate(kCFAllocatorDefault, &m_InputDescription, 0, nullptr, 0, nullptr, nullptr,
                                     &description) != 0 ||
      !description)
    return false;
  const std::shared_ptr<AVAudioFormat> from =
      AVAudioFormat::initWithStreamDescription(CMAudioFormatDescriptionGetStreamBasicDescription(description));
  CFRelease(description);
  if (!from) return false;
  const std::shared_ptr<AVAudioFormat> to = AVAudioFormat::initWithCommonFormat(
      AVAudioPCMFormatFloat32, m_InputDescription.mSampleRate, m_InputDescription.mChannelsPerFrame, true);
  if (!to) return false;
  c.converter = AVAudioConverter::initFromFormat(from, to);
  if (!c.converter) return false;
  c.converter->setPrimeMethod(AVAudioConverterPrimeMethod_None);
  // The output has room for one packet's 1024 frames; the input has room for one packet of
  // kMaxPacketSize bytes.
  c.output = AVAudioPCMBuffer::initWithPCMFormat(to, m_InputDescription.mFramesPerPacket);
  c.input = AVAudioCompressedBuffer::initWithFormat(from, 1, kMaxPacketSize);
  return c.output && c.input;
}

AVAudioConverterInputBlock AudioDecoderAAC2PCMIOS::InputBlock(AVAudioCompressedBuffer* input,
                                                              const CEncodedFrame& frame, SResult& result) {
  return [input, &frame, &result](AVAudioPacketCount, AVAudioConverterInputStatus* status) -> AVAudioBuffer* {
    *status = AVAudioConverterInputStatus_NoDataNow;
    const size_t size = frame.GetSize();
    input->packetDescriptions()[0] = AudioStreamPacketDescription{0, 0, static_cast<UInt32>(size)};
    input->setPacketCount(1);
    if (size > 0) std::memcpy(input->data(), frame.GetData(), size);
    input->audioBufferList()->mBuffers[0].mDataByteSize = static_cast<UInt32>(size);
    // The timestamps are stored in `result` from inside the block, so Convert can stamp the
    // decoded frame with them.
    result.timestamp = frame.GetTimestamp();
    result.recvHostTime = frame.m_RecvHostTime;
    if (size == 0) return nullptr;
    *status = AVAudioConverterInputStatus_HaveData;
    return input;
  };
}

void AudioDecoderAAC2PCMIOS::Convert(SConverter& c, const std::shared_ptr<CEncodedFrame>& frame) {
  SResult result;
  const AVAudioConverterOutputStatus status =
      c.converter->convertToBuffer(c.output.get(), InputBlock(c.input.get(), *frame, result));
  // A packet that gives no output is lost alone; the next one decodes as usual.
  if (status != AVAudioConverterOutputStatus_HaveData) return;
  // The output format is interleaved, so buffer 0 holds the samples of every channel.
  const AudioBuffer& pcm = c.output->audioBufferList()->mBuffers[0];
  const uint8_t* bytes = static_cast<const uint8_t*>(pcm.mData);
  // The samples are copied out because c.output is reused for the next packet.
  auto samples = std::make_shared<std::vector<uint8_t>>(bytes, bytes + pcm.mDataByteSize);
  auto decoded = std::make_shared<CDecodedAudioFrame>(result.timestamp, std::move(samples));
  decoded->m_RecvHostTime = result.recvHostTime;
  m_Observer->audioDecoderDidDecodeAudioFrame(decoded);
}
