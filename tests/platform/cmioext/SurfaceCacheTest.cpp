// Pictures on a connection: a surface's descriptor crosses once, later pictures
// name it; the receiver hands each back, and until then the sender counts the
// surface as in use. The caches stay bounded and alike on both sides.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/CoreMediaExtras.h"
#include "platform/cmioext/SurfaceCache.h"
#include "platform/cmioext/Wire.h"
#include "platform/xpc/XpcObjects.h"

using cmioext::CSurfaceReceiver;
using cmioext::CSurfaceSender;
using cmioext::kCachedSurfaces;
using cmioext::kLentPictures;
using cmioext::wire::CXpc;

namespace {

// Makes a 64x48 surface-backed pixel buffer and fills every byte of its surface with `fill`, so
// the receiver can check the contents. CVPixelBufferGetIOSurface follows the CF get rule and hands
// back no reference of its own, so the surface is wrapped with Retained. That lets it outlive the
// pixel buffer freed at the end of the function.
cf::CRef<IOSurfaceRef> NewSurface(uint8_t fill) {
  cf::CRef<CVPixelBufferRef> picture(media::CreateSurfacePixelBuffer(64, 48));
  IOSurfaceRef s = CVPixelBufferGetIOSurface(picture.get());
  std::memset(IOSurfaceGetBaseAddress(s), fill, IOSurfaceGetAllocSize(s));
  return cf::CRef<IOSurfaceRef>::Retained(s);
}

// A sender and a receiver whose messages and handbacks go straight across.
class SurfaceCacheTest : public ::testing::Test {
 protected:
  // The picture as the receiver takes it (+1 in the holder), or null.
  cf::CRef<IOSurfaceRef> Pass(IOSurfaceRef surface) {
    cf::CRef<IOSurfaceRef> taken;
    CXpc message(cmioext::wire::NewDictionary());
    // Cleared first, so a test reads only what this one Pass sent.
    last.withSurface = false;
    last.forgotten.clear();
    // The callback plays the connection. It records whether the message carried the descriptor and
    // which ids it told the receiver to forget, then hands the message straight to the receiver.
    // With failSends set, it returns false before touching the message, as a failed send would.
    const bool sent = sender.Send(message.get(), surface, [&](xpc_object_t m) {
      if (failSends) return false;
      last.withSurface = xpc_dictionary_get_value(m, "surface") != nullptr;
      xpc_object_t forget = xpc_dictionary_get_value(m, "forget");
      for (size_t i = 0; forget && i < xpc_array_get_count(forget); ++i)
        last.forgotten.push_back(xpc_array_get_int64(forget, i));
      taken = cf::CRef<IOSurfaceRef>(receiver.Take(m));
      return true;
    });
    EXPECT_EQ(sent, taken.get() != nullptr);
    return taken;
  }

  // Filled by each Pass: whether the descriptor crossed, and the ids the sender asked the receiver
  // to drop.
  struct {
    bool withSurface = false;
    std::vector<int64_t> forgotten;
  } last;
  bool failSends = false;
  // The ids the receiver handed back, in order.
  std::vector<int64_t> handedBack;
  CSurfaceSender sender;
  // The hand-back goes straight to the sender as a message with a "sid" key. So resetting a
  // picture's holder on the receiving side clears the sender's in-use mark at once, and the tests
  // read IOSurfaceIsInUse right after.
  CSurfaceReceiver receiver{[this](int64_t sid) {
    handedBack.push_back(sid);
    CXpc m(cmioext::wire::NewDictionary());
    xpc_dictionary_set_int64(m.get(), "sid", sid);
    sender.HandedBack(m.get());
  }};
};

}  // namespace

TEST_F(SurfaceCacheTest, TheDescriptorCrossesOnceAndThePictureIsHandedBack) {
  cf::CRef<IOSurfaceRef> surface = NewSurface(7);
  // Only round 0 carries the descriptor. Rounds 1 and 2 name the surface by id alone.
  for (int round = 0; round < 3; ++round) {
    cf::CRef<IOSurfaceRef> picture = Pass(surface.get());
    ASSERT_TRUE(picture);
    EXPECT_EQ(last.withSurface, round == 0);
    // Byte 100 lies inside the surface that NewSurface filled with 7, so the receiver's picture
    // shows the same memory.
    EXPECT_EQ(static_cast<uint8_t*>(IOSurfaceGetBaseAddress(picture.get()))[100], 7);
    EXPECT_EQ(IOSurfaceGetAllocSize(picture.get()), IOSurfaceGetAllocSize(surface.get()));
    EXPECT_TRUE(IOSurfaceIsInUse(surface.get()));
    // Dropping the receiver's only picture hands it back, so the sender no longer counts the
    // surface as in use.
    picture = {};
    EXPECT_FALSE(IOSurfaceIsInUse(surface.get()));
  }
  // Three rounds, three hand-backs, each with this surface's id.
  EXPECT_EQ(handedBack, std::vector<int64_t>(3, IOSurfaceGetID(surface.get())));
}

TEST_F(SurfaceCacheTest, TheCachesStayBoundedAndAlike) {
  std::vector<cf::CRef<IOSurfaceRef>> surfaces;
  // kCachedSurfaces + 1 distinct surfaces, one more than the cache holds, so the last Pass must
  // evict one.
  for (size_t i = 0; i <= kCachedSurfaces; ++i) {
    surfaces.push_back(NewSurface(static_cast<uint8_t>(i)));
    ASSERT_TRUE(Pass(surfaces.back().get()));
  }
  // The oldest went to make room; sent again, it brings its descriptor again.
  EXPECT_EQ(last.forgotten, std::vector<int64_t>{IOSurfaceGetID(surfaces[0].get())});
  ASSERT_TRUE(Pass(surfaces[0].get()));
  EXPECT_TRUE(last.withSurface);
  // A surface that only the cache keeps is forgotten with the next picture.
  const int64_t gone = IOSurfaceGetID(surfaces[5].get());
  surfaces[5] = {};
  ASSERT_TRUE(Pass(surfaces[1].get()));
  EXPECT_EQ(last.forgotten, std::vector<int64_t>{gone});
}

TEST_F(SurfaceCacheTest, APeerHoldsABoundedNumberOfPictures) {
  cf::CRef<IOSurfaceRef> surface = NewSurface(1);
  std::vector<cf::CRef<IOSurfaceRef>> held;
  // kLentPictures pictures are held at once, and none is handed back.
  for (size_t i = 0; i < kLentPictures; ++i) held.push_back(Pass(surface.get()));
  // The sender refuses a picture beyond the limit. Pass's own check confirms that Send reported
  // the failure.
  EXPECT_FALSE(Pass(surface.get()));
  // Handing one back frees one place.
  held.pop_back();
  EXPECT_TRUE(Pass(surface.get()));
}

TEST_F(SurfaceCacheTest, AGonePeerHoldsNothing) {
  cf::CRef<IOSurfaceRef> surface = NewSurface(1);
  cf::CRef<IOSurfaceRef> picture = Pass(surface.get());
  // Clearing the sender drops its in-use count, even though the receiver's picture is still held.
  sender.Clear();
  EXPECT_FALSE(IOSurfaceIsInUse(surface.get()));
  // With both sides cleared, the next picture must bring the descriptor again.
  receiver.Clear();
  ASSERT_TRUE(Pass(surface.get()));
  EXPECT_TRUE(last.withSurface);
}

TEST_F(SurfaceCacheTest, APictureThatDidNotGoIsNotCounted) {
  cf::CRef<IOSurfaceRef> surface = NewSurface(1);
  failSends = true;
  EXPECT_FALSE(Pass(surface.get()));
  // A message that did not go leaves no in-use mark.
  EXPECT_FALSE(IOSurfaceIsInUse(surface.get()));
  failSends = false;
  ASSERT_TRUE(Pass(surface.get()));
  // Nor does it count as sent: the next picture still brings the descriptor.
  EXPECT_TRUE(last.withSurface);
}

// Messages from a hostile sender: refused and handed back at once.
TEST_F(SurfaceCacheTest, MessagesNamingNoGoodSurfaceAreRefused) {
  const auto unsealed = []() -> xpc_object_t {
    // Sealing is allowed on this memfd but never applied, and the descriptor is wrapped as a
    // surface.
    const int fd = memfd_create("IOSurface", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_EQ(ftruncate(fd, 1 << 16), 0);
    return new xpc::CDescriptor(XPC_TYPE_IOSURFACE, fd, -1);
  };
  struct SCase {
    const char* name;
    xpc_object_t sid;
    xpc_object_t surface;
  } cases[] = {
      {"no sid", nullptr, nullptr},
      {"sid not a number", xpc_string_create("1"), nullptr},
      {"an id never sent", xpc_int64_create(12345), nullptr},
      {"unsealed memory", xpc_int64_create(12346), unsealed()},
      {"surface not a surface", xpc_int64_create(12347), xpc_int64_create(3)},
  };
  for (const SCase& c : cases) {
    CXpc m(cmioext::wire::NewDictionary());
    if (c.sid) xpc_dictionary_set_value(m.get(), "sid", c.sid);
    if (c.surface) xpc_dictionary_set_value(m.get(), "surface", c.surface);
    // Each message is refused. The ones with a numeric sid are also handed back at once.
    EXPECT_EQ(receiver.Take(m.get()), nullptr) << c.name;
    // The dictionary holds its own reference to each value it was given, so the case's reference
    // is released here.
    for (xpc_object_t o : {c.sid, c.surface})
      if (o) xpc_release(o);
  }
  // "no sid" and the string sid give nothing to hand back. The three numeric ids come back in case
  // order.
  EXPECT_EQ(handedBack, (std::vector<int64_t>{12345, 12346, 12347}));
}
