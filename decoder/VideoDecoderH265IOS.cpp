/*
 * Supplies the H.265 steps that the shared decoder thread calls. Key frames yield VPS, SPS and PPS
 * for a format description. A non-key frame older than the last picture output is dropped and
 * reported to the observer, and the rest have their start codes rewritten into lengths before
 * decoding. Output records each delivered picture's time stamp for that check, and a decode call
 * failing with kVTParameterErr drops the current description. Messages go out as core console
 * lines.
 */
#include "decoder/VideoDecoderH265IOS.h"

#include "decoder/Bitstream.h"
#include "decoder/ConsoleLine.h"
#include "transport/CoreErrorLine.h"

namespace {

// Ticks to seconds for the log lines, e.g. 180000 at 90000 gives 2.
double Seconds(int64_t value, int32_t timeScale) {
  return static_cast<float>(value) / static_cast<float>(timeScale);
}

}  // namespace

// The rate denominator is accepted and ignored. m_TimeScale is declared before m_Thread, so it is
// set before the thread starts.
CVideoDecoderH265IOS::CVideoDecoderH265IOS(IVideoDecoderObserver* observer, int timeScale, int)
    : IVideoDecoder(observer),
      m_TimeScale(timeScale),
      m_Thread(*this, observer, timeScale, "VideoDecoderH265IOSThread ()") {}

CVideoDecoderH265IOS::~CVideoDecoderH265IOS() = default;

void CVideoDecoderH265IOS::Decode(const std::shared_ptr<CEncodedFrame>& frame) { m_Thread.Push(frame); }

void CVideoDecoderH265IOS::QueueOverflowed(size_t dropped) {
  WriteCoreErrorLine("Decoder queue full, dropped frames up to the next key frame: %zu", dropped);
}

// Works like the H.264 step, but with VPS, SPS and PPS, all three required and passed in that
// order with 4-byte length fields.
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

bool CVideoDecoderH265IOS::PrepareToDecode(const CEncodedFrame& frame, uint8_t*& data, size_t& size) {
  const int64_t timestamp = static_cast<int64_t>(frame.GetTimestamp());
  const uint64_t lastOutput = m_LastOutputTimestamp.load(std::memory_order_relaxed);
  // Key frames always pass. E.g. with a last output of 3000, a non-key frame at 2999 is dropped
  // and reported while one at 3000 passes; before any output, the stored 0 drops nothing.
  if (!frame.IsKeyFrame() && frame.GetTimestamp() < lastOutput) {
    WriteCoreInfoLine("Drop previous FRAME prev_packet_ts:[%lld], prev_packet_time:[%f], packet_ts:[%lld], "
                      "packet_time:[%f]",
                      static_cast<long long>(lastOutput), Seconds(static_cast<int64_t>(lastOutput), m_TimeScale),
                      static_cast<long long>(timestamp), Seconds(timestamp, m_TimeScale));
    m_Observer->videoDecoderDidDropVideoFrame(frame.GetTimestamp());
    return false;
  }
  // When the rewrite needs a new buffer it fills m_Rebuilt, which is reused from frame to frame,
  // and data and size point there for this decode.
  if (H265ToLengthPrefixed(data, size, m_Rebuilt) == EH265Rewrite::Rebuilt) {
    data = m_Rebuilt.data();
    size = m_Rebuilt.size();
  }
  return true;
}

void CVideoDecoderH265IOS::DecodeFailed(CVideoDecompression& decompression, CVideoDecompression::EStage stage,
                                        OSStatus status) {
  switch (stage) {
    case CVideoDecompression::EStage::BlockBuffer:
      WriteCoreErrorLine("Couldn't create CMBlockBufferRef, %d ", static_cast<int>(status));
      break;
    case CVideoDecompression::EStage::SampleBuffer:
      WriteCoreErrorLine(" Couldn't create CMSampleBufferRef, %d ", static_cast<int>(status));
      break;
    case CVideoDecompression::EStage::Decode:
      WriteCoreErrorLine(" VTDecompressionSessionDecodeFrame error:  %d ", static_cast<int>(status));
      // Dropping the description lets the next key frame's accepted description become current
      // instead of being released.
      if (status == kVTParameterErr) decompression.DropCurrentDescription();
      break;
  }
}

void CVideoDecoderH265IOS::Output(CVideoDecompression::EOutput output, OSStatus status, VTDecodeInfoFlags infoFlags,
                                  CMTime presentationTime) {
  const long long value = static_cast<long long>(presentationTime.value);
  switch (output) {
    case CVideoDecompression::EOutput::Delivered:
      // The stored time stamp feeds the drop rule in PrepareToDecode.
      m_LastOutputTimestamp.store(static_cast<uint64_t>(presentationTime.value), std::memory_order_relaxed);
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
