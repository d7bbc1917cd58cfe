#pragma once
// The surfaces a sink stream's pictures cross to the camera extension in. A
// fresh surface costs the first touch of every page on every picture, and its
// descriptor crosses anew; a surface the extension has handed back (no longer
// in use there) and that nothing here holds is written again instead.
#include <cstddef>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/cmioext/SurfaceCache.h"
#include "platform/media/CoreMediaExtras.h"

namespace cmio {

class CSurfacePool {
 public:
  // As many as the runtime connection keeps the descriptors of.
  static constexpr size_t kKept = cmioext::kCachedSurfaces;

  // The picture in a surface (+1): itself when a surface holds it already, else
  // a copy in a free surface of the pool, or in a new one; null when none can
  // be made.
  CVPixelBufferRef Copy(CVPixelBufferRef picture) EXCLUDES(m_Mutex);

 private:
  // A free surface of that size, or a new one (kept while the pool has room).
  cf::CRef<CVPixelBufferRef> Free(size_t width, size_t height) REQUIRES(m_Mutex);

  base::CMutex m_Mutex;
  std::vector<cf::CRef<CVPixelBufferRef>> m_Buffers GUARDED_BY(m_Mutex);
};

}  // namespace cmio
