#pragma once
// The pictures of one size that the placeholder animation is drawn into. A sink
// queue, and the camera users behind it, keep a picture for a while after it is
// pushed: one is drawn again only once nobody else holds it.
#include <cstddef>
#include <vector>

#include "platform/cf/CoreFoundation.h"
#include "platform/media/CoreVideo.h"

class CAnimationPixelPool {
 public:
  // '420f' pictures made at once; fewer when memory runs out.
  CAnimationPixelPool(size_t width, size_t height, size_t count);

  // A picture nobody else holds (still owned by the pool), or null when every one
  // is held.
  CVPixelBufferRef Take() const;

 private:
  std::vector<cf::CRef<CVPixelBufferRef>> m_Pictures;
};
