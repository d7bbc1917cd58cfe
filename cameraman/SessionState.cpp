/*
 * Implements the locked copy of the session parameters and the compare-and-set step of the unlock
 * sequence, each in one hold of the session mutex.
 */
#include "cameraman/SessionState.h"

namespace cameraman {

// Compares only width, height, the three bit rates and the encoder type; ports, mode flags,
// password and identity fields may differ without counting.
bool SSessionParams::FormatDiffers(const SSessionParams& other) const {
  return video_width != other.video_width || video_height != other.video_height ||
         video_bitrate_max_kbps != other.video_bitrate_max_kbps ||
         video_bitrate_min_kbps != other.video_bitrate_min_kbps || audio_bitrate_kbps != other.audio_bitrate_kbps ||
         enc_type != other.enc_type;
}

SSessionParams CSessionState::CopyParams() const {
  base::CLockGuard lock(mutex);
  return records.params;
}

// Checks and moves in one hold of the lock, so of two callers racing with the same from, only one
// succeeds.
bool CSessionState::StepUnlock(EUnlockStep from, EUnlockStep to) {
  base::CLockGuard lock(mutex);
  if (records.unlock_step != from) return false;
  records.unlock_step = to;
  return true;
}

}  // namespace cameraman
