/*
 * Hands out '420f' pictures over shared surfaces, reusing a pooled picture of the requested size
 * once the pool holds its only reference and no other process uses its surface, and otherwise
 * making a new one. One mutex guards the pooled list for both Take and Copy.
 */
#include "platform/media/SurfacePool.h"

#include "platform/iosurface/IOSurface.h"

namespace media {

CVPixelBufferRef CSurfacePool::Take(size_t width, size_t height) {
  const auto unused = [](const cf::CRef<CVPixelBufferRef>& b) {
    return CFGetRetainCount(b.get()) == 1 && !IOSurfaceIsInUse(CVPixelBufferGetIOSurface(b.get()));
  };
  base::CLockGuard lock(m_Mutex);
  for (auto it = m_Buffers.begin(); it != m_Buffers.end();) {
    const bool sized = CVPixelBufferGetWidth(it->get()) == width && CVPixelBufferGetHeight(it->get()) == height;
    if (sized && unused(*it)) return CVPixelBufferRetain(it->get());
    // Pictures of another size no longer come: theirs go once unused.
    it = !sized && unused(*it) ? m_Buffers.erase(it) : it + 1;
  }
  CVPixelBufferRef fresh = CreateSurfacePixelBuffer(width, height);
  // Past m_Kept, a new picture is returned but not pooled.
  if (fresh && m_Buffers.size() < m_Kept) m_Buffers.push_back(cf::CRef<CVPixelBufferRef>::Retained(fresh));
  return fresh;
}

CVPixelBufferRef CSurfacePool::Copy(CVPixelBufferRef picture) {
  if (!picture) return nullptr;
  if (CVPixelBufferGetIOSurface(picture)) return CVPixelBufferRetain(picture);
  CVPixelBufferRef copy = Take(CVPixelBufferGetWidth(picture), CVPixelBufferGetHeight(picture));
  if (copy) CopyPlanes(picture, copy);
  return copy;
}

}  // namespace media
