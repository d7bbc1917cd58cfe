#pragma once
// The plug-in object: the host's function table, the plug-in's properties, the
// application's commands on 'cmdc', and the list of device pairs.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Utils/PidWatchdog.h"
#include "ZunoAudio/Device.h"

class CPlugInInterface : public CObjectInterface {
 public:
  // The plug-in object with one reference, as the host's driver reference.
  static AudioServerPlugInDriverRef Create();

  ~CPlugInInterface() override;

  // False when the pair could not be built (nothing is added then).
  bool DeviceAdded(const std::string& uuid, const std::string& name, UInt64 creationHostTime);
  // Removes the devices of one uuid (uuid or uuid + "_source"), or every device for "".
  void DeviceRemoved(const std::string& uuid);
  void UpdateDeviceList();
  // The device with this ID, held for the caller's call; null when none.
  std::shared_ptr<CDevice> FindDevice(AudioObjectID deviceID);

  // Entries of the function table, in its order.
  static HRESULT QueryInterface(void* driver, REFIID uuid, LPVOID* outInterface);
  static ULONG AddRef(void* driver);
  static ULONG Release(void* driver);
  static OSStatus Initialize(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host);
  static OSStatus CreateDevice(AudioServerPlugInDriverRef driver, CFDictionaryRef description,
                               const AudioServerPlugInClientInfo* clientInfo, AudioObjectID* outDeviceObjectID);
  static OSStatus DestroyDevice(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID);
  static OSStatus AddDeviceClient(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                  const AudioServerPlugInClientInfo* clientInfo);
  static OSStatus RemoveDeviceClient(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                     const AudioServerPlugInClientInfo* clientInfo);
  static OSStatus PerformDeviceConfigurationChange(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                                   UInt64 changeAction, void* changeInfo);
  static OSStatus AbortDeviceConfigurationChange(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                                 UInt64 changeAction, void* changeInfo);
  static Boolean HasProperty(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientPID,
                             const AudioObjectPropertyAddress* address);
  static OSStatus IsPropertySettable(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientPID,
                                     const AudioObjectPropertyAddress* address, Boolean* outIsSettable);
  static OSStatus GetPropertyDataSize(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientPID,
                                      const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                      const void* qualifierData, UInt32* outDataSize);
  static OSStatus GetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientPID,
                                  const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                  const void* qualifierData, UInt32 dataSize, UInt32* outDataSize, void* outData);
  static OSStatus SetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientPID,
                                  const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                  const void* qualifierData, UInt32 dataSize, const void* data);
  static OSStatus StartIO(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID);
  static OSStatus StopIO(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID);
  static OSStatus GetZeroTimeStamp(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
                                   Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed);
  static OSStatus WillDoIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                    UInt32 clientID, UInt32 operationID, Boolean* outWillDo,
                                    Boolean* outWillDoInPlace);
  static OSStatus BeginIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
                                   UInt32 operationID, UInt32 ioBufferFrameSize,
                                   const AudioServerPlugInIOCycleInfo* cycleInfo);
  static OSStatus DoIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                AudioObjectID streamObjectID, UInt32 clientID, UInt32 operationID,
                                UInt32 ioBufferFrameSize, const AudioServerPlugInIOCycleInfo* cycleInfo,
                                void* ioMainBuffer, void* ioSecondaryBuffer);
  static OSStatus EndIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
                                 UInt32 operationID, UInt32 ioBufferFrameSize,
                                 const AudioServerPlugInIOCycleInfo* cycleInfo);

 private:
  CPlugInInterface();
  static CPlugInInterface* From(void* driver);
  // An entry's frame: no exception leaves it; a null driver reference answers
  // '!obj' with the entry's line (none when null).
  template <typename F>
  static OSStatus Entry(void* driver, const char* badDriverLine, F&& body);
  // The device or object of an entry, held for the call; '!obj' when there is none.
  template <typename F>
  OSStatus WithDevice(AudioObjectID deviceID, F&& body);
  template <typename F>
  OSStatus WithObject(AudioObjectID objectID, F&& body);

  OSStatus DispatchCommand(UInt32 dataSize, const void* data);
  OSStatus CmdConnect(CFDictionaryRef command);
  OSStatus CmdCreateDevice(CFDictionaryRef command);
  OSStatus CmdDestroyDevice(CFDictionaryRef command);
  OSStatus CmdDestroyAll(CFDictionaryRef command);

  // The object a property entry means: this one, or a device or stream held by
  // `holder` for the call. Null when none.
  CObjectInterface* FindObject(AudioObjectID objectID, std::shared_ptr<CDevice>& holder);

  std::map<std::string, std::function<OSStatus(CFDictionaryRef)>> m_Commands;
  // The host's driver reference is the address of this record, whose first field
  // is the function table.
  struct SDriverRef {
    AudioServerPlugInDriverInterface* table;
    CPlugInInterface* self;
  } m_FunctionTable;
  CFURLRef m_Icon = nullptr;
  std::atomic<UInt32> m_RefCount{0};
  // Commands, and the watchdog's exit handling, one at a time.
  std::mutex m_CommandLock;
  utils::CShareableLock m_ListLock;
  std::vector<std::shared_ptr<CDevice>> m_Devices GUARDED_BY(m_ListLock);
  std::unique_ptr<PidWatchdog> m_Watchdog;
};
