#pragma once
// Poller with a thread of its own and a breaker to stop it; receives the replies
// of a readable descriptor and hands them to the observer.
#include <atomic>
#include <cstdint>
#include <thread>

#include "transport/PollBreaker.h"
#include "transport/PollingManager.h"

class CPollingManagerBase : public IPollingManager {
 public:
  explicit CPollingManagerBase(IObserver* observer) : IPollingManager(observer) {}

  // Drains the replies waiting on `descriptor`, all stamped `receiveTime`.
  virtual void OnDataAvailable(uint16_t descriptor, uint64_t receiveTime);

 protected:
  CPollBreaker m_Breaker;
  std::atomic<bool> m_Stop{false};
  std::thread m_Thread;
};
