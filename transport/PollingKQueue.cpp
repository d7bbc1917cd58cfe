/*
 * Runs the poller on a kernel event queue. The constructor creates the queue, registers the
 * breaker's read end through AddDescriptor, and starts one thread that blocks in kevent and passes
 * each readable descriptor to OnDataAvailable. Watch and Unwatch are called by the base class
 * under its read lock. They add and delete the read filter and keep the registration count that
 * sizes the thread's event buffer. The destructor wakes and joins the thread before it closes the
 * queue.
 */
#include "transport/PollingKQueue.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/kqueue/KQueue.h"
#include "transport/CoreErrorLine.h"

CPollingKQueue::CPollingKQueue(IObserver* observer) : CPollingManagerBase(observer) {
  m_KQueue = kqueue();
  if (m_KQueue == -1) {
    int e = errno;
    WriteCoreErrorLine("SynchroPacketsReceiver::ReceiverThread: kqueue() failes: %d - %s", e, strerror(e));
    return;
  }
  // The breaker is counted in m_Registered like any socket, so the event buffer has room for its
  // event too.
  AddDescriptor(static_cast<uint16_t>(m_Breaker.GetReadDescriptor()));
  m_Thread = std::thread(&CPollingKQueue::ReceiverThread, this);
}

CPollingKQueue::~CPollingKQueue() {
  // The flag is set before the break so that the woken thread sees it when its wait returns, and
  // leaves the loop.
  m_Stop = true;
  m_Breaker.Break();
  if (m_Thread.joinable()) m_Thread.join();
  // Closed here, not when the thread ends early: a number given back while the
  // manager still adds and removes descriptors could name another queue.
  if (m_KQueue != -1) close(m_KQueue);
}

bool CPollingKQueue::Watch(uint16_t descriptor) {
  struct kevent change;
  EV_SET(&change, descriptor, EVFILT_READ, EV_ADD | EV_ENABLE, 0, 0, nullptr);
  if (kevent(m_KQueue, &change, 1, nullptr, 0, nullptr) == -1) {
    int e = errno;
    WriteCoreErrorLine("SynchroPacketsReceiver:: kevent(2):fd:[%d] - add event returned error - %d - %s", descriptor, e,
                       strerror(e));
    return false;
  }
  ++m_Registered;
  return true;
}

bool CPollingKQueue::Unwatch(uint16_t descriptor) {
  struct kevent change;
  EV_SET(&change, descriptor, EVFILT_READ, EV_DELETE, 0, 0, nullptr);
  if (kevent(m_KQueue, &change, 1, nullptr, 0, nullptr) == -1) {
    int e = errno;
    WriteCoreErrorLine("SynchroPacketsReceiver:: kevent(2):fd:[%d] - remove event returned error - %d - %s", descriptor,
                       e, strerror(e));
    return false;
  }
  --m_Registered;
  return true;
}

void CPollingKQueue::ReceiverThread() {
  pthread_setname_np(pthread_self(), std::string("CPollingKQueueThread").substr(0, 15).c_str());
  const uint16_t breaker = static_cast<uint16_t>(m_Breaker.GetReadDescriptor());
  std::vector<struct kevent> events;
  while (!m_Stop) {
    // Resized each round to the number of registrations, at least one, so that a single wait can
    // return every ready descriptor.
    events.resize(static_cast<size_t>(std::max<int32_t>(m_Registered.load(), 1)));
    int n = kevent(m_KQueue, nullptr, 0, events.data(), static_cast<int>(events.size()), nullptr);
    // Taken once per wake-up and before any read, so every reply of this batch carries the time
    // the wait ended.
    const uint64_t receiveTime = m_Clock.NowNs();
    if (n == -1) {
      int e = errno;
      if (e == EINTR) continue;  // a signal is no failure of the queue
      std::cerr << "SynchroPacketsReceiver::ReceiverThread: kevent() error: " << e << " - " << strerror(e) << std::endl;
      // The observer gets the queue's own number. The thread ends here and receives nothing more.
      m_Observer->OnDescriptorError(static_cast<uint16_t>(m_KQueue), e);
      break;
    }
    for (int i = 0; i < n; ++i) {
      const struct kevent& ev = events[static_cast<size_t>(i)];
      if (ev.filter != EVFILT_READ || (ev.flags & EV_ERROR)) continue;
      const uint16_t descriptor = static_cast<uint16_t>(ev.ident);
      if (descriptor != breaker) OnDataAvailable(descriptor, receiveTime);
    }
  }
}
