// Simple queues and CoreMediaIO sample buffers: plain objects that the client
// calls, the DAL host and the DAL plug-in share.
#include "platform/cmio/SimpleQueue.h"

namespace {

// Checks the CF type id, so null or an object of another type is rejected rather than used as a
// queue.
bool IsQueue(CMSimpleQueueRef q) { return q && CFGetTypeID(q) == opaqueCMSimpleQueue::TypeID(); }

}  // namespace

// The allocator is ignored. queueOut is set to null before the capacity check, so it is null on
// every failure.
OSStatus CMSimpleQueueCreate(CFAllocatorRef, int32_t capacity, CMSimpleQueueRef* queueOut) {
  if (!queueOut) return kCMSimpleQueueError_RequiredParameterMissing;
  *queueOut = nullptr;
  if (capacity <= 0) return kCMSimpleQueueError_ParameterOutOfRange;
  *queueOut = new opaqueCMSimpleQueue(capacity);
  return 0;
}

OSStatus CMSimpleQueueEnqueue(CMSimpleQueueRef queue, const void* element) {
  if (!IsQueue(queue) || !element) return kCMSimpleQueueError_RequiredParameterMissing;
  // A forwarding queue hands the element on without checking capacity here and returns the
  // forwarder's status.
  if (queue->forward) return queue->forward->Enqueue(element);
  base::CLockGuard lock(queue->mutex);
  // Full at capacity: with capacity 2 and two items, a third enqueue returns QueueIsFull and the
  // caller keeps its reference.
  if (static_cast<int32_t>(queue->items.size()) >= queue->capacity) return kCMSimpleQueueError_QueueIsFull;
  queue->items.push_back(element);
  return 0;
}

// Reads only the local items, which Enqueue never fills on a forwarding queue.
const void* CMSimpleQueueDequeue(CMSimpleQueueRef queue) {
  if (!IsQueue(queue)) return nullptr;
  base::CLockGuard lock(queue->mutex);
  if (queue->items.empty()) return nullptr;
  const void* e = queue->items.front();
  queue->items.pop_front();
  return e;
}

int32_t CMSimpleQueueGetCount(CMSimpleQueueRef queue) {
  if (!IsQueue(queue)) return 0;
  if (queue->forward) return queue->forward->Count();
  base::CLockGuard lock(queue->mutex);
  return static_cast<int32_t>(queue->items.size());
}

int32_t CMSimpleQueueGetCapacity(CMSimpleQueueRef queue) { return IsQueue(queue) ? queue->capacity : 0; }

OSStatus CMSimpleQueueReset(CMSimpleQueueRef queue) {
  if (!IsQueue(queue)) return kCMSimpleQueueError_RequiredParameterMissing;
  if (queue->forward) return queue->forward->Reset();
  std::deque<const void*> dropped;
  {
    base::CLockGuard lock(queue->mutex);
    // Items are swapped out under the lock and released after it is dropped, so CFRelease runs
    // without the queue's mutex held.
    dropped.swap(queue->items);
  }
  for (const void* e : dropped) CFRelease(e);
  return 0;
}

OSStatus CMIOSampleBufferCreateForImageBuffer(CFAllocatorRef allocator, CVImageBufferRef imageBuffer,
                                              CMFormatDescriptionRef formatDescription,
                                              const CMSampleTimingInfo* sampleTiming, UInt64, UInt32,
                                              CMSampleBufferRef* sBufOut) {
  cf::CRef<CMVideoFormatDescriptionRef> made;
  // With no format description given, one is made from the image buffer; `made` drops this
  // function's reference on return.
  if (!formatDescription) {
    CMVideoFormatDescriptionRef d = nullptr;
    if (CMVideoFormatDescriptionCreateForImageBuffer(allocator, imageBuffer, &d) != 0)
      return kCMSampleBufferError_RequiredParameterMissing;
    made = cf::CRef<CMVideoFormatDescriptionRef>(d);
    formatDescription = d;
  }
  return CMSampleBufferCreateReadyWithImageBuffer(allocator, imageBuffer, formatDescription, sampleTiming, sBufOut);
}
