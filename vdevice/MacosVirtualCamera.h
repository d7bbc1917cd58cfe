#pragma once
// The application's one point of contact with its virtual devices: per source a
// virtual camera (camera extension or DAL plug-in) and a virtual microphone (the
// audio driver), both named after the source and known by its uuid. Pictures go
// to the camera's sink queue, samples to the microphone's ring; camera and
// microphone users come back to the observer as stream starts and stops.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Utils/videoresolution.h"
#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "vdevice/CMIOHelper.h"
#include "vdevice/CoreAudioHelper.h"
#include "vdevice/ExtensionActivation.h"
#include "vdevice/SingleInstance.h"

class CMacosVirtualCamera final : public CameraExtensionHelper::IObserver,
                                  public CoreAudioHelper::IDevicesObserver,
                                  public CMIOHelper::IDevicesObserver,
                                  public CoreAudioHelper::IPropertyObserver,
                                  public CMIOHelper::IPropertyObserver {
 public:
  // Called without any lock of the facade held.
  class IObserver {
   public:
    virtual void ExtensionNeedsUserApproval() = 0;
    virtual void ExtensionInstalled(bool needReboot) = 0;
    virtual void ExtensionInstallationFailed(long code) = 0;
    // client 0: the camera user, at the resolution it asked for; client 1: the
    // microphone user (resolution 0).
    virtual void DeviceStreamStart(const std::string& uuid, int resolution, long client) = 0;
    virtual void DeviceStreamStop(const std::string& uuid, long client) = 0;

   protected:
    ~IObserver() = default;
  };

  // Throws std::runtime_error: another instance runs, or (DAL camera side) no
  // camera plug-in answers.
  CMacosVirtualCamera(const std::string& applicationName, IObserver* observer);
  ~CMacosVirtualCamera();
  CMacosVirtualCamera(const CMacosVirtualCamera&) = delete;
  CMacosVirtualCamera& operator=(const CMacosVirtualCamera&) = delete;

  // Finds the plug-ins and sends "connect"; true when the camera side was found.
  bool Connect();

  void CreateCamera(const std::string& name, const std::string& uuid,
                    const std::vector<VideoResolutionType>& resolutions, uint64_t startHostTimeNs);
  void DestroyCamera(const std::string& uuid);
  void DestroyAllCameras();

  // mediaTimeStamp (960 kHz ticks) is not used. A picture already a camera
  // tick past hostTimeNs is not handed over. Returns the drop count, the
  // device's and those, also written to *dropCount; 0 for an unknown uuid
  // (*dropCount untouched).
  int PushVideoFrame(const std::string& uuid, CVPixelBufferRef picture, int64_t mediaTimeStamp,
                     int64_t hostTimeNs, int* dropCount, bool forceQueueReset);
  // position: 48 kHz frames since the device's start time; hostTime is not used.
  void PushAudio(const std::string& uuid, int64_t position, int64_t hostTime, uint64_t frames,
                 const float* samples, uint64_t bytes);
  void ResetDropCounts();

  // Command dictionaries, made fresh for each call.
  static cf::CRef<CFDictionaryRef> MakeConnectCommand();
  static cf::CRef<CFDictionaryRef> MakeCreateDeviceCommand(const std::string& name, const std::string& uuid,
                                                          const std::vector<VideoResolutionType>& resolutions);
  static cf::CRef<CFDictionaryRef> MakeDestroyDeviceCommand(const std::string& uuid);
  static cf::CRef<CFDictionaryRef> MakeDestroyAllDevicesCommand();

  // CameraExtensionHelper::IObserver, on the main thread.
  void RequestNeedsUserApproval() override;
  void RequestDidFinish(bool needReboot) override;
  void RequestDidFail(long code) override;

  // Device-list and property listeners, on the notification threads.
  void OnAudioDevicesChanged() override;
  void OnCMIODevicesChanged() override;
  void OnAudioPropertyChanged(AudioObjectID device, bool runningSomewhere) override;
  void OnCMIOPropertyChanged(CMIOObjectID device, UInt32 activeFormat) override;

 private:
  struct SDeviceRecord;
  using RecordPtr = std::shared_ptr<SDeviceRecord>;

  RecordPtr Find(const std::string& uuid);
  std::vector<std::pair<std::string, RecordPtr>> Records();
  void TearDown(SDeviceRecord& record);
  void ConnectCamera(const std::string& uuid, SDeviceRecord& record);
  void ConnectMicrophone(const std::string& uuid, SDeviceRecord& record);
  void RemoveDevicesListeners();

  IObserver* const m_Observer;
  // Guards the plug-in ids and the device map, never held calling the host or the observer.
  base::CMutex m_Mutex;
  CMIOObjectID m_CameraPlugIn GUARDED_BY(m_Mutex) = 0;
  AudioObjectID m_AudioPlugIn GUARDED_BY(m_Mutex) = 0;
  std::map<std::string, RecordPtr> m_Devices GUARDED_BY(m_Mutex);
  // Main thread only.
  bool m_AudioDevicesListened = false;
  bool m_CameraDevicesListened = false;
  std::unique_ptr<CameraExtensionHelper> m_ExtensionHelper;
  vdevice::CSingleInstance m_Instance;
};
