#pragma once
// Device pair of one source: the visible microphone and the hidden output device,
// one stream each, joined by one ring.
#include <map>
#include <memory>
#include <set>
#include <string>

#include "ZunoAudio/Object.h"
#include "ZunoAudio/RingBuffer.h"

// The two texts the application finds the devices by.
extern const char* const kDeviceUIDPrefix;   // "aud_"
extern const char* const kDeviceUIDPostfix;  // "_source"

class CStream : public CObject {
 public:
  // direction 1: the microphone's input stream; 0: the hidden device's output stream.
  CStream(AudioServerPlugInDriverRef driverRef, AudioServerPlugInHostRef host, AudioObjectID objectID,
          CObject* owner, UInt32 direction);
};

class CDevice : public CObject {
 public:
  // Statistics of one IO client of the microphone.
  struct CClientState {
    struct SWindow {
      SInt64 minimum = INT64_MAX;
      SInt64 maximum = INT64_MIN;
      UInt64 count = 0;
      __int128 sum = 0;
      void Add(SInt64 v);
      double Average() const { return count ? static_cast<double>(sum) / static_cast<double>(count) : 0.0; }
    };
    SInt64 expectedSampleTime = 0;
    UInt64 overlapFrames = 0, gapFrames = 0, totalFrames = 0, notYetWrittenFrames = 0, tooOldFrames = 0;
    SWindow gap, reservedData, reservedHostTime, processing;
    struct {
      SInt32 minimum = INT32_MAX;
      SInt32 maximum = INT32_MIN;
      UInt32 count = 0;
      SInt64 sum = 0;
    } packet;
    // Counters and windows back to their starting values; the expected time stays.
    void ResetStatistics();
  };

  CDevice(AudioServerPlugInDriverRef driverRef, AudioServerPlugInHostRef host, AudioObjectID objectID, UInt32 kind,
          const std::string& identifier, const std::string& name, std::shared_ptr<CRingBuffer> ring, CFURLRef icon);

  virtual OSStatus WillDoIOOperation(UInt32 clientID, UInt32 operationID, Boolean* willDo, Boolean* inPlace) = 0;
  virtual OSStatus DoIOOperation(AudioObjectID streamID, UInt32 clientID, UInt32 operationID, UInt32 frameCount,
                                 const AudioServerPlugInIOCycleInfo* cycleInfo, void* mainBuffer,
                                 void* secondaryBuffer) = 0;

  // The device runs only at 48 kHz: other nominal rates are refused.
  OSStatus SetPropertyData(const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                           const void* qualifierData, UInt32 dataSize, const void* data) override;

  std::shared_ptr<CRingBuffer> RingBuffer() const { return m_Ring; }
  const std::string& Identifier() const { return m_Identifier; }

  OSStatus AddClient(UInt32 clientID);
  void RemoveClient(UInt32 clientID);
  // Running while at least one client has started IO; a client's second start
  // and a stop of a client that did not start change nothing.
  OSStatus StartIO(UInt32 clientID);
  void StopIO(UInt32 clientID);
  OSStatus GetZeroTimeStamp(UInt32 clientID, Float64* sampleTime, UInt64* hostTime, UInt64* seed);
  OSStatus BeginIOOperation() { return kAudioHardwareNoError; }
  OSStatus EndIOOperation() { return kAudioHardwareNoError; }

  OSStatus ReadInput(AudioObjectID streamID, UInt32 clientID, UInt32 operationID, UInt32 frameCount,
                     const AudioServerPlugInIOCycleInfo* cycleInfo, void* mainBuffer, void* secondaryBuffer);

 protected:
  // Appends the stream as this device's one child.
  void AttachStream(std::shared_ptr<CStream> stream);

  const UInt32 m_Kind;
  std::shared_ptr<CStream> m_Stream;
  const std::string m_Identifier;
  const UInt32 m_SampleRate = kSampleRate;
  const std::shared_ptr<CRingBuffer> m_Ring;
  utils::CShareableLock m_ClientLock;
  std::set<UInt32> m_Started GUARDED_BY(m_ClientLock);
  // Records are shared so a read keeps its record while a removal drops it.
  std::map<UInt32, std::shared_ptr<CClientState>> m_Clients GUARDED_BY(m_ClientLock);
};

class CInputDevice : public CDevice {
 public:
  CInputDevice(AudioServerPlugInDriverRef driverRef, AudioServerPlugInHostRef host, AudioObjectID objectID,
               const std::string& uuid, const std::string& name, UInt64 creationHostTime, CFURLRef icon);
  OSStatus WillDoIOOperation(UInt32 clientID, UInt32 operationID, Boolean* willDo, Boolean* inPlace) override;
  OSStatus DoIOOperation(AudioObjectID streamID, UInt32 clientID, UInt32 operationID, UInt32 frameCount,
                         const AudioServerPlugInIOCycleInfo* cycleInfo, void* mainBuffer,
                         void* secondaryBuffer) override;
};

class COutputDevice : public CDevice {
 public:
  COutputDevice(AudioServerPlugInDriverRef driverRef, AudioServerPlugInHostRef host, AudioObjectID objectID,
                const std::string& identifier, const std::string& name, CFURLRef icon,
                std::shared_ptr<CRingBuffer> ring);
  OSStatus WillDoIOOperation(UInt32 clientID, UInt32 operationID, Boolean* willDo, Boolean* inPlace) override;
  OSStatus DoIOOperation(AudioObjectID streamID, UInt32 clientID, UInt32 operationID, UInt32 frameCount,
                         const AudioServerPlugInIOCycleInfo* cycleInfo, void* mainBuffer,
                         void* secondaryBuffer) override;
};
