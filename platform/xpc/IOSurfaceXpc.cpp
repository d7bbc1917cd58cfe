#include "platform/xpc/IOSurfaceXpc.h"

#include "platform/xpc/XpcObjects.h"

xpc_object_t IOSurfaceCreateXPCObject(IOSurfaceRef surface) {
  if (!surface) return nullptr;
  // Its own holder: the surface stays in use while the object lives, on its way
  // to another process too, until the receiver has taken the surface.
  const int fd = iosurface::OpenHold(iosurface::Descriptor(surface));
  return fd < 0 ? nullptr : new xpc::CDescriptor(XPC_TYPE_IOSURFACE, fd, -1);
}

IOSurfaceRef IOSurfaceLookupFromXPCObject(xpc_object_t object) {
  auto* d = xpc::As<xpc::CDescriptor>(object, XPC_TYPE_IOSURFACE);
  return d ? iosurface::Import(d->fd) : nullptr;
}
