/*
 * Bounded hand-off of encoded frames from a producer to a decoder thread: each queue keeps its
 * list under one mutex, and a condition variable wakes the consumer on every push and on Stop.
 * Video overflow empties the queue and skips to a key frame, while audio overflow drops only the
 * oldest packet.
 */
#include "decoder/FrameQueues.h"

void CFrameQueueBase::Stop() {
  {
    base::CLockGuard lock(m_Mutex);
    m_Stop = true;
  }
  m_Wake.notify_one();
}

bool CFrameQueueBase::WaitForFrames(base::CUniqueLock& lock) {
  lock.Wait(m_Wake, [this]() REQUIRES(m_Mutex) { return m_Stop || !m_Queue.empty(); });
  // Stop wins over queued frames: once stopped, this returns false even when frames remain.
  return !m_Stop;
}

size_t CVideoFrameQueue::Push(const std::shared_ptr<CEncodedFrame>& frame) {
  EncodedFrameList dropped;  // freed after the lock is released
  size_t overflow = 0;
  if (!frame) return 0;
  {
    base::CLockGuard lock(m_Mutex);
    const bool key = frame && frame->IsKeyFrame();
    if (m_SkipToKeyFrame && !key) return 0;
    m_SkipToKeyFrame = false;
    // E.g. with a full bound of 300, all 300 queued frames go. An arriving key frame is still
    // queued and 300 is returned; otherwise skipping starts and 301 also counts the arriving
    // frame.
    if (m_Queue.size() >= m_Bound) {
      dropped.swap(m_Queue);
      overflow = dropped.size();
      m_Queued -= static_cast<int32_t>(overflow);
      if (!key) {
        m_SkipToKeyFrame = true;
        return overflow + 1;
      }
    }
    m_Queue.push_back(frame);
    ++m_Queued;
  }
  m_Wake.notify_one();
  return overflow;
}

std::shared_ptr<CEncodedFrame> CVideoFrameQueue::Take() {
  base::CUniqueLock lock(m_Mutex);
  if (!WaitForFrames(lock)) return nullptr;
  std::shared_ptr<CEncodedFrame> frame = std::move(m_Queue.front());
  m_Queue.pop_front();
  --m_Queued;
  return frame;
}

bool CAudioFrameQueue::Push(const std::shared_ptr<CEncodedFrame>& frame) {
  std::shared_ptr<CEncodedFrame> oldest;  // freed after the lock is released
  bool firstDrop = false;
  {
    base::CLockGuard lock(m_Mutex);
    if (m_Queue.size() >= m_Bound) {
      oldest = std::move(m_Queue.front());
      m_Queue.pop_front();
      firstDrop = !m_Overflowing;
      m_Overflowing = true;
    }
    m_Queue.push_back(frame);
  }
  m_Wake.notify_one();
  return firstDrop;
}

bool CAudioFrameQueue::TakeAll(EncodedFrameList& batch) {
  base::CUniqueLock lock(m_Mutex);
  if (!WaitForFrames(lock)) return false;
  batch.splice(batch.end(), m_Queue);
  m_Overflowing = false;
  return true;
}
