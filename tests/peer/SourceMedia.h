#pragma once
// One media session of the simulated source: a clock-sync responder and a ZVTP
// sender on free ports of the source's address, and a thread that sends the
// encoded pictures and sound in real time, stamped on the source's clock, once
// an application has said hello. Everything ends with the object.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "tests/peer/CmrpResponder.h"
#include "tests/peer/EncodedStreams.h"
#include "tests/peer/ZvtpSender.h"

namespace peer {

class CSourceMedia {
 public:
  // Throws std::runtime_error when a port cannot be bound.
  CSourceMedia(const SEncodedStreams& streams, const std::string& address);
  ~CSourceMedia();
  CSourceMedia(const CSourceMedia&) = delete;
  CSourceMedia& operator=(const CSourceMedia&) = delete;

  uint16_t ZvtpPort() const { return m_Sender.Port(); }
  uint16_t SyncPort() const { return m_Clock.Port(); }

 private:
  static SZvtpConfig Config();
  void Run();
  // Sleeps until host time `ns`; false when the session ends first.
  bool SleepUntil(uint64_t ns);

  const SEncodedStreams& m_Streams;
  CCmrpResponder m_Clock;
  CZvtpSender m_Sender;
  base::CMutex m_Mutex;
  std::condition_variable m_Wake;
  bool m_Stop GUARDED_BY(m_Mutex) = false;
  std::thread m_Thread;
};

}  // namespace peer
