/*
 * Puts outgoing pictures into IOSurface-backed pixel buffers, reusing pooled surfaces. Copy
 * returns a picture that already has a surface, retained. Otherwise it takes a buffer of the same
 * size from Free and copies the planes into it.
 */
#include "platform/cmio/SurfacePool.h"

#include "platform/iosurface/IOSurface.h"

namespace cmio {

CVPixelBufferRef CSurfacePool::Copy(CVPixelBufferRef picture) {
  if (!picture) return nullptr;
  if (CVPixelBufferGetIOSurface(picture)) return CVPixelBufferRetain(picture);
  cf::CRef<CVPixelBufferRef> copy;
  {
    base::CLockGuard lock(m_Mutex);
    copy = Free(CVPixelBufferGetWidth(picture), CVPixelBufferGetHeight(picture));
  }
  // The copy runs outside the lock. The caller's reference raises the retain count above 1, so
  // Free does not hand this buffer out again meanwhile.
  if (copy) media::CopyPlanes(picture, copy.get());
  return copy.release();
}

cf::CRef<CVPixelBufferRef> CSurfacePool::Free(size_t width, size_t height) {
  const auto unused = [](const cf::CRef<CVPixelBufferRef>& b) {
    // Unused means only the pool holds the buffer and its surface is not in use.
    return CFGetRetainCount(b.get()) == 1 && !IOSurfaceIsInUse(CVPixelBufferGetIOSurface(b.get()));
  };
  for (auto it = m_Buffers.begin(); it != m_Buffers.end();) {
    const bool sized = CVPixelBufferGetWidth(it->get()) == width && CVPixelBufferGetHeight(it->get()) == height;
    if (sized && unused(*it)) return *it;
    // Pictures of another size no longer come: theirs go once unused.
    it = !sized && unused(*it) ? m_Buffers.erase(it) : it + 1;
  }
  cf::CRef<CVPixelBufferRef> fresh(media::CreateSurfacePixelBuffer(width, height));
  // When the pool already holds kKept buffers, the new one is returned unpooled and goes when the
  // caller releases it.
  if (fresh && m_Buffers.size() < kKept) m_Buffers.push_back(fresh);
  return fresh;
}

}  // namespace cmio
