/*
 * Chooses which sample buffer from a queue to show at a tick, releasing stale heads and counting
 * every frame it drops. The caller's lastShown links one pick to the next, so keeping a steady
 * cadence wins over nearness to now.
 */
#include "ZunoVirtualCam/FramePick.h"

#include "platform/media/CoreMediaExtras.h"

namespace {

using Ns = __int128;

Ns Abs(Ns v) { return v < 0 ? -v : v; }

Ns TimeOf(CMBufferRef buffer) {
  return CMSampleBufferGetPresentationTimeStamp(static_cast<CMSampleBufferRef>(const_cast<void*>(buffer))).value;
}

CMSampleBufferRef Take(CMBufferQueueRef queue) {
  return static_cast<CMSampleBufferRef>(const_cast<void*>(CMBufferQueueDequeueAndRetain(queue)));
}

}  // namespace

SFramePick PickFrame(CMBufferQueueRef queue, int64_t now, int64_t& lastShown) {
  SFramePick pick;
  if (!queue) return pick;
  const Ns W = kFrameWindowNs;
  const Ns t = now;
  CMBufferRef head = CMBufferQueueGetHead(queue);
  while (head && TimeOf(head) <= t - W) {
    CFRelease(Take(queue));
    ++pick.drops;
    head = CMBufferQueueGetHead(queue);
  }
  if (!head) return pick;
  const Ns h = TimeOf(head);
  // Cadence case: with lastShown at 100 ms and W near 33.4 ms, a head stamped strictly between 100
  // and about 166.7 ms is taken whatever now is.
  if (lastShown != 0 && Abs(h - (Ns(lastShown) + W)) < W) {
    pick.frame = Take(queue);
  } else if (h > t + W) {
    lastShown = 0;
    return pick;
  } else {
    pick.frame = Take(queue);
    CMBufferRef next = CMBufferQueueGetHead(queue);
    if (next && Abs(TimeOf(next) - t) < Abs(TimeOf(pick.frame) - t)) {
      CFRelease(pick.frame);
      pick.frame = Take(queue);
      ++pick.drops;
    }
  }
  lastShown = CMSampleBufferGetPresentationTimeStamp(pick.frame).value;
  return pick;
}
