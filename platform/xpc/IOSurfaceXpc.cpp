#include "platform/xpc/IOSurfaceXpc.h"

#include <fcntl.h>

#include "platform/xpc/XpcObjects.h"

xpc_object_t IOSurfaceCreateXPCObject(IOSurfaceRef surface) {
  if (!surface) return nullptr;
  const int fd = fcntl(iosurface::Descriptor(surface), F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? nullptr : new xpc::CDescriptor(XPC_TYPE_IOSURFACE, fd, -1);
}

IOSurfaceRef IOSurfaceLookupFromXPCObject(xpc_object_t object) {
  auto* d = xpc::As<xpc::CDescriptor>(object, XPC_TYPE_IOSURFACE);
  return d ? iosurface::Import(d->fd) : nullptr;
}
