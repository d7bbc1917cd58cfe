#pragma once
// Encoded frames between the session's receive path and a decoder thread. The
// producer never waits, and a decoder that falls behind cannot exhaust memory:
// each queue has a generous bound and drops what the stream can best lose.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "transport/EncodedFrame.h"

using EncodedFrameList = std::list<std::shared_ptr<CEncodedFrame>>;

// What both queues share: the list, its lock, the wake-up and the stop flag.
class CFrameQueueBase {
 public:
  CFrameQueueBase(const CFrameQueueBase&) = delete;
  CFrameQueueBase& operator=(const CFrameQueueBase&) = delete;

  // Wakes the consumer for good: its waits return false from then on.
  void Stop() EXCLUDES(m_Mutex);

 protected:
  explicit CFrameQueueBase(size_t bound) : m_Bound(bound) {}
  ~CFrameQueueBase() = default;
  // Waits until there is a frame (true) or the queue is stopped (false).
  bool WaitForFrames(base::CUniqueLock& lock) REQUIRES(m_Mutex);

  const size_t m_Bound;
  base::CMutex m_Mutex;
  std::condition_variable m_Wake;
  EncodedFrameList m_Queue GUARDED_BY(m_Mutex);
  bool m_Stop GUARDED_BY(m_Mutex) = false;
};

// Video: past the bound the queued frames and everything up to the next key
// frame are dropped, since frames after a gap cannot be decoded before it.
class CVideoFrameQueue : public CFrameQueueBase {
 public:
  static constexpr size_t kBound = 300;  // 10 s at 30 frames a second

  explicit CVideoFrameQueue(size_t bound = kBound) : CFrameQueueBase(bound) {}

  // Appends the frame. Returns how many frames an overflow that this call found
  // dropped (0 normally).
  size_t Push(const std::shared_ptr<CEncodedFrame>& frame) EXCLUDES(m_Mutex);
  // Waits for the front frame; null once stopped.
  std::shared_ptr<CEncodedFrame> Take() EXCLUDES(m_Mutex);
  int64_t Queued() const { return m_Queued.load(); }

 private:
  bool m_SkipToKeyFrame GUARDED_BY(m_Mutex) = false;
  std::atomic<int32_t> m_Queued{0};  // statistics: frames in the queue
};

// Audio: past the bound the oldest packet goes; the session sees a gap.
class CAudioFrameQueue : public CFrameQueueBase {
 public:
  static constexpr size_t kBound = 500;  // over 10 s of 1024-frame packets at 48 kHz

  explicit CAudioFrameQueue(size_t bound = kBound) : CFrameQueueBase(bound) {}

  // Appends the frame. True when it dropped the oldest one and the queue had not
  // overflowed since the thread last took a batch.
  bool Push(const std::shared_ptr<CEncodedFrame>& frame) EXCLUDES(m_Mutex);
  // Waits, then moves everything queued into `batch` in arrival order; false
  // once stopped.
  bool TakeAll(EncodedFrameList& batch) EXCLUDES(m_Mutex);

 private:
  bool m_Overflowing GUARDED_BY(m_Mutex) = false;
};
