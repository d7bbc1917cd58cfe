// XPC messages from untrusted datagrams, with descriptors beside them: the first
// byte says which descriptors arrive (a sealed surface, an unsealed memfd, a
// packet socket, a pipe), the rest is the datagram. Any input gives null or a
// message; every descriptor is closed once the message goes, and every surface
// that passes its checks can be read to its end.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/xpc/IOSurfaceXpc.h"
#include "platform/xpc/XpcWire.h"

namespace {

int SealedSurface() {
  int64_t side = 4;
  cf::CRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt64Type, &side));
  const void* keys[] = {kIOSurfaceWidth, kIOSurfaceHeight, kIOSurfaceBytesPerRow};
  const void* values[] = {n.get(), n.get(), n.get()};
  cf::CRef<CFDictionaryRef> props(CFDictionaryCreate(nullptr, keys, values, 3, &kCFTypeDictionaryKeyCallBacks,
                                                     &kCFTypeDictionaryValueCallBacks));
  cf::CRef<IOSurfaceRef> surface(IOSurfaceCreate(props.get()));
  return dup(iosurface::Descriptor(surface.get()));
}

int OtherEnd(int (*make)(int[2])) {
  int pair[2];
  if (make(pair) != 0) return -1;
  close(pair[1]);
  return pair[0];
}

void Walk(xpc_object_t object, int depth) {
  if (depth > 40) std::abort();
  if (xpc_get_type(object) == XPC_TYPE_IOSURFACE) {
    cf::CRef<IOSurfaceRef> surface(IOSurfaceLookupFromXPCObject(object));
    if (surface) {
      const auto* p = static_cast<const volatile uint8_t*>(IOSurfaceGetBaseAddress(surface.get()));
      (void)p[IOSurfaceGetAllocSize(surface.get()) - 1];
    }
  } else if (xpc_get_type(object) == XPC_TYPE_ARRAY) {
    for (size_t i = 0; i < xpc_array_get_count(object); ++i) Walk(xpc_array_get_value(object, i), depth + 1);
  } else if (xpc_get_type(object) == XPC_TYPE_DICTIONARY) {
    for (auto& e : static_cast<xpc::CDictionary*>(object)->entries) Walk(e.second.get(), depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::function<int()> makers[] = {
      SealedSurface,
      [] { return memfd_create("loose", MFD_CLOEXEC | MFD_ALLOW_SEALING); },
      [] { return OtherEnd([](int p[2]) { return socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, p); }); },
      [] { return OtherEnd([](int p[2]) { return pipe2(p, O_CLOEXEC); }); },
  };
  std::vector<int> fds;
  for (size_t i = 0; i < 4; ++i)
    if (data[0] & (1u << i)) fds.push_back(makers[i]());
  const std::vector<int> given = fds;

  xpc::SEnvelope envelope;
  xpc::CDictionary* message = xpc::DecodeMessage(data + 1, size - 1, fds, envelope);
  if (!fds.empty()) std::abort();  // every descriptor was taken over
  if (message) {
    Walk(message, 0);
    xpc_release(message);
  }
  for (int fd : given)
    if (fd >= 0 && fcntl(fd, F_GETFD) != -1) std::abort();  // still open after the message went
  return 0;
}
