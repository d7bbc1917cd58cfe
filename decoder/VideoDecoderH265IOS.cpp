#include "decoder/VideoDecoderH265IOS.h"

#include <vector>

#include "decoder/Bitstream.h"
#include "decoder/ConsoleLine.h"
#include "decoder/VideoDecompression.h"
#include "transport/CoreErrorLine.h"

namespace {

double Seconds(int64_t value, int32_t timeScale) {
  return static_cast<float>(value) / static_cast<float>(timeScale);
}

}  // namespace

CVideoDecoderH265IOS::CVideoDecoderH265IOS(IVideoDecoderObserver* observer, int timeScale, int)
    : IVideoDecoder(observer), m_TimeScale(timeScale), m_Thread([this] { ThreadProc(); }) {}

CVideoDecoderH265IOS::~CVideoDecoderH265IOS() {
  m_Queue.Stop();
  m_Thread.join();
}

void CVideoDecoderH265IOS::Decode(const std::shared_ptr<CEncodedFrame>& frame) {
  const size_t dropped = m_Queue.Push(frame);
  if (dropped > 0) WriteCoreErrorLine("Decoder queue full, dropped frames up to the next key frame: %zu", dropped);
}

void CVideoDecoderH265IOS::ThreadProc() {
  NameDecoderThread("VideoDecoderH265IOSThread ()");
  CVideoDecompression decompression(&OutputCallback, this, m_Observer);
  std::vector<uint8_t> rebuilt;
  while (const std::shared_ptr<CEncodedFrame> frame = m_Queue.Take()) {
    uint8_t* data = MutablePayload(*frame);
    size_t size = frame->GetSize();
    const bool key = frame->IsKeyFrame();
    if (key && !ParameterSetStep(decompression, data, size)) continue;
    if (!decompression.Ready()) continue;
    const int64_t timestamp = static_cast<int64_t>(frame->GetTimestamp());
    const uint64_t lastOutput = m_LastOutputTimestamp.load(std::memory_order_relaxed);
    if (!key && frame->GetTimestamp() < lastOutput) {
      WriteCoreInfoLine("Drop previous FRAME prev_packet_ts:[%lld], prev_packet_time:[%f], packet_ts:[%lld], "
                        "packet_time:[%f]",
                        static_cast<long long>(lastOutput), Seconds(static_cast<int64_t>(lastOutput), m_TimeScale),
                        static_cast<long long>(timestamp), Seconds(timestamp, m_TimeScale));
      m_Observer->videoDecoderDidDropVideoFrame(frame->GetTimestamp());
      continue;
    }
    if (H265ToLengthPrefixed(data, size, rebuilt) == EH265Rewrite::Rebuilt) {
      data = rebuilt.data();
      size = rebuilt.size();
    }
    CVideoDecompression::EStage stage;
    const OSStatus status = decompression.Decode(data, size, CMTimeMake(timestamp, m_TimeScale), FrameRefCon(*frame),
                                                 m_Decoding, stage);
    if (status == 0) continue;
    switch (stage) {
      case CVideoDecompression::EStage::BlockBuffer:
        WriteCoreErrorLine("Couldn't create CMBlockBufferRef, %d ", static_cast<int>(status));
        break;
      case CVideoDecompression::EStage::SampleBuffer:
        WriteCoreErrorLine(" Couldn't create CMSampleBufferRef, %d ", static_cast<int>(status));
        break;
      case CVideoDecompression::EStage::Decode:
        WriteCoreErrorLine(" VTDecompressionSessionDecodeFrame error:  %d ", static_cast<int>(status));
        if (status == kVTVideoDecoderMalfunctionErr || status == kVTInvalidSessionErr) decompression.Recreate();
        if (status == kVTParameterErr) decompression.DropCurrentDescription();
        break;
    }
  }
  decompression.Close();
}

bool CVideoDecoderH265IOS::ParameterSetStep(CVideoDecompression& decompression, const uint8_t* data, size_t size) {
  const SH265ParameterSets sets = H265FindParameterSets(data, size);
  if (!sets.Complete()) return false;
  std::vector<uint8_t> units[3];
  const SNalRange* ranges[] = {&sets.vps, &sets.sps, &sets.pps};
  const uint8_t* pointers[3];
  size_t sizes[3];
  for (int i = 0; i < 3; ++i) {
    units[i].assign(data + ranges[i]->offset, data + ranges[i]->offset + ranges[i]->length);
    pointers[i] = units[i].data();
    sizes[i] = units[i].size();
  }
  CMFormatDescriptionRef description = nullptr;
  if (CMVideoFormatDescriptionCreateFromHEVCParameterSets(kCFAllocatorDefault, 3, pointers, sizes, 4, nullptr,
                                                          &description) != 0 ||
      !description)
    return false;
  return decompression.ApplyFormat(description);
}

void CVideoDecoderH265IOS::OutputCallback(void* decoder, void* frameRefCon, OSStatus status,
                                          VTDecodeInfoFlags infoFlags, CVImageBufferRef imageBuffer,
                                          CMTime presentationTime, CMTime) {
  auto* self = static_cast<CVideoDecoderH265IOS*>(decoder);
  const long long value = static_cast<long long>(presentationTime.value);
  switch (CVideoDecompression::Deliver(self->m_Observer, self->m_Queue, self->m_Decoding, frameRefCon, status,
                                       imageBuffer, presentationTime)) {
    case CVideoDecompression::EOutput::Delivered:
      self->m_LastOutputTimestamp.store(static_cast<uint64_t>(presentationTime.value), std::memory_order_relaxed);
      break;
    case CVideoDecompression::EOutput::Error:
      WriteCoreErrorLine("Error decompresssing frame at time:[%f] frame_ts:[%lld] error: %d infoFlags: %d",
                         Seconds(value, presentationTime.timescale), value, static_cast<int>(status),
                         static_cast<int>(infoFlags));
      break;
    case CVideoDecompression::EOutput::NoImage:
      WriteCoreErrorLine("Frame Decompressed BUT pivelBuffer IS EMPTY at time:[%f] frame_ts:[%lld]",
                         Seconds(value, presentationTime.timescale), value);
      break;
    case CVideoDecompression::EOutput::InvalidTime: WriteCoreErrorLine("Not a valid time: %lld", value); break;
  }
}
