#pragma once
// Poller with a thread of its own and a breaker to stop it; receives the replies
// of a readable descriptor and hands them to the observer.
//
// A descriptor's owner closes it once RemoveDescriptor has returned: from then on
// no read of it runs or starts, even for a readiness the wait reported before the
// removal. Observer calls are made under the read lock, so the owner never holds
// a lock of its own that the observer takes while it adds or removes descriptors.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "transport/PollBreaker.h"
#include "transport/PollingManager.h"

class CPollingManagerBase : public IPollingManager {
 public:
  explicit CPollingManagerBase(IObserver* observer) : IPollingManager(observer) {}

  bool AddDescriptor(uint16_t descriptor) final EXCLUDES(m_ReadLock);
  bool RemoveDescriptor(uint16_t descriptor) final EXCLUDES(m_ReadLock);

  // Drains the replies waiting on `descriptor`, all stamped `receiveTime`; does
  // nothing once the descriptor is removed.
  void OnDataAvailable(uint16_t descriptor, uint64_t receiveTime) EXCLUDES(m_ReadLock);

 protected:
  // The wait's own registration of a descriptor.
  virtual bool Watch(uint16_t descriptor) = 0;
  virtual bool Unwatch(uint16_t descriptor) = 0;

  CPollBreaker m_Breaker;
  std::atomic<bool> m_Stop{false};
  std::thread m_Thread;

 private:
  void Forget(uint16_t descriptor) REQUIRES(m_ReadLock);

  base::CMutex m_ReadLock;
  std::set<uint16_t> m_Watched GUARDED_BY(m_ReadLock);
};
