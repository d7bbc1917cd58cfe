#pragma once
// The audio server's role for one driver: loads it from its bundle through the
// factory, owns the system object, answers what the server answers itself
// ('bidp', 'uidd', 'dev#', each device's 'gone'), forwards the rest, queues the
// driver's change notifications, and runs one IO thread per running device.
// The socket front end for client processes sits on top of this model.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/coreaudio/AudioServerPlugIn.h"

class CAudioHost {
 public:
  static constexpr AudioObjectID kAudioObjectSystemObject = 1;
  // The driver's plug-in object is 1 as well; clients see it under this ID.
  static constexpr AudioObjectID kPlugInObjectID = 0x7FFF0001;
  static constexpr UInt32 kIOBufferFrames = 512;
  // Every device's one sample rate.
  static constexpr Float64 kSampleRate = 48000.0;

  using Listener = std::function<void(AudioObjectID object, const AudioObjectPropertyAddress& address)>;
  // One IO cycle of a client: fills (hidden output device) or receives (microphone)
  // interleaved stereo frames stamped with the cycle's sample time.
  using IOProc = std::function<void(const AudioTimeStamp& time, Float32* frames, UInt32 frameCount)>;

  // Loads <bundle>/<CFBundleExecutable> and calls `factoryName`; throws
  // std::runtime_error when the driver cannot be loaded or initialised.
  CAudioHost(const std::string& bundlePath, const char* factoryName);
  ~CAudioHost();
  CAudioHost(const CAudioHost&) = delete;
  CAudioHost& operator=(const CAudioHost&) = delete;

  bool HasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address);
  OSStatus GetPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                               const void* qualifier, UInt32* size);
  // CF values read belong to the caller.
  OSStatus GetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                           const void* qualifier, UInt32 dataSize, UInt32* used, void* data);
  OSStatus SetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address, UInt32 qualifierSize,
                           const void* qualifier, UInt32 dataSize, const void* data);
  // Called on the host's notification thread, never under a driver call.
  void AddListener(Listener listener);

  OSStatus AddClient(AudioObjectID device, UInt32 clientID, pid_t pid, CFStringRef bundleID);
  OSStatus RemoveClient(AudioObjectID device, UInt32 clientID);
  OSStatus StartIO(AudioObjectID device, UInt32 clientID, IOProc proc);
  OSStatus StopIO(AudioObjectID device, UInt32 clientID);

 private:
  class CIOThread;
  struct SHostInterface {
    AudioServerPlugInHostInterface iface;
    CAudioHost* self;
  };
  static OSStatus OnPropertiesChanged(AudioServerPlugInHostRef host, AudioObjectID objectID, UInt32 count,
                                      const AudioObjectPropertyAddress* addresses);
  static OSStatus OnRequestConfigurationChange(AudioServerPlugInHostRef host, AudioObjectID device, UInt64 action,
                                               void* info);
  void Notify(AudioObjectID object, const AudioObjectPropertyAddress& address);
  void DeliverNotifications();
  std::vector<AudioObjectID> DriverDevices();
  AudioObjectID DeviceForUID(const std::string& uid);
  bool IsRunning(AudioObjectID device);
  void StopVanishedDevices();

  void* m_Library = nullptr;
  AudioServerPlugInDriverRef m_Driver = nullptr;
  SHostInterface m_HostInterface;
  std::string m_BundleID;

  base::CMutex m_NotifyMutex;
  std::condition_variable m_NotifyWake;
  // Notifications and configuration-change requests, delivered in order.
  std::deque<std::function<void()>> m_Queue GUARDED_BY(m_NotifyMutex);
  std::vector<Listener> m_Listeners GUARDED_BY(m_NotifyMutex);
  bool m_Stopping GUARDED_BY(m_NotifyMutex) = false;
  std::thread m_Notifier;

  base::CMutex m_IOMutex;
  std::map<AudioObjectID, std::unique_ptr<CIOThread>> m_IO GUARDED_BY(m_IOMutex);
};
