#pragma once
// Delivered bytes over the whole seconds the receiver has been accepted.
// Both receiver threads use it.
#include <cstdint>
#include <mutex>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"

class CThroughputMeter {
 public:
  void AddBytes(uint64_t bytes);
  void Start(int64_t nowNs);
  void Stop(int64_t nowNs);
  uint64_t GetKbitsPerSecond(int64_t nowNs);

 private:
  void FoldSeconds(int64_t nowNs) REQUIRES(m_Mutex);

  base::CMutex m_Mutex;
  uint64_t m_Bytes GUARDED_BY(m_Mutex) = 0;
  uint64_t m_Seconds GUARDED_BY(m_Mutex) = 0;
  bool m_Paused GUARDED_BY(m_Mutex) = true;
  int64_t m_StartNs GUARDED_BY(m_Mutex) = 0;
};
