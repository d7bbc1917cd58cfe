/*
 * Supplies the H.264 steps that the shared decoder thread calls. Key frames yield SPS and PPS for
 * a format description with 4-byte length fields, and each frame's start codes are then rewritten
 * in place. No frame is dropped before decoding. Queue overflows, decode failures and bad outputs
 * are written to standard error.
 */
#include "decoder/VideoDecoderH264IOS.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "decoder/Bitstream.h"

namespace {

// "video decoder" and the text on standard error, one write per line.
void WriteError(const std::ostringstream& text) {
  // Building the whole line first lets one fwrite and one flush emit it.
  const std::string line = "video decoder" + text.str() + "\n";
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

// Ticks over ticks per second, e.g. 45000 at 90000 gives 0.5.
float Seconds(const CMTime& t) { return static_cast<float>(t.value) / static_cast<float>(t.timescale); }

}  // namespace

// The base is constructed first, so the time scale exists before m_Thread starts running with
// *this.
CVideoDecoderH264IOS::CVideoDecoderH264IOS(IVideoDecoderObserver* observer, int timeScale, int rateDenominator)
    : VideoDecoderH264(observer, timeScale, rateDenominator),
      m_Thread(*this, observer, timeScale, "VideoDecoderH264IOSThread (unique_key)") {}

CVideoDecoderH264IOS::~CVideoDecoderH264IOS() = default;

void CVideoDecoderH264IOS::Decode(const std::shared_ptr<CEncodedFrame>& frame) { m_Thread.Push(frame); }

void CVideoDecoderH264IOS::QueueOverflowed(size_t dropped) {
  std::ostringstream text;
  // The count can include the frame whose push started the skip, e.g. 301 with a bound of 300.
  text << " queue full, dropped frames up to the next key frame: " << dropped;
  WriteError(text);
}

bool CVideoDecoderH264IOS::ParameterSetStep(CVideoDecompression& decompression, const uint8_t* data, size_t size) {
  const SH264ParameterSets sets = H264FindParameterSets(data, size);
  // Without both SPS and PPS the thread skips this key frame and leaves the session as it is.
  if (!sets.Complete()) return false;
  const std::vector<uint8_t> sps(data + sets.sps.offset, data + sets.sps.offset + sets.sps.length);
  const std::vector<uint8_t> pps(data + sets.pps.offset, data + sets.pps.offset + sets.pps.length);
  const uint8_t* pointers[] = {sps.data(), pps.data()};
  const size_t sizes[] = {sps.size(), pps.size()};
  CMFormatDescriptionRef description = nullptr;
  // The 2 counts the sets and the 4 is the byte size of the length fields. A failed creation
  // returns false before the session is touched.
  if (CMVideoFormatDescriptionCreateFromH264ParameterSets(kCFAllocatorDefault, 2, pointers, sizes, 4, &description) !=
          0 ||
      !description)
    return false;
  return decompression.ApplyFormat(description);
}

bool CVideoDecoderH264IOS::PrepareToDecode(const CEncodedFrame&, uint8_t* data, size_t size) {
  AnnexBToLengthPrefixed(data, size);
  return true;
}

void CVideoDecoderH264IOS::DecodeFailed(CVideoDecompression&, CVideoDecompression::EStage stage, OSStatus status) {
  std::ostringstream text;
  switch (stage) {
    case CVideoDecompression::EStage::BlockBuffer: text << " Couldn't create CMBlockBufferRef, "; break;
    case CVideoDecompression::EStage::SampleBuffer: text << " Couldn't create CMSampleBufferRef, "; break;
    case CVideoDecompression::EStage::Decode: text << " VTDecompressionSessionDecodeFrame error: "; break;
  }
  // The failure is only logged here; the thread recreates a failed session itself.
  text << status;
  WriteError(text);
}

void CVideoDecoderH264IOS::Output(CVideoDecompression::EOutput output, OSStatus status, VTDecodeInfoFlags infoFlags,
                                  CMTime presentationTime) {
  std::ostringstream text;
  switch (output) {
    case CVideoDecompression::EOutput::Delivered: return;
    case CVideoDecompression::EOutput::Error:
      text << ":: Error decompresssing frame at time:[" << Seconds(presentationTime) << "] frame_ts:["
           << presentationTime.value << "] error: " << status << " infoFlags:" << infoFlags;
      break;
    case CVideoDecompression::EOutput::NoImage: text << "pixel buffer == NULL"; break;
    case CVideoDecompression::EOutput::InvalidTime: text << ":: Not a valid time: " << Seconds(presentationTime); break;
  }
  WriteError(text);
}
