#pragma once
// Property listeners of the CoreMediaIO client calls. Changes are announced in
// the order they come and heard on a thread of their own ("CMIOListeners"),
// never on the thread that announces them, so a listener may make CoreMediaIO
// calls. A listener hears every change announced after its Add returned; Remove
// returns once no call of it runs, unless called from one.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/cmio/CoreMediaIO.h"

namespace cmio {

class CListeners {
 public:
  void Add(CMIOObjectID object, CMIOObjectPropertySelector selector, CMIOObjectPropertyListenerProc proc,
           void* clientData);
  // False for a listener that was not added.
  bool Remove(CMIOObjectID object, CMIOObjectPropertySelector selector, CMIOObjectPropertyListenerProc proc,
              void* clientData);
  void Changed(CMIOObjectID object, UInt32 count, const CMIOObjectPropertyAddress* addresses);

 private:
  struct SListener {
    CMIOObjectID object;
    CMIOObjectPropertySelector selector;
    CMIOObjectPropertyListenerProc proc;
    void* clientData;
    bool operator==(const SListener& o) const {
      return object == o.object && selector == o.selector && proc == o.proc && clientData == o.clientData;
    }
  };
  struct SChange {
    CMIOObjectID object;
    std::vector<CMIOObjectPropertyAddress> addresses;
  };

  // The thread's loop; it runs until the process ends (owners live as long).
  void Notify();

  base::CMutex m_Mutex;
  std::vector<SListener> m_Listeners GUARDED_BY(m_Mutex);
  std::deque<SChange> m_Changes GUARDED_BY(m_Mutex);
  std::condition_variable m_Wake;
  std::thread m_Notifier GUARDED_BY(m_Mutex);
  std::atomic<std::thread::id> m_NotifierID{};
  std::mutex m_Deliver;  // held while listeners run
};

}  // namespace cmio
