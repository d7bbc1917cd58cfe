/*
 * Makes every picture up front with one attribute dictionary that asks for Core Animation
 * compatible IOSurfaces. It hands pictures out by their retain count, with no free list.
 */
#include "session/AnimationPixelPool.h"

CAnimationPixelPool::CAnimationPixelPool(size_t width, size_t height, size_t count) {
  const void* keys[] = {kCVPixelBufferIOSurfaceCoreAnimationCompatibilityKey};
  const void* values[] = {kCFBooleanTrue};
  const cf::CRef<CFDictionaryRef> attributes(
      CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  for (size_t i = 0; i < count; ++i) {
    CVPixelBufferRef picture = nullptr;
    // A failed create is skipped, so the pool can end up empty, and Take then returns null.
    if (CVPixelBufferCreate(nullptr, width, height, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, attributes.get(),
                            &picture) == kCVReturnSuccess)
      m_Pictures.emplace_back(picture);
  }
}

CVPixelBufferRef CAnimationPixelPool::Take() const {
  for (const auto& picture : m_Pictures)
    if (CFGetRetainCount(picture.get()) == 1) return picture.get();
  return nullptr;
}
