/*
 * Keeps one stereo Float32 loop of 16384 frames indexed by absolute sample time. Write places each
 * I/O cycle's buffer at its output sample time and pads skipped frames with silence; Read copies a
 * span out by sample time and silences what is overwritten or not yet written. m_WriteEnd, the
 * sample time just past the newest frame, links the two under m_DataLock, with writers exclusive
 * and readers shared. Separately, StartIO and StopIO track running I/O kinds, and GetZeroTimeStamp
 * advances a period clock counted from the creation host time.
 */
#include "ZunoAudio/RingBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ZunoAudio/Log.h"
#include "platform/MachTime.h"

namespace {

constexpr size_t kFrameBytes = kChannels * sizeof(Float32);

// Ring frame of a sample time; floor modulo, so negative times map forward too.
size_t Position(SInt64 t) { return static_cast<size_t>(static_cast<UInt64>(t) & (kRingFrames - 1)); }

}  // namespace

bool SampleTimeOf(const AudioTimeStamp& time, SInt64* sampleTime) {
  constexpr double kLimit = 4611686018427387904.0;  // 2^62: room for frame arithmetic
  if (!(time.mFlags & kAudioTimeStampSampleTimeValid) || !std::isfinite(time.mSampleTime) ||
      std::fabs(time.mSampleTime) >= kLimit)
    return false;
  *sampleTime = static_cast<SInt64>(time.mSampleTime);
  return true;
}

CRingBuffer::CRingBuffer(UInt64 creationHostTime) : m_Frames{}, m_CreationHostTime(creationHostTime) {}

OSStatus CRingBuffer::Write(UInt32 frameCount, const AudioServerPlugInIOCycleInfo* cycleInfo, const void* data) {
  SInt64 s;
  // An invalid output time drops the buffer silently, and the host still sees success.
  if (!SampleTimeOf(cycleInfo->mOutputTime, &s)) return kAudioHardwareNoError;
  enum { kInOrder, kGap, kOverlap } seen = kInOrder;
  SInt64 previousEnd;
  {
    utils::CAutoLock lock(m_DataLock);
    // On the first cycle the write head jumps to the new time, so a fresh start is never reported
    // as a gap or an overlap.
    if (cycleInfo->mIOCycleCounter == 1) m_WriteEnd = s;
    previousEnd = m_WriteEnd;
    // Data that starts before the write head is discarded whole, and the ring is left unchanged.
    if (s < m_WriteEnd) {
      seen = kOverlap;
    } else {
      if (s > m_WriteEnd) seen = kGap;
      // Only the last 16384 frames of an oversized buffer fit. For 20000 frames, skip is 3616 and
      // writing starts at s + 3616.
      const SInt64 skip = frameCount > kRingFrames ? frameCount - kRingFrames : 0;
      const SInt64 kept = std::min<SInt64>(frameCount, kRingFrames);
      const SInt64 start = s + skip;
      // Silence for the frames nobody gave us, right before the new ones.
      const SInt64 gap = std::min<SInt64>(kRingFrames - kept, start - m_WriteEnd);
      // Silence is capped so it never overruns the frames about to be written. With the head at
      // 1000, s at 1500 and 512 frames, frames 1000..1499 are zeroed. Each pass stops at the
      // ring's end and wraps to slot 0.
      for (SInt64 done = 0; done < gap;) {
        const size_t at = Position(start - gap + done);
        const SInt64 n = std::min<SInt64>(gap - done, kRingFrames - at);
        std::memset(&m_Frames[at * kChannels], 0, static_cast<size_t>(n) * kFrameBytes);
        done += n;
      }
      const auto* src = static_cast<const Float32*>(data) + skip * kChannels;
      for (SInt64 done = 0; done < kept;) {
        const size_t at = Position(start + done);
        const SInt64 n = std::min<SInt64>(kept - done, kRingFrames - at);
        std::memcpy(&m_Frames[at * kChannels], src + done * kChannels, static_cast<size_t>(n) * kFrameBytes);
        done += n;
      }
      m_WriteEnd = start + kept;
    }
  }
  if (seen == kOverlap)
    ZA_EVENT("overlapping data dicarded: sample_time=%lld + %lu, prev_sample_time=%lld", static_cast<long long>(s),
             static_cast<unsigned long>(frameCount), static_cast<long long>(previousEnd));
  else if (seen == kGap)
    ZA_EVENT("data gap: sample_time=%lld + %lu, prev_sample_time=%lld", static_cast<long long>(s),
             static_cast<unsigned long>(frameCount), static_cast<long long>(previousEnd));
  return kAudioHardwareNoError;
}

void CRingBuffer::Read(UInt32 frameCount, SInt64 s, void* data, UInt32* tooOld, UInt32* notYetWritten,
                       SInt64* distance) {
  const SInt64 n = frameCount;
  auto* out = static_cast<Float32*>(data);
  SInt64 old = 0, late = 0, copied = 0;
  {
    utils::CAutoLockShared lock(m_DataLock);
    const SInt64 w = m_WriteEnd;
    // Only the last 16384 written frames are still held. Until that many exist, everything from
    // sample time 0 counts as present.
    const SInt64 oldest = w > kRingFrames ? w - kRingFrames : 0;
    SInt64 from = s;
    if (s < oldest) {
      old = std::min<SInt64>(oldest - s, n);
      from = oldest;
    }
    // Example: with the head at 10000, s at 9800 and n at 512, late is 312 and 200 frames are
    // copied. distance, the head's lead past the read's end, is -312.
    if (w < s + n) late = w < s ? n : s + n - w;
    copied = std::max<SInt64>(0, n - old - late);
    for (SInt64 done = 0; done < copied;) {
      const size_t at = Position(from + done);
      const SInt64 k = std::min<SInt64>(copied - done, kRingFrames - at);
      std::memcpy(out + (old + done) * kChannels, &m_Frames[at * kChannels], static_cast<size_t>(k) * kFrameBytes);
      done += k;
    }
    *distance = w - n - s;
  }
  // Zero-filling runs after the unlock because the output buffer belongs to the caller. The silent
  // tail covers the late frames.
  if (old) std::memset(out, 0, static_cast<size_t>(old) * kFrameBytes);
  const SInt64 silentTail = n - old - copied;
  if (silentTail > 0) std::memset(out + (old + copied) * kChannels, 0, static_cast<size_t>(silentTail) * kFrameBytes);
  *tooOld = static_cast<UInt32>(old);
  *notYetWritten = static_cast<UInt32>(late);
}

OSStatus CRingBuffer::StartIO(UInt32 kind) {
  utils::CAutoLock running(m_RunningLock);
  m_Running.insert(kind);
  utils::CAutoLock clock(m_ClockLock);
  m_PeriodCounter = 0;
  m_StartHostTime = mach_absolute_time();
  return kAudioHardwareNoError;
}

OSStatus CRingBuffer::StopIO(UInt32 kind) {
  utils::CAutoLock running(m_RunningLock);
  m_Running.erase(kind);
  // The clock resets only when the last kind stops. The start time then becomes all ones, which
  // GetSyncTimes reports as -1.
  if (m_Running.empty()) {
    utils::CAutoLock clock(m_ClockLock);
    m_PeriodCounter = 0;
    m_StartHostTime = ~UInt64(0);
  }
  return kAudioHardwareNoError;
}

OSStatus CRingBuffer::GetZeroTimeStamp(UInt32, Float64* sampleTime, UInt64* hostTime, UInt64* seed) {
  mach_timebase_info_data_t timebase{1, 1};
  mach_timebase_info(&timebase);
  // This is host ticks per 16384/48000 s period. With a 1/1 timebase it is about 341,333,333
  // ticks.
  const double ticksPerPeriod =
      static_cast<double>(timebase.denom) / timebase.numer * 1000000000.0 / kSampleRate * kRingFrames;
  const UInt64 now = mach_absolute_time();
  // After a reset the returned host times restart at creation and climb one period per call until
  // they catch up with now.
  utils::CAutoLock clock(m_ClockLock);
  // The clock counts whole periods from the pair's creation, one step per query at most.
  if (now >= m_CreationHostTime + static_cast<UInt64>(ticksPerPeriod * static_cast<double>(m_PeriodCounter + 1)))
    ++m_PeriodCounter;
  *sampleTime = static_cast<Float64>(m_PeriodCounter * kRingFrames);
  *hostTime = m_CreationHostTime + static_cast<UInt64>(ticksPerPeriod * static_cast<double>(m_PeriodCounter));
  *seed = 1;
  return kAudioHardwareNoError;
}

void CRingBuffer::GetSyncTimes(SInt64* startHostTime, SInt64* creationHostTime) {
  utils::CAutoLockShared clock(m_ClockLock);
  *startHostTime = static_cast<SInt64>(m_StartHostTime);
  *creationHostTime = static_cast<SInt64>(m_CreationHostTime);
}
