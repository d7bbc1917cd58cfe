// Pictures into a camera's sink queue: stamped with the caller's host time, the
// first one marks a resync, a full queue is emptied first.
#include <gtest/gtest.h>

#include "platform/cmio/SimpleQueue.h"
#include "tests/common/LogCapture.h"
#include "vdevice/CMIOHelper.h"

using test_common::CLogCapture;

namespace {

cf::CRef<CVPixelBufferRef> Picture() { return cf::CRef<CVPixelBufferRef>(media::CreateSurfacePixelBuffer(64, 48)); }

cf::CRef<CMSimpleQueueRef> Queue(int32_t capacity) {
  CMSimpleQueueRef queue = nullptr;
  EXPECT_EQ(CMSimpleQueueCreate(nullptr, capacity, &queue), 0);
  return cf::CRef<CMSimpleQueueRef>(queue);
}

int64_t Dequeued(CMSimpleQueueRef queue) {
  cf::CRef<CMSampleBufferRef> sample(static_cast<CMSampleBufferRef>(const_cast<void*>(CMSimpleQueueDequeue(queue))));
  if (!sample) return -1;
  return CMSampleBufferGetPresentationTimeStamp(sample.get()).value;
}

TEST(EnqueueFrame, FirstPictureResyncsAndFullQueueEmptiesFirst) {
  CLogCapture log;
  const auto picture = Picture();
  const auto queue = Queue(2);
  CMIOHelper::SSinkTiming timing;
  struct SStep {
    uint64_t host;
    bool force;
    int32_t countAfter;  // pictures in the queue after the call
  };
  const SStep steps[] = {{1000, false, 1}, {2000, false, 2}, {3000, false, 1}, {4000, false, 2}, {5000, true, 1}};
  for (const SStep& s : steps) {
    CMIOHelper::EnqueueFrame(picture.get(), s.host, &timing, queue.get(), s.force);
    EXPECT_EQ(CMSimpleQueueGetCount(queue.get()), s.countAfter) << "at " << s.host;
  }
  // Once, for the first picture only, also after resets.
  EXPECT_EQ(log.Count("----- resync"), 1);
  EXPECT_EQ(timing.sequenceNumber, 5u);
  EXPECT_TRUE(timing.expected.flags & kCMTimeFlags_Valid);
  EXPECT_EQ(Dequeued(queue.get()), 5000);  // the caller's time, in ns
}

TEST(EnqueueFrame, WithoutQueueNothingHappens) {
  CLogCapture log;
  CMIOHelper::SSinkTiming timing;
  CMIOHelper::EnqueueFrame(Picture().get(), 1000, &timing, nullptr, false);
  EXPECT_EQ(timing.sequenceNumber, 0u);
  EXPECT_EQ(log.Count("----- resync"), 0);
}

// A queue that refuses every picture.
struct SRefusing : opaqueCMSimpleQueue::IForward {
  OSStatus Enqueue(const void*) override { return kCMSimpleQueueError_QueueIsFull; }
  int32_t Count() override { return 0; }
  OSStatus Reset() override { return 0; }
};

TEST(EnqueueFrame, ARefusedPictureIsReleased) {
  const auto picture = Picture();
  const auto queue = Queue(4);
  queue.get()->forward = std::make_unique<SRefusing>();
  CMIOHelper::SSinkTiming timing;
  CMIOHelper::EnqueueFrame(picture.get(), 1000, &timing, queue.get(), false);
  EXPECT_EQ(CFGetRetainCount(picture.get()), 1);
  EXPECT_EQ(timing.sequenceNumber, 1u);
}

}  // namespace
