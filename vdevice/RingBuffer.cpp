// The microphone's ring: the decoder thread writes blocks at their sample
// positions, the IO thread reads what the device plays.
#include <algorithm>
#include <cstring>

#include "vdevice/BridgeLog.h"
#include "vdevice/CoreAudioHelper.h"

namespace CoreAudioHelper {

namespace {

constexpr int64_t kFrames = SRingBuffer::kFrames;

// `%` keeps the sign of a negative position, so the result is shifted into range: position -1 maps
// to slot kFrames - 1.
int64_t Slot(int64_t position) {
  const int64_t slot = position % kFrames;
  return slot < 0 ? slot + kFrames : slot;
}

}  // namespace

void SRingBuffer::Write(int64_t position, uint64_t frames, const float* samples, uint64_t bytes) {
  // Copies run under the mutex too: unlocked, a reader more than a ring behind
  // would read slots being overwritten.
  base::CLockGuard lock(m_Mutex);
  const int64_t end = m_WrittenEnd;
  // Each frame is two interleaved floats (hence the `* 2` offsets). A block whose byte size cannot
  // hold `frames` frames, or a null `samples`, is dropped whole and leaves the written end
  // unchanged.
  if (frames > bytes / kBytesPerFrame || !samples) {
    vdevice::Log(FmtTxt("input buffer too small: sample_time=%0% + %1%, size=%2%, prev_sample_time=%3%")
                     .Arg(static_cast<long>(position))
                     .Arg(static_cast<unsigned long>(frames))
                     .Arg(static_cast<unsigned long>(bytes))
                     .Arg(static_cast<long>(end)));
    return;
  }
  // A block that starts before the written end is dropped whole, even when it reaches past that
  // end.
  if (end > position) {
    vdevice::Log(FmtTxt("overlapping data dicarded: sample_time=%0% + %1%, prev_sample_time=%2%")
                     .Arg(static_cast<long>(position))
                     .Arg(static_cast<unsigned long>(frames))
                     .Arg(static_cast<long>(end)));
    return;
  }
  if (end < position)
    vdevice::Log(FmtTxt("data gap: sample_time=%0% + %1%, prev_sample_time=%2%")
                     .Arg(static_cast<long>(position))
                     .Arg(static_cast<unsigned long>(frames))
                     .Arg(static_cast<long>(end)));
  const int64_t total = static_cast<int64_t>(frames);
  // A block longer than the ring keeps only its last kFrames frames. The skipped front frames
  // still count in the new written end.
  const int64_t excess = total > kFrames ? total - kFrames : 0;
  const int64_t start = position + excess;
  const int64_t kept = total - excess;
  const float* from = samples + excess * 2;

  // Silence for the frames nobody gave, right before the new ones.
  const int64_t gap = std::min(kFrames - kept, start - end);
  for (int64_t done = 0; done < gap;) {
    const int64_t slot = Slot(start - gap + done);
    // Each copy is split where the ring wraps, so one pass covers slot..kFrames-1 and the next
    // restarts at slot 0.
    const int64_t n = std::min(gap - done, kFrames - slot);
    std::memset(&m_Samples[slot * 2], 0, static_cast<size_t>(n) * kBytesPerFrame);
    done += n;
  }
  for (int64_t done = 0; done < kept;) {
    const int64_t slot = Slot(start + done);
    const int64_t n = std::min(kept - done, kFrames - slot);
    std::memcpy(&m_Samples[slot * 2], from + done * 2, static_cast<size_t>(n) * kBytesPerFrame);
    done += n;
  }
  m_WrittenEnd = position + total;
}

void SRingBuffer::Read(int64_t position, uint64_t frames, void* destination, uint64_t bytes) {
  // Never more than the destination holds.
  const int64_t total = static_cast<int64_t>(std::min<uint64_t>(frames, bytes / kBytesPerFrame));
  if (total <= 0 || !destination) return;
  auto* out = static_cast<float*>(destination);
  base::CLockGuard lock(m_Mutex);
  const int64_t end = m_WrittenEnd;
  // Only the last kFrames frames before the written end are still in the ring.
  const int64_t oldest = end > kFrames ? end - kFrames : 0;
  const int64_t from = std::max(position, oldest);
  // Example: end 1000, oldest 0, read at 990 for 20 frames gives from 990 and to 1000. Ten frames
  // are copied and the last ten are zeros.
  const int64_t to = std::min(position + total, end);
  if (from >= to) {
    std::memset(out, 0, static_cast<size_t>(total) * kBytesPerFrame);
    return;
  }
  // Frames older than the ring read as leading silence. Frames not yet written read as trailing
  // silence.
  std::memset(out, 0, static_cast<size_t>(from - position) * kBytesPerFrame);
  for (int64_t done = 0; done < to - from;) {
    const int64_t slot = Slot(from + done);
    const int64_t n = std::min(to - from - done, kFrames - slot);
    std::memcpy(out + (from - position + done) * 2, &m_Samples[slot * 2], static_cast<size_t>(n) * kBytesPerFrame);
    done += n;
  }
  std::memset(out + (to - position) * 2, 0, static_cast<size_t>(position + total - to) * kBytesPerFrame);
}

}  // namespace CoreAudioHelper
