#pragma once
// Turns decoded frames of any layout and range into '420f' pixel buffers.
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}
#include "platform/media/CoreVideo.h"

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
};

}  // namespace vt
