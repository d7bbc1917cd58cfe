/*
 * Keeps one process-wide table that maps handle numbers to shared objects under a mutex. Numbers
 * count up from 1, so 0 is never given out and can mean "none" to IOIteratorNext's callers.
 * Iterators queue devices under their own mutex, so Push from the port and Take from the client
 * never race.
 */
#include "platform/iokit/IOObjects.h"

#include <map>

namespace iokit {
namespace {

struct STable {
  base::CMutex mutex;
  io_object_t next GUARDED_BY(mutex) = 1;
  std::map<io_object_t, std::shared_ptr<SObject>> entries GUARDED_BY(mutex);
};

STable& Table() {
  static STable* table = new STable();  // handles may be released during exit
  return *table;
}

}  // namespace

void CIteratorObject::Push(SUsbDevice device) {
  base::CLockGuard lock(m_Mutex);
  m_Pending.push_back(std::move(device));
}

std::optional<SUsbDevice> CIteratorObject::Take() {
  base::CLockGuard lock(m_Mutex);
  // An empty queue yields nothing, which IOIteratorNext turns into 0.
  if (m_Pending.empty()) return std::nullopt;
  SUsbDevice device = std::move(m_Pending.front());
  m_Pending.pop_front();
  return device;
}

io_object_t NewHandle(std::shared_ptr<SObject> object) {
  STable& t = Table();
  base::CLockGuard lock(t.mutex);
  const io_object_t handle = t.next++;
  t.entries[handle] = std::move(object);
  return handle;
}

std::shared_ptr<SObject> Lookup(io_object_t handle) {
  STable& t = Table();
  base::CLockGuard lock(t.mutex);
  auto it = t.entries.find(handle);
  // Returns a shared owner, so the object outlives a concurrent release while the caller still
  // uses it.
  return it == t.entries.end() ? nullptr : it->second;
}

bool ReleaseHandle(io_object_t handle) {
  std::shared_ptr<SObject> gone;  // freed after unlocking
  STable& t = Table();
  base::CLockGuard lock(t.mutex);
  auto it = t.entries.find(handle);
  if (it == t.entries.end()) return false;
  gone = std::move(it->second);
  t.entries.erase(it);
  return true;
}

}  // namespace iokit
