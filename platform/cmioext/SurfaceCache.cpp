/*
 * Moves IOSurface pictures over an XPC connection so that each surface's memory crosses only once.
 * CSurfaceSender keeps two pieces of state. Under m_SendMutex it holds a latest-first list of the
 * memories the peer should hold. Under m_Mutex it holds a multimap of the pictures lent out. Send
 * adds the surface to a message only when the peer lacks it, and names the ids to drop in
 * "forget"; HandedBack and Clear undo the use counts of lent pictures. CSurfaceReceiver mirrors
 * that cache in Take, applying "forget" before storing a new surface, and returns a view whose
 * last release calls the hand-back function that HandBackOn builds over a retained connection.
 */
#include "platform/cmioext/SurfaceCache.h"

#include <memory>

#include "platform/cmioext/Wire.h"
#include "platform/xpc/IOSurfaceXpc.h"
#include "platform/xpc/XpcObjects.h"

namespace cmioext {

using wire::CXpc;

namespace {

// Ids go as int64 values because Take reads them back with xpc_array_get_int64; the CXpc drops the
// local reference once the array holds the value.
void AppendId(xpc_object_t array, IOSurfaceID id) {
  CXpc n(xpc_int64_create(id));
  xpc_array_append_value(array, n.get());
}

}  // namespace

bool CSurfaceSender::Send(xpc_object_t message, IOSurfaceRef surface,
                          const std::function<bool(xpc_object_t)>& send) {
  if (!surface) return false;
  // m_SendMutex is held for the whole send, so two sends cannot rebuild m_Cached from the same old
  // list; the lent check takes only m_Mutex, the lock HandedBack uses.
  base::CLockGuard sending(m_SendMutex);
  {
    base::CLockGuard lock(m_Mutex);
    if (m_Lent.size() >= kLentPictures) return false;
  }
  const IOSurfaceID id = IOSurfaceGetID(surface);
  // The peer keeps what this side still uses, the latest first.
  CXpc forget(xpc_array_create(nullptr, 0));
  std::list<SEntry> next;
  bool known = false;
  // Builds the next cache: the id being sent is taken out of its old place, and entries held by
  // nothing but the cache (retain count 1) are dropped and named in forget. Example: the cache is
  // [A,B,C], only the cache holds B, and C is sent: forget is [B], next is [A], and then it
  // becomes [C,A].
  for (const SEntry& e : m_Cached) {
    if (e.first == id)
      known = true;
    else if (CFGetRetainCount(e.second.get()) == 1)
      AppendId(forget.get(), e.first);
    else
      next.push_back(e);
  }
  // An old entry is evicted only when a new id will be added: with 16 kept and an unknown id, the
  // oldest (back) goes into forget.
  if (!known && next.size() >= kCachedSurfaces) {
    AppendId(forget.get(), next.back().first);
    next.pop_back();
  }
  // The cache holds iosurface::Memory(surface), so the retain-count test above counts the holders
  // of that object.
  next.emplace_front(id, cf::CRef<IOSurfaceRef>::Retained(iosurface::Memory(surface)));
  if (!known) {
    CXpc object(IOSurfaceCreateXPCObject(surface));
    // Failing here returns before anything is lent and before m_Cached changes, so both sides keep
    // their previous caches.
    if (!object.get()) return false;
    xpc_dictionary_set_value(message, "surface", object.get());
  }
  xpc_dictionary_set_int64(message, "sid", id);
  if (xpc_array_get_count(forget.get())) xpc_dictionary_set_value(message, "forget", forget.get());
  // Lent before it goes: the handback may come before `send` returns.
  IOSurfaceIncrementUseCount(surface);
  std::multimap<IOSurfaceID, cf::CRef<IOSurfaceRef>>::iterator lent;
  {
    base::CLockGuard lock(m_Mutex);
    // A multimap, because the same surface may be lent several times at once; each handback
    // returns one entry.
    lent = m_Lent.emplace(id, cf::CRef<IOSurfaceRef>::Retained(surface));
  }
  // On a failed send only this call's lent entry is removed, matched by pointer, and its use count
  // is undone; m_Cached is not swapped, so the unsent forget list and new entry are discarded.
  if (!send(message)) {
    cf::CRef<IOSurfaceRef> back;
    {
      base::CLockGuard lock(m_Mutex);
      for (auto it = m_Lent.lower_bound(id); it != m_Lent.end() && it->first == id; ++it)
        if (it->second.get() == surface) {
          back = std::move(it->second);
          m_Lent.erase(it);
          break;
        }
    }
    if (back) IOSurfaceDecrementUseCount(back.get());
    return false;
  }
  // The new cache is adopted only after the peer was sent the message describing it.
  m_Cached.swap(next);
  return true;
}

void CSurfaceSender::HandedBack(xpc_object_t message) {
  uint32_t sid = 0;
  // A handback without a sid, or with one outside the uint32 range, is ignored.
  if (!wire::GetU32(message, "sid", sid)) return;
  cf::CRef<IOSurfaceRef> back;
  {
    base::CLockGuard lock(m_Mutex);
    // Removes one lent entry for the id; with several outstanding, each handback returns one.
    auto it = m_Lent.find(sid);
    if (it == m_Lent.end()) return;
    back = std::move(it->second);
    m_Lent.erase(it);
  }
  // The use count is decremented outside m_Mutex.
  IOSurfaceDecrementUseCount(back.get());
}

void CSurfaceSender::Clear() {
  std::multimap<IOSurfaceID, cf::CRef<IOSurfaceRef>> lent;
  {
    base::CLockGuard lock(m_Mutex);
    // Lent entries are swapped out under the lock and decremented after it is released.
    lent.swap(m_Lent);
  }
  for (auto& [id, surface] : lent) IOSurfaceDecrementUseCount(surface.get());
  base::CLockGuard sending(m_SendMutex);
  // Emptying the cache makes the next Send of every surface carry the surface again, as a new peer
  // has none.
  m_Cached.clear();
}

std::vector<int> CSurfaceSender::CachedDescriptors(bool alone) {
  base::CLockGuard sending(m_SendMutex);
  std::vector<int> descriptors;
  for (const SEntry& e : m_Cached)
    if (!alone || CFGetRetainCount(e.second.get()) == 1) descriptors.push_back(iosurface::Descriptor(e.second.get()));
  return descriptors;
}

IOSurfaceRef CSurfaceReceiver::Take(xpc_object_t message) {
  xpc_object_t sidObject = xpc_dictionary_get_value(message, "sid");
  // Without a numeric sid there is no id to hand back, so this returns null and sends nothing.
  if (xpc_get_type(sidObject) != XPC_TYPE_INT64) return nullptr;
  const int64_t sid = xpc_int64_get_value(sidObject);
  cf::CRef<IOSurfaceRef> memory;
  {
    base::CLockGuard lock(m_Mutex);
    xpc_object_t forget = xpc_dictionary_get_value(message, "forget");
    // "forget" is applied first, so the size check below sees the room the sender has freed.
    for (size_t i = 0; xpc_get_type(forget) == XPC_TYPE_ARRAY && i < xpc_array_get_count(forget); ++i)
      m_Cached.erase(xpc_array_get_int64(forget, i));
    if (auto* d = xpc::As<xpc::CDescriptor>(xpc_dictionary_get_value(message, "surface"), XPC_TYPE_IOSURFACE)) {
      // Held by the cache without a lock: only the pictures taken count.
      cf::CRef<IOSurfaceRef> fresh(iosurface::Import(d->fd, false));
      // The fresh memory is stored when it replaces an id already cached or there is room; if the
      // import failed or the cache is full, the id is erased so a stale entry is not used, and the
      // lookup below then fails.
      if (fresh && (m_Cached.count(sid) || m_Cached.size() < kCachedSurfaces)) m_Cached[sid] = std::move(fresh);
      else m_Cached.erase(sid);
    }
    auto it = m_Cached.find(sid);
    if (it != m_Cached.end()) memory = it->second;
  }
  if (!memory) {
    // Handing back even on failure lets the sender drop the lent entry and its use count.
    m_HandBack(sid);
    return nullptr;
  }
  // The callback captures a copy of the function, not the receiver, so it can run after the
  // receiver is gone.
  std::function<void(int64_t)> handBack = m_HandBack;
  return iosurface::View(memory.get(), [handBack, sid]() { handBack(sid); });
}

void CSurfaceReceiver::Clear() {
  std::map<int64_t, cf::CRef<IOSurfaceRef>> cached;
  // The lock is declared after `cached`, so it is released first, and the old surfaces are
  // released outside the mutex.
  base::CLockGuard lock(m_Mutex);
  cached.swap(m_Cached);
}

std::function<void(int64_t)> HandBackOn(xpc_connection_t connection) {
  // The shared_ptr owns one XPC retain and releases it when the last copy of the returned function
  // goes.
  std::shared_ptr<_xpc_connection_s> held(static_cast<xpc_connection_t>(xpc_retain(connection)),
                                          [](xpc_connection_t c) { xpc_release(c); });
  return [held](int64_t sid) {
    CXpc message(wire::NewDictionary());
    xpc_dictionary_set_string(message.get(), "op", "handback");
    xpc_dictionary_set_int64(message.get(), "sid", sid);
    // Sent without waiting for a reply.
    xpc_connection_send_message(held.get(), message.get());
  };
}

}  // namespace cmioext
