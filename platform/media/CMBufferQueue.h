#pragma once
// CoreMedia buffer queue of sample buffers, kept sorted by output presentation
// time (the head is the earliest) or in the order of arrival, bounded by its
// capacity. Safe to enqueue and dequeue from different threads.
#include "platform/media/CoreMedia.h"

using CMBufferRef = CFTypeRef;
struct opaqueCMBufferQueue;
using CMBufferQueueRef = opaqueCMBufferQueue*;
struct CMBufferCallbacks;

constexpr OSStatus kCMBufferQueueError_AllocationFailed = -12760;
constexpr OSStatus kCMBufferQueueError_RequiredParameterMissing = -12761;
constexpr OSStatus kCMBufferQueueError_InvalidCMBufferCallbacksStruct = -12762;
constexpr OSStatus kCMBufferQueueError_QueueIsFull = -12764;

// The only callbacks made here: sample buffers by presentation time, or unsorted.
const CMBufferCallbacks* CMBufferQueueGetCallbacksForSampleBuffersSortedByOutputPTS();
const CMBufferCallbacks* CMBufferQueueGetCallbacksForUnsortedSampleBuffers();

OSStatus CMBufferQueueCreate(CFAllocatorRef allocator, CMItemCount capacity, const CMBufferCallbacks* callbacks,
                             CMBufferQueueRef* queueOut);
// Retains the buffer; a sample buffer without a valid presentation time is refused.
OSStatus CMBufferQueueEnqueue(CMBufferQueueRef queue, CMBufferRef buf);
// The head with a reference for the caller, or null when empty.
CMBufferRef CMBufferQueueDequeueAndRetain(CMBufferQueueRef queue);
// The head without a reference of its own; null when empty.
CMBufferRef CMBufferQueueGetHead(CMBufferQueueRef queue);
CMItemCount CMBufferQueueGetBufferCount(CMBufferQueueRef queue);
Boolean CMBufferQueueIsEmpty(CMBufferQueueRef queue);
// Releases every buffer in the queue.
OSStatus CMBufferQueueReset(CMBufferQueueRef queue);
