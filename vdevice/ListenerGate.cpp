#include "vdevice/ListenerGate.h"

namespace vdevice {

void CListenerGate::Open(const SKey& key) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Open.insert(key);
}

void CListenerGate::Close(const SKey& key) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  auto open = m_Open.find(key);
  if (open != m_Open.end()) m_Open.erase(open);
  const std::thread::id self = std::this_thread::get_id();
  m_Left.wait(lock, [&] {
    auto range = m_Running.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second != self) return false;
    return true;
  });
}

bool CListenerGate::Enter(const SKey& key) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (!m_Open.count(key)) return false;
  m_Running.emplace(key, std::this_thread::get_id());
  return true;
}

void CListenerGate::Leave(const SKey& key) {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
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
