#pragma once
// Listener callbacks that run only while their registration stands: closing one
// returns once no callback of it runs any more (unless closed from inside one),
// whatever the back end that calls them promises of its own removal.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"

namespace vdevice {

class CListenerGate {
 public:
  struct SKey {
    void* clientData;
    uint32_t object;
    uint32_t selector;
    bool operator<(const SKey& o) const {
      return std::tie(clientData, object, selector) < std::tie(o.clientData, o.object, o.selector);
    }
  };

  void Open(const SKey& key);
  void Close(const SKey& key);

  // Calls f() if the key is open.
  template <class F>
  void Run(const SKey& key, F&& f) {
    if (!Enter(key)) return;
    struct SLeave {
      CListenerGate* gate;
      const SKey& key;
      ~SLeave() { gate->Leave(key); }
    } leave{this, key};
    f();
  }

 private:
  bool Enter(const SKey& key);
  void Leave(const SKey& key);

  base::CMutex m_Mutex;
  std::condition_variable m_Left;
  std::multiset<SKey> m_Open GUARDED_BY(m_Mutex);
  std::multimap<SKey, std::thread::id> m_Running GUARDED_BY(m_Mutex);
};

}  // namespace vdevice
