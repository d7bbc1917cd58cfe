#pragma once
// Shared pixel memory as the plug-ins pass it between processes. A surface is a
// CF object over a sealed memfd: a fixed header (size and layout, written once by
// the creator) followed by the pixel bytes. The memfd cannot shrink or grow, so a
// process that maps one never faults on a page that went away. Surfaces cross
// processes as descriptors (IOSurfaceCreateXPCObject in platform/xpc).
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/cf/CoreFoundation.h"

using OSType = UInt32;
using IOReturn = int32_t;
using IOSurfaceLockOptions = uint32_t;
using IOSurfaceID = uint32_t;
constexpr IOReturn kIOReturnSuccess = 0;
constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xE00002C2);
constexpr IOReturn kIOReturnNotWritable = static_cast<IOReturn>(0xE00002E2);
constexpr IOSurfaceLockOptions kIOSurfaceLockReadOnly = 1;

struct __IOSurface;
using IOSurfaceRef = __IOSurface*;

// Keys of the creation properties (CFNumbers). Width, height and bytes per row are
// required; the allocation size defaults to bytes per row x height.
extern const CFStringRef kIOSurfaceWidth;
extern const CFStringRef kIOSurfaceHeight;
extern const CFStringRef kIOSurfaceBytesPerRow;
extern const CFStringRef kIOSurfacePixelFormat;
extern const CFStringRef kIOSurfaceAllocSize;

CFTypeID IOSurfaceGetTypeID();
// Null for missing or impossible sizes (width and height 1 to 16384, rows at
// least width bytes, allocation at least rows x height) or when no memory is left.
IOSurfaceRef IOSurfaceCreate(CFDictionaryRef properties);

// Unique among this process's surfaces; a view has its memory's.
IOSurfaceID IOSurfaceGetID(IOSurfaceRef surface);
size_t IOSurfaceGetWidth(IOSurfaceRef surface);
size_t IOSurfaceGetHeight(IOSurfaceRef surface);
size_t IOSurfaceGetBytesPerRow(IOSurfaceRef surface);
OSType IOSurfaceGetPixelFormat(IOSurfaceRef surface);
size_t IOSurfaceGetAllocSize(IOSurfaceRef surface);
// The pixel bytes. Surfaces received from another process are mapped read-only.
void* IOSurfaceGetBaseAddress(IOSurfaceRef surface);

// Locks only check the access: a writing lock on a received surface is refused.
IOReturn IOSurfaceLock(IOSurfaceRef surface, IOSurfaceLockOptions options, uint32_t* seed);
IOReturn IOSurfaceUnlock(IOSurfaceRef surface, IOSurfaceLockOptions options, uint32_t* seed);

// In use: counted up in this process (a connection counts a surface it sent
// until its peer hands it back), or held elsewhere: by an XPC object of it, here
// or on its way to another process, and by every process that holds a received
// surface (a shared lock on the memory that ends with the process, however it
// ends). A view counts on its memory.
void IOSurfaceIncrementUseCount(IOSurfaceRef surface);
void IOSurfaceDecrementUseCount(IOSurfaceRef surface);
Boolean IOSurfaceIsInUse(IOSurfaceRef surface);

namespace iosurface {

// The surface's memfd (borrowed: valid while the surface lives).
int Descriptor(IOSurfaceRef surface);

// A descriptor that marks this process as a holder of the memory behind `fd`
// (a shared lock on an open file of its own), or -1. Close it to let go.
int OpenHold(int fd);

// The surface of a memfd received from another process (+1), or null when the
// memory is not sealed against shrinking and growing, its size does not match its
// header or the header describes no possible surface. Never takes over `fd`.
// Without `hold` this process does not count as a holder (its peer is told
// when it is done instead).
IOSurfaceRef Import(int fd, bool hold = true);

// A new surface object over the memory of `surface` (+1), with its id and use
// count; `released` runs when its last reference goes, on that thread.
IOSurfaceRef View(IOSurfaceRef surface, std::function<void()> released);
// The surface that owns the memory of a view, or the surface itself (borrowed).
IOSurfaceRef Memory(IOSurfaceRef surface);

// Header layout, for tests that build hostile memory.
constexpr uint32_t kMagic = 0x5a535246;  // "ZSRF"
constexpr size_t kHeaderSize = 64;
struct SHeader {
  uint32_t magic;
  uint32_t width;
  uint32_t height;
  uint32_t bytesPerRow;
  uint32_t pixelFormat;
  uint32_t reserved;
  uint64_t allocSize;
};

}  // namespace iosurface
