// Surfaces written again only once nothing here holds them and no peer uses
// them; pictures in plain memory copied into them.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/iosurface/IOSurface.h"
#include "platform/media/SurfacePool.h"

namespace media {
namespace {

// A plain-memory '420f' picture whose every byte is `value`.
cf::CRef<CVPixelBufferRef> Plain(size_t width, size_t height, uint8_t value) {
  CVPixelBufferRef picture = nullptr;
  // No attributes are given, so the picture lives in plain memory with no surface behind it.
  EXPECT_EQ(CVPixelBufferCreate(kCFAllocatorDefault, width, height, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange,
                                nullptr, &picture),
            kCVReturnSuccess);
  CVPixelBufferLockBaseAddress(picture, 0);
  // Bytes per row times rows covers each plane's row padding too, so every byte of both planes is
  // `value`.
  for (size_t plane = 0; plane < 2; ++plane)
    std::memset(CVPixelBufferGetBaseAddressOfPlane(picture, plane), value,
                CVPixelBufferGetBytesPerRowOfPlane(picture, plane) * CVPixelBufferGetHeightOfPlane(picture, plane));
  CVPixelBufferUnlockBaseAddress(picture, 0);
  return cf::CRef<CVPixelBufferRef>(picture);
}

IOSurfaceID SurfaceOf(const cf::CRef<CVPixelBufferRef>& picture) {
  // Surface IDs let the tests tell a reused surface from a newly made one.
  return IOSurfaceGetID(CVPixelBufferGetIOSurface(picture.get()));
}

TEST(SurfacePool, CopiesAPlainPictureIntoASurfaceAndPassesASurfaceOn) {
  CSurfacePool pool(4);
  const cf::CRef<CVPixelBufferRef> copy(pool.Copy(Plain(64, 48, 0x5a).get()));
  ASSERT_TRUE(copy);
  ASSERT_NE(CVPixelBufferGetIOSurface(copy.get()), nullptr);
  EXPECT_EQ(CVPixelBufferGetWidth(copy.get()), 64u);
  EXPECT_EQ(CVPixelBufferGetHeight(copy.get()), 48u);
  CVPixelBufferLockBaseAddress(copy.get(), kCVPixelBufferLock_ReadOnly);
  for (size_t plane = 0; plane < 2; ++plane) {
    const auto* bytes = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(copy.get(), plane));
    // Counts visible bytes only: the chroma plane interleaves Cb and Cr, so 64 x 48 gives 64 luma
    // bytes per row and 32 x 2 = 64 chroma bytes over 24 rows.
    const size_t row = CVPixelBufferGetWidthOfPlane(copy.get(), plane) * (plane ? 2 : 1);
    for (size_t r = 0; r < CVPixelBufferGetHeightOfPlane(copy.get(), plane); ++r)
      for (size_t x = 0; x < row; ++x)
        ASSERT_EQ(bytes[r * CVPixelBufferGetBytesPerRowOfPlane(copy.get(), plane) + x], 0x5a) << plane << " " << r;
  }
  CVPixelBufferUnlockBaseAddress(copy.get(), kCVPixelBufferLock_ReadOnly);

  // A picture already on a surface is passed on as the same buffer, not copied again.
  const cf::CRef<CVPixelBufferRef> again(pool.Copy(copy.get()));
  EXPECT_EQ(again.get(), copy.get());
}

TEST(SurfacePool, ASurfaceIsWrittenAgainOnlyOnceNothingHoldsOrUsesIt) {
  CSurfacePool pool(4);
  const cf::CRef<CVPixelBufferRef> picture = Plain(64, 48, 1);
  cf::CRef<CVPixelBufferRef> first(pool.Copy(picture.get()));
  const IOSurfaceID id = SurfaceOf(first);

  // Held here.
  EXPECT_NE(SurfaceOf(cf::CRef<CVPixelBufferRef>(pool.Copy(picture.get()))), id);
  // Used by a peer (lent, not handed back yet).
  const cf::CRef<IOSurfaceRef> surface = cf::CRef<IOSurfaceRef>::Retained(CVPixelBufferGetIOSurface(first.get()));
  // Raising the use count marks the surface as used by a peer, so the pool must skip it even after
  // `first` is dropped below.
  IOSurfaceIncrementUseCount(surface.get());
  first = cf::CRef<CVPixelBufferRef>();
  cf::CRef<CVPixelBufferRef> other(pool.Copy(picture.get()));
  EXPECT_NE(SurfaceOf(other), id);
  other = cf::CRef<CVPixelBufferRef>();
  // Handed back.
  IOSurfaceDecrementUseCount(surface.get());
  // With the use count back at zero and no buffer holding it, the first surface is handed out
  // again.
  EXPECT_EQ(SurfaceOf(cf::CRef<CVPixelBufferRef>(pool.Copy(picture.get()))), id);
  // Another size gets a surface of its own.
  const cf::CRef<CVPixelBufferRef> larger(pool.Copy(Plain(128, 96, 2).get()));
  // A request for 128 x 96 gets a distinct surface of that size.
  EXPECT_NE(SurfaceOf(larger), id);
  EXPECT_EQ(CVPixelBufferGetWidth(larger.get()), 128u);
}

TEST(SurfacePool, KeepsNoMoreSurfacesThanItWasToldTo) {
  // The pool keeps at most one surface once both buffers are released.
  CSurfacePool pool(1);
  cf::CRef<CVPixelBufferRef> kept(pool.Take(64, 48)), passing(pool.Take(64, 48));
  ASSERT_TRUE(kept && passing);
  const IOSurfaceID keptId = SurfaceOf(kept), passingId = SurfaceOf(passing);
  kept = passing = cf::CRef<CVPixelBufferRef>();
  cf::CRef<CVPixelBufferRef> first(pool.Take(64, 48)), second(pool.Take(64, 48));
  // The kept surface comes back for the first request; the second gets a newly made surface, not
  // the one that was let go.
  EXPECT_EQ(SurfaceOf(first), keptId);
  EXPECT_NE(SurfaceOf(second), passingId);
}

}  // namespace
}  // namespace media
