#pragma once
// The objects behind the CoreMedia and CoreVideo references, for the stand-ins
// that consume them (decompression sessions, the audio converter).
#include <atomic>
#include <memory>
#include <vector>

#include "platform/media/CoreMedia.h"
#include "platform/media/CoreVideo.h"
#include "platform/media/ParameterSets.h"

struct opaqueCMFormatDescription : cf::CRefObject {
  enum class EKind { Video, Audio };
  explicit opaqueCMFormatDescription(EKind k);
  const EKind kind;
  // Video: the codec, what its sequence parameter set says, and the
  // 'avcC' / 'hvcC' record a decoder is configured with.
  CMVideoCodecType codec = 0;
  media::SVideoParameters video{};
  std::vector<uint8_t> decoderConfig;
  // Audio
  AudioStreamBasicDescription audio{};
};

struct OpaqueCMBlockBuffer : cf::CRefObject {
  OpaqueCMBlockBuffer(uint8_t* d, size_t n);
  uint8_t* const data;  // borrowed
  const size_t size;
};

struct opaqueCMSampleBuffer : cf::CRefObject {
  opaqueCMSampleBuffer();
  cf::CRef<CMBlockBufferRef> dataBuffer;
  cf::CRef<CMFormatDescriptionRef> format;
  std::vector<CMSampleTimingInfo> timing;
  std::vector<size_t> sizes;
};

namespace media {

// Memory of one picture, all planes in one block.
class IPixelMemory {
 public:
  virtual ~IPixelMemory() = default;
  virtual uint8_t* Data() = 0;
};

// Where the planes of a '420f' picture lie in its block.
struct SPlaneLayout {
  size_t width[2], height[2], bytesPerRow[2], offset[2];
  size_t size;  // of the whole block
};
SPlaneLayout LayoutBiPlanar(size_t width, size_t height);

}  // namespace media

struct __CVBuffer : cf::CRefObject {
  __CVBuffer(size_t w, size_t h, const media::SPlaneLayout& l, std::unique_ptr<media::IPixelMemory> m);
  const size_t width, height;
  const media::SPlaneLayout layout;
  const std::unique_ptr<media::IPixelMemory> memory;
  std::atomic<int> locks{0};
};
