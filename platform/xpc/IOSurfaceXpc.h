#pragma once
// IOSurfaces as XPC objects: the object carries the surface's memfd, so the
// pixels cross processes without a copy.
#include "platform/iosurface/IOSurface.h"
#include "platform/xpc/Xpc.h"

// A new XPC object for the surface (+1), or null. The surface is in use
// (IOSurfaceIsInUse) while the object lives, sent or not, until its receiver has
// taken the surface.
xpc_object_t IOSurfaceCreateXPCObject(IOSurfaceRef surface);
// The surface behind the object (+1), or null when it is no IOSurface object or
// its memory fails the checks of iosurface::Import.
IOSurfaceRef IOSurfaceLookupFromXPCObject(xpc_object_t object);
