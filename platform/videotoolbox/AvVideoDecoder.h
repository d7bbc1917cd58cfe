#pragma once
// One libavcodec H.264/HEVC decoder with the bookkeeping a decompression session
// needs: every frame handed in carries the caller's reference, presentation time
// and duration through reordering, and gets exactly one output.
#include <functional>
#include <map>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/media/MediaObjects.h"
#include "platform/videotoolbox/PictureConverter.h"

namespace vt {

struct SFrameInfo {
  void* refCon;
  CMTime presentationTime;
  CMTime duration;
};

class CAvVideoDecoder {
 public:
  // Status, picture (null on error; the output borrows it) and the frame's info.
  using Output = std::function<void(OSStatus, CVPixelBufferRef, const SFrameInfo&)>;

  // Null with the status set when no decoder opens; hardware means VAAPI only.
  static std::unique_ptr<CAvVideoDecoder> Open(const opaqueCMFormatDescription& format, bool hardware,
                                               OSStatus& status);
  // True when the codec has a VAAPI decoder and a render node opens.
  static bool HardwareAvailable(CMVideoCodecType codec);
  ~CAvVideoDecoder();

  // Decodes one access unit; delivers what is ready. Returns the status the
  // frame's own output got when it failed at once, else 0.
  OSStatus Decode(const uint8_t* data, size_t size, const SFrameInfo& info, const Output& output);
  // Delivers what is held back, then an error for every frame that gave nothing.
  void Drain(const Output& output);

 private:
  CAvVideoDecoder() = default;
  void Receive(const Output& output);
  void Deliver(const AVFrame& frame, const Output& output);
  void ExpireBefore(int64_t sequence, const Output& output);

  AVCodecContext* m_Context = nullptr;
  AVBufferRef* m_Device = nullptr;
  AVPacket* m_Packet = nullptr;
  AVFrame* m_Frame = nullptr;
  CPictureConverter m_Converter;
  // Frames in the decoder, by the sequence number that stands in their pts.
  std::map<int64_t, SFrameInfo> m_Pending;
  int64_t m_NextSequence = 0;
  int64_t m_MaxDelay = 0;  // frames a picture can stay inside libavcodec
};

}  // namespace vt
