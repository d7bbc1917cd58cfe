/*
 * Records open keys and, for each key, the threads inside a callback, all under one mutex.
 * Openings are counted, so two Opens need two Closes. Close drops one opening, then waits until
 * every callback still running for the key is on the calling thread, so a Close from inside a
 * callback returns.
 */
#include "vdevice/ListenerGate.h"

namespace vdevice {

void CListenerGate::Open(const SKey& key) {
  base::CLockGuard lock(m_Mutex);
  m_Open.insert(key);
}

void CListenerGate::Close(const SKey& key) {
  base::CUniqueLock lock(m_Mutex);
  auto open = m_Open.find(key);
  if (open != m_Open.end()) m_Open.erase(open);
  const std::thread::id self = std::this_thread::get_id();
  lock.Wait(m_Left, [&]() REQUIRES(m_Mutex) {
    auto range = m_Running.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second != self) return false;
    return true;
  });
}

bool CListenerGate::Enter(const SKey& key) {
  base::CLockGuard lock(m_Mutex);
  if (!m_Open.count(key)) return false;
  m_Running.emplace(key, std::this_thread::get_id());
  return true;
}

void CListenerGate::Leave(const SKey& key) {
  {
    base::CLockGuard lock(m_Mutex);
    auto range = m_Running.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == std::this_thread::get_id()) {
        m_Running.erase(it);
        break;
      }
  }
  m_Left.notify_all();
}

}  // namespace vdevice
