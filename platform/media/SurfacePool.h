#pragma once
// '420f' pictures over shared surfaces that are written again once nothing
// holds them any more: neither a reference in this process nor a use in another
// (a peer that has not handed a picture back). A fresh surface costs the first
// touch of every page, its mapping and, crossing to a peer, its descriptor anew.
#include <cstddef>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/media/CoreMediaExtras.h"

namespace media {

class CSurfacePool {
 public:
  // Keeps up to `kept` surfaces; pictures beyond that go with their last reference.
  explicit CSurfacePool(size_t kept) : m_Kept(kept) {}

  // A picture of that size over a free surface of the pool or a new one (+1),
  // to be written; null when none can be made.
  CVPixelBufferRef Take(size_t width, size_t height) EXCLUDES(m_Mutex);
  // The picture over a surface (+1): itself when a surface holds it already,
  // else a copy taken from the pool; null when none can be made.
  CVPixelBufferRef Copy(CVPixelBufferRef picture) EXCLUDES(m_Mutex);

 private:
  const size_t m_Kept;
  base::CMutex m_Mutex;
  std::vector<cf::CRef<CVPixelBufferRef>> m_Buffers GUARDED_BY(m_Mutex);
};

}  // namespace media
