/*
 * Keeps a mutex-guarded queue of retained sample buffers, ordered either by presentation time or
 * by arrival. The callbacks struct carries no callbacks: the two static instances serve as tokens,
 * compared by address at creation to choose the order. Enqueue takes a reference to each buffer,
 * dequeue hands that reference to the caller, and reset drops them all.
 */
#include "platform/media/CMBufferQueue.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/media/CoreMediaExtras.h"
#include "platform/media/MediaObjects.h"

struct CMBufferCallbacks {
  int version;
};

namespace {

const CMBufferCallbacks kSortedByOutputPTS{0};
const CMBufferCallbacks kUnsorted{1};

struct SEntry {
  // Presentation time in nanoseconds in sorted queues; 0 and unused in unsorted ones.
  __int128 ptsNs;
  cf::CRef<CMSampleBufferRef> buffer;
};

}  // namespace

struct opaqueCMBufferQueue : cf::CRefObject {
  opaqueCMBufferQueue(CMItemCount c, bool s) : CRefObject(TypeID()), capacity(c), sorted(s) {}
  static CFTypeID TypeID() {
    static const CFTypeID id = cf::RegisterType("CMBufferQueue");
    return id;
  }
  // 0 means no limit; otherwise enqueue refuses once the count reaches it.
  const CMItemCount capacity;
  const bool sorted;  // by presentation time; else in the order of arrival
  base::CMutex mutex;
  std::deque<SEntry> entries GUARDED_BY(mutex);
};

const CMBufferCallbacks* CMBufferQueueGetCallbacksForSampleBuffersSortedByOutputPTS() { return &kSortedByOutputPTS; }
const CMBufferCallbacks* CMBufferQueueGetCallbacksForUnsortedSampleBuffers() { return &kUnsorted; }

OSStatus CMBufferQueueCreate(CFAllocatorRef, CMItemCount capacity, const CMBufferCallbacks* callbacks,
                             CMBufferQueueRef* queueOut) {
  if (!queueOut) return kCMBufferQueueError_RequiredParameterMissing;
  *queueOut = nullptr;
  if (callbacks != &kSortedByOutputPTS && callbacks != &kUnsorted)
    return kCMBufferQueueError_InvalidCMBufferCallbacksStruct;
  if (capacity < 0) return kCMBufferQueueError_RequiredParameterMissing;
  *queueOut = new opaqueCMBufferQueue(capacity, callbacks == &kSortedByOutputPTS);
  return 0;
}

OSStatus CMBufferQueueEnqueue(CMBufferQueueRef queue, CMBufferRef buf) {
  if (!queue || CFGetTypeID(buf) != CMSampleBufferGetTypeID()) return kCMBufferQueueError_RequiredParameterMissing;
  // The const is stripped so the queue can hold a retained reference.
  auto* sample = const_cast<CMSampleBufferRef>(static_cast<const opaqueCMSampleBuffer*>(cf::Obj(buf)));
  __int128 ns = 0;
  // Only sorted queues need a time; a buffer whose time cannot be converted is refused before
  // locking.
  if (queue->sorted && !media::TimeToNs(CMSampleBufferGetPresentationTimeStamp(sample), ns))
    return kCMBufferQueueError_RequiredParameterMissing;
  base::CLockGuard lock(queue->mutex);
  if (queue->capacity > 0 && static_cast<CMItemCount>(queue->entries.size()) >= queue->capacity)
    return kCMBufferQueueError_QueueIsFull;
  if (!queue->sorted) {
    queue->entries.push_back(SEntry{0, cf::CRef<CMSampleBufferRef>::Retained(sample)});
    return 0;
  }
  // After any equal times, so buffers of one time leave in the order they came.
  auto at = std::upper_bound(queue->entries.begin(), queue->entries.end(), ns,
                             [](__int128 t, const SEntry& e) { return t < e.ptsNs; });
  queue->entries.insert(at, SEntry{ns, cf::CRef<CMSampleBufferRef>::Retained(sample)});
  return 0;
}

CMBufferRef CMBufferQueueDequeueAndRetain(CMBufferQueueRef queue) {
  if (!queue) return nullptr;
  base::CLockGuard lock(queue->mutex);
  if (queue->entries.empty()) return nullptr;
  // release() passes the queue's reference to the caller, who must release it.
  CMBufferRef head = queue->entries.front().buffer.release();
  queue->entries.pop_front();
  return head;
}

CMBufferRef CMBufferQueueGetHead(CMBufferQueueRef queue) {
  if (!queue) return nullptr;
  base::CLockGuard lock(queue->mutex);
  // Borrowed: the queue keeps its reference.
  return queue->entries.empty() ? nullptr : queue->entries.front().buffer.get();
}

CMItemCount CMBufferQueueGetBufferCount(CMBufferQueueRef queue) {
  if (!queue) return 0;
  base::CLockGuard lock(queue->mutex);
  return static_cast<CMItemCount>(queue->entries.size());
}

Boolean CMBufferQueueIsEmpty(CMBufferQueueRef queue) { return CMBufferQueueGetBufferCount(queue) == 0; }

OSStatus CMBufferQueueReset(CMBufferQueueRef queue) {
  if (!queue) return kCMBufferQueueError_RequiredParameterMissing;
  // Declared before the guard, so it is destroyed after the guard unlocks.
  std::deque<SEntry> dropped;  // released after unlocking
  base::CLockGuard lock(queue->mutex);
  dropped.swap(queue->entries);
  return 0;
}
