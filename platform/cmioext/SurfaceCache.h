#pragma once
// Pictures on a runtime connection. A surface's memfd crosses once; every
// message names its surface by "sid" (the sender's IOSurfaceGetID) and carries
// the surface only when the receiver does not have it yet. The sender decides
// what the receiver keeps: "forget" lists the ids it may drop, so both caches
// stay alike and bounded. The receiver hands each picture back
// ({op: handback, sid}) once it is done with it; until then the sender counts
// the surface as in use (IOSurfaceIsInUse).
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/iosurface/IOSurface.h"
#include "platform/xpc/Xpc.h"

namespace cmioext {

constexpr size_t kCachedSurfaces = 16;  // descriptors kept per connection and direction
constexpr size_t kLentPictures = 64;    // pictures a peer may hold at once

class CSurfaceSender {
 public:
  // Puts the picture into `message` and sends it with `send`. False when the
  // peer holds kLentPictures already, or the surface cannot be sent.
  bool Send(xpc_object_t message, IOSurfaceRef surface, const std::function<bool(xpc_object_t)>& send);
  // A handback message from the peer.
  void HandedBack(xpc_object_t message);
  // The peer has gone: it holds nothing.
  void Clear();
  // The descriptors of the surfaces the peer has (borrowed: valid while they
  // stay cached); `alone`: only those that nothing here holds but the cache.
  std::vector<int> CachedDescriptors(bool alone);

 private:
  using SEntry = std::pair<IOSurfaceID, cf::CRef<IOSurfaceRef>>;
  base::CMutex m_SendMutex;  // one send at a time keeps the peer's cache in step
  std::list<SEntry> m_Cached GUARDED_BY(m_SendMutex);  // the memories the peer has, latest first
  base::CMutex m_Mutex;
  std::multimap<IOSurfaceID, cf::CRef<IOSurfaceRef>> m_Lent GUARDED_BY(m_Mutex);
};

class CSurfaceReceiver {
 public:
  // `handBack` sends a handback for an id; it may run on any thread, after the
  // receiver has gone too.
  explicit CSurfaceReceiver(std::function<void(int64_t)> handBack) : m_HandBack(std::move(handBack)) {}
  // The message's picture (+1), handed back when its last reference goes; null,
  // and handed back at once, when the message names no surface it has or brings
  // one that fails the checks of iosurface::Import.
  IOSurfaceRef Take(xpc_object_t message);
  void Clear();

 private:
  const std::function<void(int64_t)> m_HandBack;
  base::CMutex m_Mutex;
  std::map<int64_t, cf::CRef<IOSurfaceRef>> m_Cached GUARDED_BY(m_Mutex);
};

// A handback function over `connection`, which it retains.
std::function<void(int64_t)> HandBackOn(xpc_connection_t connection);

}  // namespace cmioext
