#pragma once
// The CoreAudio calls that reach the virtual microphones: the driver's plug-in
// object and its command channel, the devices of a uuid, their usage and the IO
// procedure that plays a ring into the hidden source device.
#include <cstdint>
#include <mutex>
#include <string>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/coreaudio/AudioHardware.h"

namespace CoreAudioHelper {

class IDevicesObserver {
 public:
  virtual void OnAudioDevicesChanged() = 0;

 protected:
  ~IDevicesObserver() = default;
};

class IPropertyObserver {
 public:
  virtual void OnAudioPropertyChanged(AudioObjectID device, bool runningSomewhere) = 0;

 protected:
  ~IPropertyObserver() = default;
};

// Stereo float samples at 48 kHz between a decoder thread (Write) and the IO
// thread (Read). Frame p (48 kHz frames since startTime) lives at slot p mod kFrames.
struct SRingBuffer {
  static constexpr int64_t kFrames = 49152;
  static constexpr uint64_t kBytesPerFrame = 8;

  explicit SRingBuffer(uint64_t startTimeNs) : startTime(startTimeNs) {}
  SRingBuffer(const SRingBuffer&) = delete;
  SRingBuffer& operator=(const SRingBuffer&) = delete;

  void Write(int64_t position, uint64_t frames, const float* samples, uint64_t bytes);
  // Fills exactly frames x 8 bytes (at most bytes): what the ring holds, silence elsewhere.
  void Read(int64_t position, uint64_t frames, void* destination, uint64_t bytes);

  const uint64_t startTime;  // host ns of position 0

 private:
  base::CMutex m_Mutex;
  int64_t m_WrittenEnd GUARDED_BY(m_Mutex) = 0;
  float m_Samples[kFrames * 2] GUARDED_BY(m_Mutex) = {};
};

OSStatus SendCommand(AudioObjectID plugIn, CFDictionaryRef command);
// 0 when not found.
AudioObjectID GetAudioPlugin(CFStringRef bundleId);

OSStatus AddDevicesListener(IDevicesObserver* observer);
OSStatus RemoveDevicesListener(IDevicesObserver* observer);
OSStatus AudioDevicesListener(AudioObjectID objectID, UInt32 numberAddresses,
                              const AudioObjectPropertyAddress* addresses, void* clientData);

// Looks up the ids still 0; both become 0 when a lookup fails.
bool GetDeviceIds(const std::string& uuid, AudioObjectID& source, AudioObjectID& microphone);

// Plays the ring into the source device from its next IO cycle on. A failed start
// undoes the creation; the status of the first failing call is returned.
OSStatus ConnectToAudioDevice(AudioObjectID source, SRingBuffer* ring, AudioDeviceIOProcID* procId);
void DisconnectFromAudioDevice(AudioObjectID source, AudioDeviceIOProcID* procId);

OSStatus AddPropertyListener(AudioObjectID microphone, IPropertyObserver* observer);
OSStatus RemovePropertyListener(AudioObjectID microphone, IPropertyObserver* observer);
// The microphone's 'gone'; false when it cannot be read whole.
bool IsRunningSomewhere(AudioObjectID microphone);
OSStatus AudioPropertyListener(AudioObjectID objectID, UInt32 numberAddresses,
                               const AudioObjectPropertyAddress* addresses, void* clientData);

OSStatus IOProc(AudioObjectID device, const AudioTimeStamp* now, const AudioBufferList* inputData,
                const AudioTimeStamp* inputTime, AudioBufferList* outputData, const AudioTimeStamp* outputTime,
                void* clientData);

}  // namespace CoreAudioHelper
