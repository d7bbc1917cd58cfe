#pragma once
// The DAL plug-in object: the host's function table, the role of this process
// (producer in the application, consumer elsewhere), the application's commands
// on 'cmdc', the cameras of this process and its client of the camera assistant.
//
// Threads: host entries come on the host's threads, assistant events on the
// assistant connections' queues, frame and drop events from the device ticks on
// the main run loop. The device list has its own lock; callers hold a device for
// the call. Assistant events that come before the host initialised the plug-in
// wait (bounded) for it, frames are dropped until then.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "XpcWrapper/XpcWrapper.h"
#include "ZunoVirtualCam/Device.h"
#include "base/Mutex.h"
#include "platform/media/SurfacePool.h"

class CPlugInInterface : public CObjectInterface, public CXpcWrapper::IObserver, public CDevice::IObserver {
 public:
  // A new plug-in object with one reference, as the host's plug-in reference.
  static CMIOHardwarePlugInRef Create();
  // Closes the assistant connections first, so no event reaches a going object.
  ~CPlugInInterface() override;

  // CXpcWrapper::IObserver
  void DeviceAdded(const std::string& device, const std::string& name, VideoResolutionType resolution,
                   const std::vector<VideoResolutionType>& resolutions, uint32_t latency, int64_t hostTime,
                   int64_t memorySize) override;
  void DeviceRemoved(const std::string& device) override;
  void VideoFrameReady(const std::string& device, IOSurfaceRef surface, int64_t timestamp, int64_t hostTime) override;
  void ShowStatistics() override;
  void DeviceResetDrops(const std::string& device) override;
  void DeviceStreamStart(const std::string& device, VideoResolutionType resolution, int64_t port) override;
  void DeviceStreamStop(const std::string& device, int64_t port) override;
  void DeviceDrops(const std::string& device, uint32_t drops) override;
  // CDevice::IObserver
  void SendFrame(const std::string& device, CMSampleBufferRef buffer) override;
  void NotifyDrops(const std::string& device, uint32_t drops) override;
  void ResetDrops(const std::string& device) override;

  // Entries of the function table, in its order (PlugInFunctionTable.cpp).
  static HRESULT QueryInterface(void* self, REFIID uuid, LPVOID* interface);
  static ULONG AddRef(void* self);
  static ULONG Release(void* self);
  static OSStatus Initialize(CMIOHardwarePlugInRef self);
  static OSStatus InitializeWithObjectID(CMIOHardwarePlugInRef self, CMIOObjectID objectID);
  static OSStatus Teardown(CMIOHardwarePlugInRef self);
  static void ObjectShow(CMIOHardwarePlugInRef self, CMIOObjectID objectID);
  static Boolean ObjectHasProperty(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                   const CMIOObjectPropertyAddress* address);
  static OSStatus ObjectIsPropertySettable(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                           const CMIOObjectPropertyAddress* address, Boolean* isSettable);
  static OSStatus ObjectGetPropertyDataSize(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                            const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                            const void* qualifierData, UInt32* dataSize);
  static OSStatus ObjectGetPropertyData(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                        const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                        const void* qualifierData, UInt32 dataSize, UInt32* dataUsed, void* data);
  static OSStatus ObjectSetPropertyData(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                        const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                        const void* qualifierData, UInt32 dataSize, const void* data);
  static OSStatus DeviceSuspend(CMIOHardwarePlugInRef self, CMIODeviceID device);
  static OSStatus DeviceResume(CMIOHardwarePlugInRef self, CMIODeviceID device);
  static OSStatus DeviceStartStream(CMIOHardwarePlugInRef self, CMIODeviceID device, CMIOStreamID stream);
  static OSStatus DeviceStopStream(CMIOHardwarePlugInRef self, CMIODeviceID device, CMIOStreamID stream);
  static OSStatus DeviceProcessAVCCommand(CMIOHardwarePlugInRef self, CMIODeviceID device,
                                          CMIODeviceAVCCommand* command);
  static OSStatus DeviceProcessRS422Command(CMIOHardwarePlugInRef self, CMIODeviceID device,
                                            CMIODeviceRS422Command* command);
  static OSStatus StreamCopyBufferQueue(CMIOHardwarePlugInRef self, CMIOStreamID stream,
                                        CMIODeviceStreamQueueAlteredProc queueAlteredProc, void* queueAlteredRefCon,
                                        CMSimpleQueueRef* queue);
  static OSStatus StreamDeckPlay(CMIOHardwarePlugInRef self, CMIOStreamID stream);
  static OSStatus StreamDeckStop(CMIOHardwarePlugInRef self, CMIOStreamID stream);
  static OSStatus StreamDeckJog(CMIOHardwarePlugInRef self, CMIOStreamID stream, SInt32 speed);
  static OSStatus StreamDeckCueTo(CMIOHardwarePlugInRef self, CMIOStreamID stream, Float64 frameNumber,
                                  Boolean playOnCue);

 private:
  CPlugInInterface();
  static CMIOHardwarePlugInInterface* FunctionTable();
  static CPlugInInterface* From(void* self);
  CMIOHardwarePlugInRef Ref() { return &m_FunctionTable.table; }

  // The work behind the entries, handed over with the host's pointers checked.
  // The first initialisation only; later ones fail.
  OSStatus InitializeObject(CMIOObjectID objectID);
  void ShowObject(CMIOObjectID objectID);
  bool HasObjectProperty(CMIOObjectID objectID, const CMIOObjectPropertyAddress& address);
  OSStatus IsObjectPropertySettable(CMIOObjectID objectID, const CMIOObjectPropertyAddress& address,
                                    Boolean* isSettable);
  OSStatus GetObjectPropertyDataSize(CMIOObjectID objectID, const CMIOObjectPropertyAddress& address,
                                     UInt32 qualifierDataSize, const void* qualifierData, UInt32* dataSize);
  OSStatus GetObjectPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress& address,
                                 UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                 UInt32& dataUsed, void* data);
  // The plug-in's own 'cmdc' runs a command.
  OSStatus SetObjectPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                 UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                 const void* data);
  // Unknown devices and streams are left alone.
  void StartStream(CMIODeviceID device, CMIOStreamID stream);
  void StopStream(CMIODeviceID device, CMIOStreamID stream);
  OSStatus CopyBufferQueue(CMIOStreamID stream, CMIODeviceStreamQueueAlteredProc queueAlteredProc,
                           void* queueAlteredRefCon, CMSimpleQueueRef* queue);

  OSStatus DispatchCommand(UInt32 dataSize, const void* data);
  OSStatus CmdConnect(CFDictionaryRef command);
  OSStatus CmdCreateDevice(CFDictionaryRef command);
  OSStatus CmdDestroyDevice(CFDictionaryRef command);
  OSStatus CmdDestroyAll(CFDictionaryRef command);

  // False when the camera could not be made (nothing is left of it then).
  bool CreateDevice(const std::string& uuid, const std::string& name, VideoResolutionType resolution,
                    const std::vector<VideoResolutionType>& resolutions, bool withSink);
  // A camera the assistant announced, without a sink; unusable or known ones are left out.
  void AddCamera(const std::string& device, const std::string& name, VideoResolutionType resolution,
                 const std::vector<VideoResolutionType>& resolutions);
  void RemoveDevice(const std::string& uuid);
  void RemoveDevices();
  std::shared_ptr<CDevice> DeviceWithUuid(const std::string& uuid);
  std::vector<std::shared_ptr<CDevice>> Devices();
  // The device with this ID or owning the stream with this ID, held for the call.
  std::shared_ptr<CDevice> FindDevice(CMIOObjectID objectID);
  // The object of a property entry (this one, a device or a stream); `holder`
  // keeps it alive for the call. Null when none.
  CObjectInterface* FindObject(CMIOObjectID objectID, std::shared_ptr<CDevice>& holder);
  // Waits (bounded) until the host initialised the plug-in; false when it did not.
  bool WaitReady();

  std::map<std::string, std::function<OSStatus(CFDictionaryRef)>> m_Commands;
  // The host's plug-in reference is the address of this record, whose first
  // field is the function table.
  struct SRef {
    CMIOHardwarePlugInInterface* table;
    CPlugInInterface* self;
  } m_FunctionTable;
  base::CMutex m_DeviceLock;
  std::vector<std::shared_ptr<CDevice>> m_Devices GUARDED_BY(m_DeviceLock);
  CXpcWrapper::EWrapperType m_Role = CXpcWrapper::Consumer;
  std::unique_ptr<CXpcWrapper> m_Xpc;
  // The surfaces pictures in plain memory cross in (the decoder's cross as they are).
  media::CSurfacePool m_Surfaces{16};
  bool m_ProducerPresent = false;
  std::atomic<UInt32> m_RefCount{0};
  cf::CRef<CFStringRef> m_CommandText;
  base::CMutex m_ReadyLock;
  std::condition_variable m_ReadyWake;
  bool m_Ready GUARDED_BY(m_ReadyLock) = false;
};
