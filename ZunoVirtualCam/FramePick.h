#pragma once
// The choice of the frame a camera user sees at a source tick: stale frames are
// dropped, the cadence of the last frame is kept, early frames are held and
// otherwise the frame nearest to now is taken. Times are host nanoseconds,
// compared in 128 bits so no stamp overflows.
#include <cstdint>

#include "platform/media/CMBufferQueue.h"

// The frame window: 1/29.97 s.
constexpr int64_t kFrameWindowNs = 33366700;

struct SFramePick {
  CMSampleBufferRef frame = nullptr;  // retained for the caller, or none
  uint32_t drops = 0;                 // frames this pick dropped
};

// `lastShown` is the time of the frame the previous pick took (0: no cadence to
// keep); the pick updates it.
SFramePick PickFrame(CMBufferQueueRef queue, int64_t now, int64_t& lastShown);
