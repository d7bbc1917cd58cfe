#pragma once
// The loopback ring of a device pair: what the hidden device is given is written
// at the cycle's output sample time; the microphone reads at its input sample
// time. It also keeps the pair's zero-timestamp clock.
#include <set>

#include "ZunoAudio/ShareableLock.h"
#include "platform/coreaudio/AudioServerPlugIn.h"

constexpr UInt32 kSampleRate = 48000;
constexpr UInt32 kRingFrames = 16384;  // also the zero-timestamp period
constexpr UInt32 kChannels = 2;

// The cycle time's sample time as a whole frame number: false when the host did
// not mark it valid or it is not a finite number well inside Int64.
bool SampleTimeOf(const AudioTimeStamp& time, SInt64* sampleTime);

class CRingBuffer {
 public:
  explicit CRingBuffer(UInt64 creationHostTime);

  // The cycle's output time must be valid, else the buffer is dropped; 0 always.
  OSStatus Write(UInt32 frameCount, const AudioServerPlugInIOCycleInfo* cycleInfo, const void* data);
  // Reads n frames at sample time S; frames already overwritten (tooOld) or not
  // yet written come back as silence. n must not exceed the ring.
  void Read(UInt32 frameCount, SInt64 sampleTime, void* data, UInt32* tooOld, UInt32* notYetWritten,
            SInt64* distance);

  OSStatus StartIO(UInt32 kind);
  OSStatus StopIO(UInt32 kind);
  OSStatus GetZeroTimeStamp(UInt32 clientID, Float64* sampleTime, UInt64* hostTime, UInt64* seed);
  void GetSyncTimes(SInt64* startHostTime, SInt64* creationHostTime);

 private:
  utils::CShareableLock m_DataLock;
  Float32 m_Frames[kRingFrames * kChannels] GUARDED_BY(m_DataLock);
  SInt64 m_WriteEnd GUARDED_BY(m_DataLock) = 0;
  UInt64 m_PeriodCounter GUARDED_BY(m_ClockLock) = 0;
  utils::CShareableLock m_RunningLock;
  std::set<UInt32> m_Running GUARDED_BY(m_RunningLock);
  utils::CShareableLock m_ClockLock;
  UInt64 m_StartHostTime GUARDED_BY(m_ClockLock) = 0;
  const UInt64 m_CreationHostTime;
};
