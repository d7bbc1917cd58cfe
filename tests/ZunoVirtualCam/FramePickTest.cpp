// The frame a source tick picks, and the active size consumers' requests give:
// each a table on a fake clock (explicit now) and a small queue.
#include <gtest/gtest.h>

#include <vector>

#include "ZunoVirtualCam/FramePick.h"
#include "ZunoVirtualCam/ResolutionRequests.h"
#include "platform/media/CoreMediaExtras.h"

namespace {

// kNow is 1000 windows in, so every offset of a few windows below stays positive.
constexpr int64_t W = kFrameWindowNs;
constexpr int64_t kNow = 1000 * W;

// A small picture presented at `t` ns.
cf::CRef<CMSampleBufferRef> FrameAt(int64_t t) {
  cf::CRef<CVPixelBufferRef> pixels(media::CreateSurfacePixelBuffer(16, 16));
  const CMSampleTimingInfo timing{CMTimeMake(1000, 29970), CMTimeMake(t, 1000000000), kCMTimeInvalid};
  CMVideoFormatDescriptionRef d = nullptr;
  CMVideoFormatDescriptionCreateForImageBuffer(nullptr, pixels.get(), &d);
  cf::CRef<CMVideoFormatDescriptionRef> format(d);
  CMSampleBufferRef sample = nullptr;
  CMSampleBufferCreateReadyWithImageBuffer(nullptr, pixels.get(), d, &timing, &sample);
  return cf::CRef<CMSampleBufferRef>(sample);
}

class CQueue {
 public:
  explicit CQueue(const std::vector<int64_t>& times) {
    // Capacity is 31, and the unsorted callbacks keep frames in the order they were queued. Every
    // enqueue must succeed.
    CMBufferQueueCreate(nullptr, 31, CMBufferQueueGetCallbacksForUnsortedSampleBuffers(), &m_Queue);
    for (int64_t t : times) EXPECT_EQ(CMBufferQueueEnqueue(m_Queue, FrameAt(t).get()), 0);
  }
  ~CQueue() { CFRelease(m_Queue); }
  CMBufferQueueRef get() const { return m_Queue; }

 private:
  CMBufferQueueRef m_Queue = nullptr;
};

struct SPickCase {
  const char* name;
  std::vector<int64_t> queued;
  int64_t lastShown;
  // lastShown is the value PickFrame gets, lastShownAfter what it must leave there, and left the
  // count of frames still queued.
  int64_t picked;  // -1: none
  uint32_t drops;
  int64_t lastShownAfter;
  size_t left;
};

TEST(FramePick, Table) {
  // L is one window before now, used as the time of the last shown frame in the cadence rows.
  const int64_t L = kNow - W;
  // As the rows show, a head at or before now - W is stale and dropped with a count. A frame after
  // now + W is held and the cadence cleared to 0. With lastShown at L, a head before L + 2W is
  // kept even when a nearer frame follows it: at L + 2W (= kNow + W) it is dropped for the frame
  // at kNow + 5. Without a cadence, the frame nearer to now wins, and a tie keeps the head.
  const std::vector<SPickCase> cases = {
      {"empty queue", {}, 0, -1, 0, 0, 0},
      {"three stale frames", {kNow - 3 * W, kNow - 2 * W, kNow - W}, 0, -1, 3, 0, 0},
      {"head exactly at now - W is stale", {kNow - W, kNow}, 0, kNow, 1, kNow, 0},
      {"head at now - W + 1 is not", {kNow - W + 1}, 0, kNow - W + 1, 0, kNow - W + 1, 0},
      {"lone frame at now + W is sent", {kNow + W}, 0, kNow + W, 0, kNow + W, 0},
      {"lone frame at now + W + 1 is held", {kNow + W + 1}, 0, -1, 0, 0, 1},
      {"early frame clears the cadence", {kNow + 2 * W}, L, -1, 0, 0, 1},
      {"cadence keeps a far head", {L + W + (W - 1), kNow}, L, L + W + (W - 1), 0, L + W + (W - 1), 1},
      {"cadence does not reach L + 2W", {L + 2 * W, kNow + 5}, L, kNow + 5, 1, kNow + 5, 0},
      {"nearer next frame wins and counts", {kNow - W / 2, kNow + 10}, 0, kNow + 10, 1, kNow + 10, 0},
      {"equal distances keep the candidate", {kNow - 10, kNow + 10}, 0, kNow - 10, 0, kNow - 10, 1},
      {"stamps at the int64 extremes", {INT64_MIN, INT64_MAX}, INT64_MAX, -1, 1, 0, 1},
  };
  for (const SPickCase& c : cases) {
    SCOPED_TRACE(c.name);
    CQueue queue(c.queued);
    int64_t lastShown = c.lastShown;
    // lastShown is passed by reference and updated. A picked frame holds a reference that the test
    // releases below.
    SFramePick pick = PickFrame(queue.get(), kNow, lastShown);
    if (c.picked < 0) {
      EXPECT_EQ(pick.frame, nullptr);
    } else {
      ASSERT_NE(pick.frame, nullptr);
      EXPECT_EQ(CMSampleBufferGetPresentationTimeStamp(pick.frame).value, c.picked);
      CFRelease(pick.frame);
    }
    EXPECT_EQ(pick.drops, c.drops);
    EXPECT_EQ(lastShown, c.lastShownAfter);
    EXPECT_EQ(static_cast<size_t>(CMBufferQueueGetBufferCount(queue.get())), c.left);
  }
}

TEST(FramePick, AFullQueueRefusesTheNextFrame) {
  // 31 frames fill the capacity CQueue creates, so the 32nd must be refused as full.
  std::vector<int64_t> times(31, kNow);
  CQueue queue(times);
  EXPECT_EQ(CMBufferQueueEnqueue(queue.get(), FrameAt(kNow).get()), kCMBufferQueueError_QueueIsFull);
}

// A consumer on port asks for resolution. announced is what Set must return, and active is the
// expected active size afterwards.
struct SRequest {
  VideoResolutionType resolution;
  int64_t port;
  bool announced;
  VideoResolutionType active;
};

TEST(ResolutionRequests, Table) {
  CResolutionRequests requests;
  // 2160p is left out so that a step can request a size that was not offered.
  requests.Offer({VideoResolutionType480p, VideoResolutionType720p, VideoResolutionType1080p});
  VideoResolutionType active = VideoResolutionType480p;
  // Port 2 withdrawing falls back to port 1's 720p. Once both withdraw, nothing is active
  // (_count). A repeated withdrawal is still announced. The 2160p request is refused and changes
  // nothing. Port 4 asking for the size already active announces nothing.
  const std::vector<SRequest> steps = {
      {VideoResolutionType720p, 1, true, VideoResolutionType720p},
      {VideoResolutionType1080p, 2, true, VideoResolutionType1080p},
      {VideoResolutionType_count, 2, true, VideoResolutionType720p},
      {VideoResolutionType_count, 1, true, VideoResolutionType_count},
      {VideoResolutionType_count, 1, true, VideoResolutionType_count},  // announced again
      {VideoResolutionType2160p, 3, false, VideoResolutionType_count},  // not offered: no request
      {VideoResolutionType480p, 3, true, VideoResolutionType480p},
      {VideoResolutionType480p, 4, false, VideoResolutionType480p},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    // Set writes the new active size through its reference argument.
    EXPECT_EQ(requests.Set(steps[i].resolution, steps[i].port, active), steps[i].announced);
    EXPECT_EQ(active, steps[i].active);
  }
}

}  // namespace
