/*
 * Delivers property changes to registered listeners, in order, on one notifier thread that is
 * started lazily. Changed copies the addresses into a deque and wakes the thread. Notify takes one
 * change at a time, copies the listener list, and calls each listener whose object and selector
 * match, holding m_Deliver. Remove erases first and then takes m_Deliver, so it waits for any
 * delivery in progress. The copied list is checked again before each call.
 */
#include "platform/cmio/Listeners.h"

#include <pthread.h>

#include <algorithm>

namespace cmio {

void CListeners::Add(CMIOObjectID object, CMIOObjectPropertySelector selector, CMIOObjectPropertyListenerProc proc,
                     void* clientData) {
  base::CLockGuard lock(m_Mutex);
  m_Listeners.push_back({object, selector, proc, clientData});
}

bool CListeners::Remove(CMIOObjectID object, CMIOObjectPropertySelector selector, CMIOObjectPropertyListenerProc proc,
                        void* clientData) {
  {
    base::CLockGuard lock(m_Mutex);
    // Only the first equal entry goes, so a listener added twice needs two Removes.
    auto it = std::find(m_Listeners.begin(), m_Listeners.end(), SListener{object, selector, proc, clientData});
    if (it == m_Listeners.end()) return false;
    m_Listeners.erase(it);
  }
  // A delivery in progress ends first, unless this is its thread.
  if (std::this_thread::get_id() != m_NotifierID.load()) std::lock_guard<std::mutex> delivering(m_Deliver);
  return true;
}

void CListeners::Changed(CMIOObjectID object, UInt32 count, const CMIOObjectPropertyAddress* addresses) {
  if (!count || !addresses) return;
  base::CLockGuard lock(m_Mutex);
  m_Changes.push_back({object, std::vector<CMIOObjectPropertyAddress>(addresses, addresses + count)});
  // The first change starts the thread; it is never joined.
  if (!m_Notifier.joinable()) m_Notifier = std::thread([this] { Notify(); });
  m_Wake.notify_one();
}

void CListeners::Notify() {
  pthread_setname_np(pthread_self(), "CMIOListeners");
  m_NotifierID = std::this_thread::get_id();
  for (;;) {
    SChange change;
    std::vector<SListener> listeners;
    {
      base::CUniqueLock lock(m_Mutex);
      lock.Wait(m_Wake, [this]() REQUIRES(m_Mutex) { return !m_Changes.empty(); });
      change = std::move(m_Changes.front());
      m_Changes.pop_front();
      listeners = m_Listeners;
    }
    std::lock_guard<std::mutex> delivering(m_Deliver);
    for (const SListener& l : listeners) {
      if (l.object != change.object) continue;
      std::vector<CMIOObjectPropertyAddress> heard;
      for (const CMIOObjectPropertyAddress& a : change.addresses)
        if (l.selector == a.mSelector || l.selector == kCMIOObjectPropertySelectorWildcard) heard.push_back(a);
      {
        // Removed while earlier listeners ran: it hears nothing more.
        base::CLockGuard lock(m_Mutex);
        if (std::find(m_Listeners.begin(), m_Listeners.end(), l) == m_Listeners.end()) continue;
      }
      // A listener with no matching address is not called.
      if (!heard.empty()) l.proc(change.object, static_cast<UInt32>(heard.size()), heard.data(), l.clientData);
    }
  }
}

}  // namespace cmio
