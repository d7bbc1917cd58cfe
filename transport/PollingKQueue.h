#pragma once
// The clock-sync poller on a kernel event queue: one thread
// ("CPollingKQueueThread") waits for readable sync sockets and receives from them.
#include <atomic>
#include <cstdint>

#include "base/MonotonicClock.h"
#include "transport/PollingManagerBase.h"

class CPollingKQueue final : public CPollingManagerBase {
 public:
  // Creates the queue, registers the breaker and starts the thread; without a
  // queue no thread runs and nothing is ever received.
  explicit CPollingKQueue(IObserver* observer);
  ~CPollingKQueue() override;


 private:
  bool Watch(uint16_t descriptor) override;
  bool Unwatch(uint16_t descriptor) override;
  void ReceiverThread();

  int m_KQueue = -1;
  std::atomic<int32_t> m_Registered{0};
  CMonotonicClock m_Clock;
};
