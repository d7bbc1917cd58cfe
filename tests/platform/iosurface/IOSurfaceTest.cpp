// Surfaces on sealed memfds: what a receiver refuses before mapping, and who
// holds a surface.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DescriptorPassing.h"
#include "platform/iosurface/IOSurface.h"
#include "platform/xpc/IOSurfaceXpc.h"
#include "platform/xpc/XpcObjects.h"
#include "tests/XpcWrapper/XpcTesting.h"

namespace {

using iosurface::SHeader;

struct SMemory {
  const char* name;
  unsigned seals;
  SHeader header;
  off_t size;  // of the whole memory
};

constexpr unsigned kFixed = F_SEAL_SHRINK | F_SEAL_GROW;
// A 16 x 4 picture with 16-byte rows: 16 × 4 = 64 bytes, equal to the allocation size, so the
// memory must be exactly the header plus 64 bytes.
constexpr SHeader kGood{iosurface::kMagic, 16, 4, 16, 0, 0, 64};
constexpr off_t kGoodSize = iosurface::kHeaderSize + 64;

// Takes the header by value and sets one field through a pointer to member, so each case bends a
// single field of its own copy of kGood.
SHeader With(SHeader h, uint32_t SHeader::*field, uint32_t value) {
  h.*field = value;
  return h;
}

int MakeMemory(const SMemory& m) {
  const int fd = memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (ftruncate(fd, m.size) != 0) return -1;
  // A memory smaller than the header, as in the 10-byte case, gets no header written.
  if (m.size >= static_cast<off_t>(sizeof m.header)) pwrite(fd, &m.header, sizeof m.header, 0);
  // Seals go on last: once shrinking and growing are sealed, the ftruncate above would fail. A
  // seals value of 0 leaves the memory unsealed.
  if (m.seals) fcntl(fd, F_ADD_SEALS, m.seals);
  return fd;
}

TEST(IOSurfaceTest, ReceiverChecksBeforeMapping) {
  SHeader bigAlloc = kGood;
  // The header claims 1 MiB while the memory holds the header plus only 64 bytes.
  bigAlloc.allocSize = 1u << 20;
  // For "huge height", 0x80000000 rows of 16 bytes is 2^35 bytes, which wraps to 0 in 32-bit
  // arithmetic, so this case catches a size check that multiplies in 32 bits.
  const std::vector<SMemory> refused = {
      {"not sealed", 0, kGood, kGoodSize},
      {"may grow", F_SEAL_SHRINK, kGood, kGoodSize},
      {"may shrink", F_SEAL_GROW, kGood, kGoodSize},
      {"smaller than its header", kFixed, kGood, 10},
      {"header only", kFixed, kGood, iosurface::kHeaderSize},
      {"size and header disagree", kFixed, bigAlloc, kGoodSize},
      {"bad magic", kFixed, With(kGood, &SHeader::magic, 0), kGoodSize},
      {"no width", kFixed, With(kGood, &SHeader::width, 0), kGoodSize},
      {"rows shorter than the width", kFixed, With(kGood, &SHeader::bytesPerRow, 8), kGoodSize},
      {"rows past the memory", kFixed, With(kGood, &SHeader::height, 5), kGoodSize},
      {"huge height", kFixed, With(kGood, &SHeader::height, 0x80000000u), kGoodSize},
  };
  // Each case must make Import return nullptr; the trace names the case that did not.
  for (const SMemory& m : refused) {
    SCOPED_TRACE(m.name);
    const int fd = MakeMemory(m);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(iosurface::Import(fd), nullptr);
    close(fd);
  }
  const int fd = MakeMemory({"good", kFixed, kGood, kGoodSize});
  cf::CRef<IOSurfaceRef> surface(iosurface::Import(fd));
  // The caller's descriptor is closed before the surface is used, so the imported surface must not
  // rely on it staying open.
  close(fd);
  ASSERT_TRUE(surface);
  EXPECT_EQ(IOSurfaceGetWidth(surface.get()), 16u);
  EXPECT_EQ(IOSurfaceGetAllocSize(surface.get()), 64u);
}

TEST(IOSurfaceTest, CreationRefusesImpossibleSizes) {
  EXPECT_EQ(IOSurfaceCreate(nullptr), nullptr);
  // A zero width and a width of 16385 are both refused.
  EXPECT_EQ(xpctest::MakeSurface(0, 4, 0), nullptr);
  EXPECT_EQ(xpctest::MakeSurface(16385, 4, 0), nullptr);
  cf::CRef<IOSurfaceRef> s(xpctest::MakeSurface(1920, 1080, 0));
  ASSERT_TRUE(s);
  // The allocation size equals width × height, 2,073,600 bytes here.
  EXPECT_EQ(IOSurfaceGetAllocSize(s.get()), 1920u * 1080u);
  EXPECT_EQ(IOSurfaceLock(s.get(), 0, nullptr), kIOReturnSuccess);
}

TEST(IOSurfaceTest, InUseWhileAnyProcessHoldsIt) {
  cf::CRef<IOSurfaceRef> s(xpctest::MakeSurface(8, 8, 0));
  ASSERT_TRUE(s);
  // A fresh surface has no holder, and one increment followed by one decrement returns it to not
  // in use.
  EXPECT_FALSE(IOSurfaceIsInUse(s.get()));
  IOSurfaceIncrementUseCount(s.get());
  EXPECT_TRUE(IOSurfaceIsInUse(s.get()));
  IOSurfaceDecrementUseCount(s.get());
  EXPECT_FALSE(IOSurfaceIsInUse(s.get()));

  // Another process holds it until it dies, however it dies.
  char path[40];
  // In the forked child, /proc/self names the child, which inherited the same descriptor number.
  // Reopening that path gives the child its own open of the same memory, and so its own flock.
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", iosurface::Descriptor(s.get()));
  int ready[2];
  // The pipe tells the parent that the child holds its shared lock, so the in-use check cannot run
  // before the lock is taken.
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  const pid_t child = fork();
  if (child == 0) {
    const int hold = open(path, O_RDONLY);
    if (hold < 0 || flock(hold, LOCK_SH) != 0) _exit(1);
    const char one = 1;
    if (write(ready[1], &one, 1) != 1) _exit(1);
    for (;;) pause();
  }
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  EXPECT_TRUE(IOSurfaceIsInUse(s.get()));
  // SIGKILL gives the child no chance to unlock. The kernel drops its flock when the process ends,
  // and waitpid makes sure it has ended before the check.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(IOSurfaceIsInUse(s.get()));
  close(ready[0]);
  close(ready[1]);
}

// Its XPC object holds it while it lives, on its way to another process too,
// until the receiver has taken it: a sender's pool never writes a picture
// still in flight. A receiver that is told when it is done (no hold) holds
// nothing after that.
TEST(IOSurfaceTest, AnXpcObjectHoldsItUntilTheReceiverHasTakenIt) {
  cf::CRef<IOSurfaceRef> s(xpctest::MakeSurface(8, 8, 0));
  ASSERT_TRUE(s);
  xpc_object_t object = IOSurfaceCreateXPCObject(s.get());
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(IOSurfaceIsInUse(s.get()));
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
  const char byte = 0;
  // The object's own descriptor is what travels over the socket.
  const int fd = xpc::As<xpc::CDescriptor>(object, XPC_TYPE_IOSURFACE)->fd;
  ASSERT_EQ(platform::SendWithDescriptors(pair[0], &byte, 1, {fd}, 0), 1);
  xpc_release(object);
  // The descriptor now sits in the socket's queue, so releasing the object alone must not end the
  // hold.
  EXPECT_TRUE(IOSurfaceIsInUse(s.get()));  // on its way

  char got = 0;
  std::vector<int> fds;
  int flags = 0;
  ASSERT_EQ(platform::ReceiveWithDescriptors(pair[1], &got, 1, fds, 0, &flags), 1);
  ASSERT_EQ(fds.size(), 1u);
  // Passing false imports without taking a hold, so once the received descriptor is closed nothing
  // holds the surface.
  cf::CRef<IOSurfaceRef> taken(iosurface::Import(fds[0], false));
  ASSERT_TRUE(taken);
  close(fds[0]);
  EXPECT_FALSE(IOSurfaceIsInUse(s.get()));
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
