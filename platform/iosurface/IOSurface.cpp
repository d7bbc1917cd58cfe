/*
 * Creates, imports and inspects shared pixel surfaces. IOSurfaceCreate fills a header, writes it
 * at the start of a freshly sealed memfd and keeps a writable mapping. Import checks a received
 * memfd's seals, size and header before mapping an open file of its own read-only. An __IOSurface
 * either owns its descriptor and mapping or, as a view, borrows them from the surface it retains
 * as base, so ids and use counts are read through Memory(). In-use answers combine this process's
 * count with a flock probe: holders elsewhere keep a shared lock that makes a non-blocking
 * exclusive lock fail.
 */
#include "platform/iosurface/IOSurface.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/iosurface/SealedMemory.h"

const CFStringRef kIOSurfaceWidth = CFSTR("IOSurfaceWidth");
const CFStringRef kIOSurfaceHeight = CFSTR("IOSurfaceHeight");
const CFStringRef kIOSurfaceBytesPerRow = CFSTR("IOSurfaceBytesPerRow");
const CFStringRef kIOSurfacePixelFormat = CFSTR("IOSurfacePixelFormat");
const CFStringRef kIOSurfaceAllocSize = CFSTR("IOSurfaceAllocSize");

namespace {

// The largest width or height accepted.
constexpr uint32_t kMaxSide = 16384;

CFTypeID SurfaceType() {
  static const CFTypeID type = cf::RegisterType("IOSurface");
  return type;
}

// Rejects a header whose numbers describe no surface: with width 100, height 50 and 400 bytes per
// row, allocSize must be at least 20000. The product is taken in 64 bits, so 16384 rows of a wide
// row cannot wrap.
bool Plausible(const iosurface::SHeader& h) {
  return h.magic == iosurface::kMagic && h.width >= 1 && h.width <= kMaxSide && h.height >= 1 &&
         h.height <= kMaxSide && h.bytesPerRow >= h.width &&
         h.allocSize >= static_cast<uint64_t>(h.bytesPerRow) * h.height;
}

}  // namespace

namespace iosurface {
namespace {

// A read-only open file of its own over the memory behind `fd`, or -1: locks
// belong to open files, and `fd`'s may carry another holder's.
int OpenOwn(int fd) {
  char path[40];
  // Reopening through /proc gives a new open file rather than a duplicate of fd, so a flock on it
  // stands apart from any lock on fd.
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return open(path, O_RDONLY | O_CLOEXEC);
}

}  // namespace
}  // namespace iosurface

// One surface object: an owner holds fd and map, while a view copies its base's fields and retains
// base for as long as it lives.
struct __IOSurface : cf::CRefObject {
  __IOSurface(int fd, void* map, size_t mapSize, const iosurface::SHeader& h, bool writable)
      : cf::CRefObject(SurfaceType()), fd(fd), map(map), mapSize(mapSize), header(h), writable(writable) {}
  // A view of `memory`, an owner of its memory.
  __IOSurface(__IOSurface* memory, std::function<void()> released)
      : cf::CRefObject(SurfaceType()),
        fd(memory->fd),
        map(memory->map),
        mapSize(memory->mapSize),
        header(memory->header),
        writable(memory->writable),
        base(memory),
        released(std::move(released)) {
    CFRetain(memory);
  }
  // A view runs released and drops its base without unmapping, since the mapping and descriptors
  // belong to the base.
  ~__IOSurface() override {
    if (base) {
      if (released) released();
      CFRelease(base);
      return;
    }
    munmap(map, mapSize);
    if (probe >= 0) close(probe);
    close(fd);
  }
  std::string Describe() const override {
    char text[96];
    // For example "100x50 rows 400".
    std::snprintf(text, sizeof text, "%ux%u rows %u", header.width, header.height, header.bytesPerRow);
    return text;
  }
  // The pixels start kHeaderSize (64) bytes into the mapping, after the header.
  uint8_t* Pixels() const { return static_cast<uint8_t*>(map) + iosurface::kHeaderSize; }

  const int fd;  // the creator's memfd, or this process's hold on a received one
  void* const map;
  const size_t mapSize;
  const iosurface::SHeader header;  // copied once: the memory's header may change under us
  const bool writable;
  __IOSurface* const base = nullptr;  // a view's owner of the memory, its id and use count
  const std::function<void()> released;
  // Every object, views included, draws a fresh id, but IOSurfaceGetID reports Memory()'s, so a
  // view shows its owner's.
  const IOSurfaceID id = NextId();
  std::atomic<int> useCount{0};
  // An open file of this process's own over the memory, made on the first
  // question whether another holds it, kept for the next ones.
  std::atomic<int> probe{-1};

  __IOSurface* Memory() { return base ? base : this; }

 private:
  static IOSurfaceID NextId() {
    static std::atomic<IOSurfaceID> next{1};
    return next++;
  }
};

CFTypeID IOSurfaceGetTypeID() { return SurfaceType(); }

namespace {

bool GetU32(CFDictionaryRef properties, CFStringRef key, uint32_t& out) {
  auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(properties, key));
  if (!number || CFGetTypeID(number) != CFNumberGetTypeID()) return false;
  int64_t value = 0;
  if (!CFNumberGetValue(number, kCFNumberSInt64Type, &value) || value < 0 || value > UINT32_MAX) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

IOSurfaceRef IOSurfaceCreate(CFDictionaryRef properties) {
  if (!properties) return nullptr;
  iosurface::SHeader h{};
  h.magic = iosurface::kMagic;
  if (!GetU32(properties, kIOSurfaceWidth, h.width) || !GetU32(properties, kIOSurfaceHeight, h.height) ||
      !GetU32(properties, kIOSurfaceBytesPerRow, h.bytesPerRow))
    return nullptr;
  // The pixel format is optional: when absent it stays 0 from the zeroed header.
  GetU32(properties, kIOSurfacePixelFormat, h.pixelFormat);
  uint32_t alloc = 0;
  // Without a size key the allocation is bytes per row x height: 400 x 50 gives 20000. A given
  // size below that fails Plausible.
  h.allocSize = GetU32(properties, kIOSurfaceAllocSize, alloc) ? alloc : uint64_t{h.bytesPerRow} * h.height;
  if (!Plausible(h)) return nullptr;

  // The memfd holds the header and the pixels: 64 + 20000 = 20064 bytes.
  const size_t size = iosurface::kHeaderSize + h.allocSize;
  void* map = nullptr;
  const int fd = iosurface::CreateSealedMemory("IOSurface", size, &map);
  if (fd < 0) return nullptr;
  std::memcpy(map, &h, sizeof h);
  // Created surfaces are writable; imported ones are not.
  return new __IOSurface(fd, map, size, h, true);
}

size_t IOSurfaceGetWidth(IOSurfaceRef s) { return s ? s->header.width : 0; }
size_t IOSurfaceGetHeight(IOSurfaceRef s) { return s ? s->header.height : 0; }
size_t IOSurfaceGetBytesPerRow(IOSurfaceRef s) { return s ? s->header.bytesPerRow : 0; }
OSType IOSurfaceGetPixelFormat(IOSurfaceRef s) { return s ? s->header.pixelFormat : 0; }
size_t IOSurfaceGetAllocSize(IOSurfaceRef s) { return s ? static_cast<size_t>(s->header.allocSize) : 0; }
void* IOSurfaceGetBaseAddress(IOSurfaceRef s) { return s ? s->Pixels() : nullptr; }

// Nothing is locked: the call only refuses a writing lock on a read-only surface, and the seed is
// always 0.
IOReturn IOSurfaceLock(IOSurfaceRef s, IOSurfaceLockOptions options, uint32_t* seed) {
  if (!s) return kIOReturnBadArgument;
  if (!(options & kIOSurfaceLockReadOnly) && !s->writable) return kIOReturnNotWritable;
  if (seed) *seed = 0;
  return kIOReturnSuccess;
}

IOReturn IOSurfaceUnlock(IOSurfaceRef s, IOSurfaceLockOptions, uint32_t* seed) {
  if (!s) return kIOReturnBadArgument;
  if (seed) *seed = 0;
  return kIOReturnSuccess;
}

IOSurfaceID IOSurfaceGetID(IOSurfaceRef s) { return s ? s->Memory()->id : 0; }

void IOSurfaceIncrementUseCount(IOSurfaceRef s) {
  if (s) ++s->Memory()->useCount;
}

// Never lowers the count below zero: at 0 the loop does not run. On failure compare_exchange_weak
// reloads n, so the loop retries with the current value.
void IOSurfaceDecrementUseCount(IOSurfaceRef s) {
  if (!s) return;
  std::atomic<int>& count = s->Memory()->useCount;
  int n = count.load();
  while (n > 0 && !count.compare_exchange_weak(n, n - 1)) {
  }
}

// Answers true without touching files while this process counts uses; otherwise it asks whether
// any other open file holds a shared lock on the memory. Failing to open the probe counts as in
// use.
Boolean IOSurfaceIsInUse(IOSurfaceRef s) {
  if (!s) return false;
  __IOSurface* memory = s->Memory();
  if (memory->useCount > 0) return true;
  // Another holder's shared lock refuses an exclusive one on an open file of
  // ours; one that is granted is given back at once.
  int probe = memory->probe.load();
  if (probe < 0) {
    const int opened = iosurface::OpenOwn(memory->fd);
    if (opened < 0) return true;
    // Only one probe is kept per memory: ours is installed only if the slot still holds -1.
    if (memory->probe.compare_exchange_strong(probe, opened))
      probe = opened;
    else
      close(opened);  // another thread's came first: `probe` holds it now
  }
  if (flock(probe, LOCK_EX | LOCK_NB) != 0) return true;
  flock(probe, LOCK_UN);
  return false;
}

namespace iosurface {

int Descriptor(IOSurfaceRef s) { return s ? s->fd : -1; }

// The shared lock belongs to the new open file, so it lasts until that file is closed or the
// process ends.
int OpenHold(int fd) {
  const int hold = OpenOwn(fd);
  if (hold < 0) return -1;
  if (flock(hold, LOCK_SH | LOCK_NB) != 0) {
    close(hold);
    return -1;
  }
  return hold;
}

IOSurfaceRef Import(int fd, bool hold) {
  const size_t size = SealedSize(fd);
  if (size < kHeaderSize) return nullptr;
  SHeader h{};
  // The header is read before mapping, and its allocSize must equal the sealed size less the
  // header: a 20064-byte memfd needs allocSize 20000.
  if (pread(fd, &h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) || !Plausible(h) ||
      h.allocSize != static_cast<uint64_t>(size) - kHeaderSize)
    return nullptr;
  // The surface keeps its own open file, not fd, so the caller may close fd at once.
  const int own = hold ? OpenHold(fd) : OpenOwn(fd);
  if (own < 0) return nullptr;
  // Mapped read-only, which is why the surface is made with writable false.
  void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, own, 0);
  if (map == MAP_FAILED) {
    close(own);
    return nullptr;
  }
  return new __IOSurface(own, map, size, h, false);
}

IOSurfaceRef View(IOSurfaceRef surface, std::function<void()> released) {
  // A view always points at owning memory, never at another view, since Memory() resolves a view
  // to its base.
  return surface ? new __IOSurface(surface->Memory(), std::move(released)) : nullptr;
}

IOSurfaceRef Memory(IOSurfaceRef surface) { return surface ? surface->Memory() : nullptr; }

}  // namespace iosurface
