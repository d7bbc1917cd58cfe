#pragma once
// Turns decoded frames of any layout and range into '420f' pixel buffers over
// shared surfaces of its own pool: a picture crosses to the camera side as it is,
// and its surface is written again once every process has let it go.
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}
#include "platform/media/CoreVideo.h"
#include "platform/media/SurfacePool.h"

struct SwsContext;

namespace vt {

class CPictureConverter {
 public:
  CPictureConverter() = default;
  CPictureConverter(const CPictureConverter&) = delete;
  CPictureConverter& operator=(const CPictureConverter&) = delete;
  ~CPictureConverter();

  // A new pixel buffer (owned by the caller), or null with the status set.
  CVPixelBufferRef Convert(const AVFrame& frame, OSStatus& status);

 private:
  bool Scale(const AVFrame& frame, uint8_t* const planes[2], const int strides[2]);
  struct SKey {
    int width, height;
    AVPixelFormat format;
    bool fullRange;
  };
  SwsContext* m_Sws = nullptr;
  SKey m_Key{};  // what m_Sws was made for
  AVFrame* m_Download = nullptr;  // hardware pictures brought to memory
  // Enough for the pictures a stream holds at once at its usual latencies (the
  // decoder's queue, the camera side, its users); a picture beyond them gets a
  // surface of its own.
  media::CSurfacePool m_Pool{16};
};

}  // namespace vt
