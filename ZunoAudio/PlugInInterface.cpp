/*
 * Each host call arrives through a static entry in the function table, which turns the driver
 * reference back into this object with From, catches every exception in Guarded, and then reaches
 * the plug-in, a device or a stream through WithDevice or WithObject. The application sends
 * commands by writing a CFDictionary to the command property of the plug-in object, and m_Commands
 * chooses the handler from the dictionary's "cmd" value. Creating a device adds an input and an
 * output device as a pair. All changes to m_Devices happen under m_ListLock and are followed by
 * UpdateDeviceList, which republishes the device list and notifies the host. The object lives as
 * long as its reference count: Create starts it at 1, and the Release that brings it to 0 deletes
 * it.
 */
#include "ZunoAudio/PlugInInterface.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "Utils/SomeUtils.h"
#include "ZunoAudio/Log.h"
#include "platform/MachTime.h"

namespace {

// The custom selector that application commands are written to; it is handled in SetPropertyData
// before any property lookup.
constexpr AudioObjectPropertySelector kCommandProperty = FourCC("cmdc");
// A custom selector that publishes the version string; Initialize declares it as a CFString in the
// custom property info list.
constexpr AudioObjectPropertySelector kVersionProperty = FourCC("epvb");

// Entries must follow the field order of AudioServerPlugInDriverInterface, whose first field is
// the reserved pointer left null here.
AudioServerPlugInDriverInterface g_FunctionTable = {
    nullptr,
    CPlugInInterface::QueryInterface,
    CPlugInInterface::AddRef,
    CPlugInInterface::Release,
    CPlugInInterface::Initialize,
    CPlugInInterface::CreateDevice,
    CPlugInInterface::DestroyDevice,
    CPlugInInterface::AddDeviceClient,
    CPlugInInterface::RemoveDeviceClient,
    CPlugInInterface::PerformDeviceConfigurationChange,
    CPlugInInterface::AbortDeviceConfigurationChange,
    CPlugInInterface::HasProperty,
    CPlugInInterface::IsPropertySettable,
    CPlugInInterface::GetPropertyDataSize,
    CPlugInInterface::GetPropertyData,
    CPlugInInterface::SetPropertyData,
    CPlugInInterface::StartIO,
    CPlugInInterface::StopIO,
    CPlugInInterface::GetZeroTimeStamp,
    CPlugInInterface::WillDoIOOperation,
    CPlugInInterface::BeginIOOperation,
    CPlugInInterface::DoIOOperation,
    CPlugInInterface::EndIOOperation,
};

// The plug-in object is the first object of the process and has ID 1.
AudioObjectID TakePlugInObjectID() {
  // fetch_add returns the old value, so the plug-in gets kAudioObjectPlugInObject and the counter
  // moves one past it; objects made later, such as devices, take their IDs from there on.
  CObjectInterface::s_object_id = kAudioObjectPlugInObject;
  return CObjectInterface::NextObjectID();
}

// No exception may reach the host through the function table.
template <typename F>
auto Guarded(F&& body, decltype(body()) failure) noexcept -> decltype(body()) {
  // Any exception is logged and the caller's failure value is returned instead, so nothing unwinds
  // into the host.
  try {
    return body();
  } catch (const std::exception& e) {
    ZA_ERROR("%s", e.what());
  } catch (...) {
    ZA_ERROR("unknown exception");
  }
  return failure;
}

// holder keeps the converted string alive while the caller uses the returned pointer in its log
// line.
const char* BundleIDText(const AudioServerPlugInClientInfo* info, std::string& holder) {
  if (!info->mBundleID) return "(null)";
  holder = StrFromCFString(info->mBundleID);
  return holder.c_str();
}

}  // namespace

// The plug-in has no owner (0) and no host until Initialize stores one; m_FunctionTable links the
// shared table to this instance so From can find it again.
CPlugInInterface::CPlugInInterface()
    : CObjectInterface(TakePlugInObjectID(), kAudioPlugInClassID, kAudioObjectClassID, 0, nullptr),
      m_FunctionTable{&g_FunctionTable, this} {
  // Both watchdog callbacks drop every device pair, the same as the destroy_all_devices command.
  auto removeAll = [this] { DeviceRemoved(""); };
  m_Watchdog = std::make_unique<PidWatchdog>([removeAll](int) { removeAll(); }, removeAll);
  // Keys are the values the application sends under "cmd"; DispatchCommand looks them up.
  m_Commands["connect"] = [this](CFDictionaryRef c) { return CmdConnect(c); };
  m_Commands["create_device"] = [this](CFDictionaryRef c) { return CmdCreateDevice(c); };
  m_Commands["destroy_device"] = [this](CFDictionaryRef c) { return CmdDestroyDevice(c); };
  m_Commands["destroy_all_devices"] = [this](CFDictionaryRef c) { return CmdDestroyAll(c); };
}

CPlugInInterface::~CPlugInInterface() {
  // The watchdog is reset first because its callbacks call DeviceRemoved on this object.
  m_Watchdog.reset();
  {
    utils::CAutoLock lock(m_ListLock);
    // Devices are cleared under the list lock; a device that a running call still holds through
    // its shared_ptr lives until that call ends.
    m_Devices.clear();
  }
  // The icon URL came from a Copy function in Initialize, so this object owns it and releases it
  // here.
  if (m_Icon) CFRelease(m_Icon);
}

AudioServerPlugInDriverRef CPlugInInterface::Create() {
  auto* plugIn = new CPlugInInterface();
  // The single reference belongs to the host, and the matching Release deletes the object.
  plugIn->m_RefCount = 1;
  // The host receives the address of the table field; since that field comes first in SDriverRef,
  // From can cast the address back to the record.
  return &plugIn->m_FunctionTable.table;
}

CPlugInInterface* CPlugInInterface::From(void* driver) {
  // A null reference gives null, and every entry answers null with a bad-object status or an
  // equivalent.
  return driver ? static_cast<SDriverRef*>(driver)->self : nullptr;
}

std::shared_ptr<CDevice> CPlugInInterface::FindDevice(AudioObjectID deviceID) {
  // A shared lock is enough because the list is only read, and the shared_ptr returned keeps the
  // device alive after the lock is released.
  utils::CAutoLockShared lock(m_ListLock);
  for (const auto& d : m_Devices)
    if (d->GetObjectID() == deviceID) return d;
  return nullptr;
}

CObjectInterface* CPlugInInterface::FindObject(AudioObjectID objectID, std::shared_ptr<CDevice>& holder) {
  // The plug-in's own ID is checked without the list lock.
  if (objectID == GetObjectID()) return this;
  utils::CAutoLockShared lock(m_ListLock);
  for (const auto& d : m_Devices)
    if (CObject* found = d->FindObject(objectID)) {
      // The object found may be a stream inside a device, so holder keeps the owning device alive
      // while the caller uses the raw pointer.
      holder = d;
      return found;
    }
  return nullptr;
}

template <typename F>
OSStatus CPlugInInterface::Entry(void* driver, const char* badDriverLine, F&& body) {
  // A null driver reference logs badDriverLine only when it is non-null, which lets the IO entries
  // stay silent.
  return Guarded(
      [&]() -> OSStatus {
        CPlugInInterface* self = From(driver);
        if (!self) {
          if (badDriverLine) ZA_ERROR("%s", badDriverLine);
          return kAudioHardwareBadObjectError;
        }
        return body(*self);
      },
      kAudioHardwareUnspecifiedError);
}

template <typename F>
OSStatus CPlugInInterface::WithDevice(AudioObjectID deviceID, F&& body) {
  // The local shared_ptr keeps the device alive through body even if a command removes it from the
  // list at the same time.
  std::shared_ptr<CDevice> device = FindDevice(deviceID);
  if (!device) {
    ZA_ERROR("bad device ID");
    return kAudioHardwareBadObjectError;
  }
  return body(*device);
}

template <typename F>
OSStatus CPlugInInterface::WithObject(AudioObjectID objectID, F&& body) {
  std::shared_ptr<CDevice> holder;
  CObjectInterface* object = FindObject(objectID, holder);
  return object ? body(*object) : kAudioHardwareBadObjectError;
}

bool CPlugInInterface::DeviceAdded(const std::string& uuid, const std::string& name, UInt64 creationHostTime) {
  ZA_EVENT("Device:%s, name:%s", uuid.c_str(), name.c_str());
  try {
    AudioServerPlugInDriverRef driver = &m_FunctionTable.table;
    // The input is built first because the output takes the input's ring buffer and shares it.
    auto input = std::make_shared<CInputDevice>(driver, Host(), NextObjectID(), uuid, name, creationHostTime, m_Icon);
    auto output = std::make_shared<COutputDevice>(driver, Host(), NextObjectID(), uuid + kDeviceUIDPostfix,
                                                  name + kDeviceUIDPostfix, m_Icon, input->RingBuffer());
    // Both devices are fully built before the lock is taken, so a throwing constructor leaves the
    // list unchanged and the function returns false.
    utils::CAutoLock lock(m_ListLock);
    m_Devices.push_back(input);
    m_Devices.push_back(output);
  } catch (const std::exception& e) {
    ZA_ERROR("Can't create device %s: %s", uuid.c_str(), e.what());
    return false;
  }
  // Called after the lock scope ends, because UpdateDeviceList takes m_ListLock itself.
  UpdateDeviceList();
  return true;
}

void CPlugInInterface::DeviceRemoved(const std::string& uuid) {
  ZA_EVENT("Device:%s", uuid.c_str());
  std::vector<std::shared_ptr<CDevice>> removed;  // freed last, after 'dev#' no longer lists them
  {
    utils::CAutoLock lock(m_ListLock);
    const std::string hidden = uuid + kDeviceUIDPostfix;
    // stable_partition keeps in front, in their order, the devices whose identifier is neither
    // uuid nor uuid + kDeviceUIDPostfix. For example, [A, A+postfix, B, B+postfix] with uuid "A"
    // becomes [B, B+postfix | A, A+postfix]. When uuid is empty the predicate is false for every
    // device, so all of them fall into the removed range.
    auto gone = std::stable_partition(m_Devices.begin(), m_Devices.end(), [&](const std::shared_ptr<CDevice>& d) {
      return !uuid.empty() && d->Identifier() != uuid && d->Identifier() != hidden;
    });
    removed.assign(gone, m_Devices.end());
    m_Devices.erase(gone, m_Devices.end());
  }
  UpdateDeviceList();
}

void CPlugInInterface::UpdateDeviceList() {
  {
    // Built and published under the list lock, so a later list never loses to an older one.
    utils::CAutoLock lock(m_ListLock);
    // The published list holds raw pointers to the devices; m_Devices keeps owning them.
    std::vector<CObject*> list(m_Devices.size());
    std::transform(m_Devices.begin(), m_Devices.end(), list.begin(), [](const auto& d) { return d.get(); });
    SetProperty(kAudioPlugInPropertyDeviceList, Property(list, false));
  }
  const AudioObjectPropertyAddress address = Address(kAudioPlugInPropertyDeviceList);
  // The host is notified outside the lock; before Initialize there is no host, so only the
  // property is updated.
  PropertiesChanged(1, &address);
}

OSStatus CPlugInInterface::DispatchCommand(UInt32 dataSize, const void* data) {
  CFDictionaryRef command = nullptr;
  // The property data is a CFDictionaryRef itself, so anything shorter than a pointer is refused
  // before it is copied.
  if (!data || dataSize < sizeof command) return kAudioHardwareIllegalOperationError;
  // memcpy reads the pointer without assuming the host's buffer is aligned.
  std::memcpy(&command, data, sizeof command);
  if (!command || CFGetTypeID(command) != CFDictionaryGetTypeID()) return kAudioHardwareIllegalOperationError;
  // Commands run one at a time, and Initialize sets the host and icon under this same lock.
  std::lock_guard<std::mutex> lock(m_CommandLock);
  auto it = m_Commands.find(StrFromCFType(CFDictionaryGetValue(command, CFSTR("cmd"))));
  // An unknown or missing "cmd" value is refused as an illegal operation.
  if (it == m_Commands.end()) return kAudioHardwareIllegalOperationError;
  return it->second(command);
}

OSStatus CPlugInInterface::CmdConnect(CFDictionaryRef command) {
  const int pid = static_cast<int>(UInt32FromCFType(CFDictionaryGetValue(command, CFSTR("pid"))));
  ZA_EVENT("pid %d", pid);
  // Only a real process: kill() with 0 or a negative pid reaches whole groups.
  if (pid <= 0) return kAudioHardwareIllegalOperationError;
  // A pid the watchdog cannot watch is reported to the application as an illegal operation.
  return m_Watchdog->watch(pid) ? kAudioHardwareNoError : kAudioHardwareIllegalOperationError;
}

OSStatus CPlugInInterface::CmdCreateDevice(CFDictionaryRef command) {
  const std::string name = StrFromCFType(CFDictionaryGetValue(command, CFSTR("name")));
  const std::string uuid = StrFromCFType(CFDictionaryGetValue(command, CFSTR("uuid")));
  // Both a name and a uuid are required, since the uuid identifies the pair in later destroy
  // commands.
  if (name.empty() || uuid.empty()) return kAudioHardwareIllegalOperationError;
  bool exists = false;
  {
    utils::CAutoLockShared lock(m_ListLock);
    // Only the input device carries the bare uuid, so this match finds an existing pair.
    for (const auto& d : m_Devices) exists = exists || d->Identifier() == uuid;
  }
  // The application sends the command again for a pair it already has: keep it.
  if (exists) {
    // The list is still republished, so the application sees the same result as for a new pair.
    UpdateDeviceList();
    return kAudioHardwareNoError;
  }
  // The pair's creation time is the current host time in mach_absolute_time units.
  return DeviceAdded(uuid, name, mach_absolute_time()) ? kAudioHardwareNoError : kAudioHardwareIllegalOperationError;
}

OSStatus CPlugInInterface::CmdDestroyDevice(CFDictionaryRef command) {
  const std::string uuid = StrFromCFType(CFDictionaryGetValue(command, CFSTR("uuid")));
  // An empty uuid is refused here because DeviceRemoved treats "" as every device;
  // destroy_all_devices is the command for that.
  if (uuid.empty()) return kAudioHardwareIllegalOperationError;
  DeviceRemoved(uuid);
  return kAudioHardwareNoError;
}

OSStatus CPlugInInterface::CmdDestroyAll(CFDictionaryRef) {
  DeviceRemoved("");
  return kAudioHardwareNoError;
}

// ---- Function table

HRESULT CPlugInInterface::QueryInterface(void* driver, REFIID uuid, LPVOID* outInterface) {
  return Guarded(
      [&]() -> HRESULT {
        CPlugInInterface* self = From(driver);
        if (!self) {
          ZA_ERROR("E_FAIL)");
          return E_FAIL;
        }
        if (!outInterface) {
          ZA_ERROR("E_POINTER)");
          return E_POINTER;
        }
        // The CRef releases the UUID created from the bytes when the lambda returns.
        cf::CRef<CFUUIDRef> asked(CFUUIDCreateFromUUIDBytes(nullptr, uuid));
        // Only the driver interface and IUnknown are served, and both are answered with the same
        // driver reference.
        if (!CFEqual(asked.get(), kAudioServerPlugInDriverInterfaceUUID) && !CFEqual(asked.get(), IUnknownUUID))
          return E_NOINTERFACE;
        // Each interface handed out counts as a reference that the caller gives back with Release.
        ++self->m_RefCount;
        *outInterface = driver;
        ZA_EVENT("Found Interface ");
        return S_OK;
      },
      E_FAIL);
}

ULONG CPlugInInterface::AddRef(void* driver) {
  CPlugInInterface* self = From(driver);
  // Returns the new count, or 0 for a null reference.
  return self ? ++self->m_RefCount : 0;
}

ULONG CPlugInInterface::Release(void* driver) {
  CPlugInInterface* self = From(driver);
  if (!self) return 0;
  const ULONG count = --self->m_RefCount;
  // For example, Create sets 1, QueryInterface raises it to 2, and two Releases bring it to 1 and
  // then to 0, where the object deletes itself and 0 is returned.
  if (count == 0) delete self;
  return count;
}

OSStatus CPlugInInterface::Initialize(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host) {
  return Guarded(
      [&]() -> OSStatus {
        CPlugInInterface* self = From(driver);
        if (!self) return kAudioHardwareBadObjectError;
        // Properties set here replace those of an earlier Initialize, because SetProperty
        // overwrites by selector.
        self->SetProperty(kAudioObjectPropertyName, Property("com.zuno.ZunoAudio", true));
        self->SetProperty(kAudioObjectPropertyManufacturer, Property("Zuno Inc.", true));
        self->SetProperty(kAudioPlugInPropertyResourceBundle, Property("", true));
        self->SetProperty(kVersionProperty, Property("1.0", true));
        // Reads of the command property return this placeholder string, while writes never reach
        // the stored value because SetPropertyData diverts them to DispatchCommand.
        self->SetProperty(kCommandProperty,
                          Property(static_cast<const void*>(CFSTR("This is not a property you are looking for")), true));
        // Tells the host the data types of the two custom selectors: version as a CFString,
        // commands as a CFPropertyList, neither with qualifier data.
        self->SetProperty(kAudioObjectPropertyCustomPropertyInfoList,
                          Property(std::vector<AudioServerPlugInCustomPropertyInfo>{
                                       {kVersionProperty, kAudioServerPlugInCustomPropertyDataTypeCFString,
                                        kAudioServerPlugInCustomPropertyDataTypeNone},
                                       {kCommandProperty, kAudioServerPlugInCustomPropertyDataTypeCFPropertyList,
                                        kAudioServerPlugInCustomPropertyDataTypeNone}},
                                   false));
        {
          std::lock_guard<std::mutex> lock(self->m_CommandLock);
          self->SetHost(host);
          // Devices refer to the icon without holding it: it is taken once and kept.
          if (!self->m_Icon)
            self->m_Icon = CFBundleCopyResourceURL(CFBundleGetBundleWithIdentifier(CFSTR("com.zuno.ZunoAudio")),
                                                   CFSTR("MyIcon.icns"), nullptr, nullptr);
        }
        // Publishes the current list, possibly empty, now that a host exists to be notified.
        self->UpdateDeviceList();
        return kAudioHardwareNoError;
      },
      kAudioHardwareUnspecifiedError);
}

OSStatus CPlugInInterface::CreateDevice(AudioServerPlugInDriverRef driver, CFDictionaryRef,
                                        const AudioServerPlugInClientInfo*, AudioObjectID*) {
  // Devices are only created by application commands, so the host's own request is refused for a
  // valid reference.
  return From(driver) ? kAudioHardwareUnsupportedOperationError : kAudioHardwareBadObjectError;
}

OSStatus CPlugInInterface::DestroyDevice(AudioServerPlugInDriverRef driver, AudioObjectID) {
  return From(driver) ? kAudioHardwareUnsupportedOperationError : kAudioHardwareBadObjectError;
}

OSStatus CPlugInInterface::AddDeviceClient(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                           const AudioServerPlugInClientInfo* clientInfo) {
  return Entry(driver, "bad driver reference", [&](CPlugInInterface& self) -> OSStatus {
    // A null client info is refused before the log line reads its bundle ID.
    if (!clientInfo) return kAudioHardwareIllegalOperationError;
    std::string bundle;
    ZA_EVENT("Client %s Connected", BundleIDText(clientInfo, bundle));
    // The device's AddClient status is passed back to the host unchanged.
    return self.WithDevice(deviceObjectID, [&](CDevice& d) { return d.AddClient(clientInfo->mClientID); });
  });
}

OSStatus CPlugInInterface::RemoveDeviceClient(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                              const AudioServerPlugInClientInfo* clientInfo) {
  return Entry(driver, "bad driver reference", [&](CPlugInInterface& self) -> OSStatus {
    if (!clientInfo) return kAudioHardwareIllegalOperationError;
    std::string bundle;
    ZA_EVENT("Client %s Disconnected", BundleIDText(clientInfo, bundle));
    return self.WithDevice(deviceObjectID, [&](CDevice& d) {
      // Removing a client always reports success once the device exists.
      d.RemoveClient(clientInfo->mClientID);
      return kAudioHardwareNoError;
    });
  });
}

OSStatus CPlugInInterface::PerformDeviceConfigurationChange(AudioServerPlugInDriverRef driver,
                                                            AudioObjectID deviceObjectID, UInt64, void*) {
  return Entry(driver, "kAudioHardwareBadObjectError", [&](CPlugInInterface& self) -> OSStatus {
    // Only checks that the device exists; no configuration change is applied.
    if (!self.FindDevice(deviceObjectID)) {
      ZA_EVENT("No such device");
      return kAudioHardwareBadObjectError;
    }
    ZA_EVENT("Do nothing");
    return kAudioHardwareNoError;
  });
}

OSStatus CPlugInInterface::AbortDeviceConfigurationChange(AudioServerPlugInDriverRef driver, AudioObjectID, UInt64,
                                                          void*) {
  return From(driver) ? kAudioHardwareUnsupportedOperationError : kAudioHardwareBadObjectError;
}

Boolean CPlugInInterface::HasProperty(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t,
                                      const AudioObjectPropertyAddress* address) {
  // HasProperty returns a Boolean, not a status, so every failure including an exception answers
  // false.
  return Guarded(
      [&]() -> Boolean {
        CPlugInInterface* self = From(driver);
        if (!self) {
          ZA_ERROR("kAudioHardwareBadObjectError");
          return false;
        }
        if (!address) return false;
        std::shared_ptr<CDevice> holder;
        CObjectInterface* object = self->FindObject(objectID, holder);
        return object && object->HasProperty(*address);
      },
      false);
}

OSStatus CPlugInInterface::IsPropertySettable(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t,
                                              const AudioObjectPropertyAddress* address, Boolean* outIsSettable) {
  return Entry(driver, "kAudioHardwareBadObjectError", [&](CPlugInInterface& self) -> OSStatus {
    if (!address || !outIsSettable) {
      ZA_ERROR("kAudioHardwareIllegalOperationError");
      return kAudioHardwareIllegalOperationError;
    }
    // WithObject answers a bad-object status for an ID that is neither the plug-in nor any object
    // inside a device.
    return self.WithObject(objectID, [&](CObjectInterface& o) { return o.IsPropertySettable(*address, outIsSettable); });
  });
}

OSStatus CPlugInInterface::GetPropertyDataSize(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t,
                                               const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                               const void* qualifierData, UInt32* outDataSize) {
  return Entry(driver, "kAudioHardwareBadObjectError", [&](CPlugInInterface& self) -> OSStatus {
    if (!address || !outDataSize) {
      ZA_ERROR("kAudioHardwareBadObjectError");
      return kAudioHardwareIllegalOperationError;
    }
    // The object computes the size from its stored property for the given scope and selector.
    return self.WithObject(objectID, [&](CObjectInterface& o) {
      return o.GetPropertyDataSize(*address, qualifierDataSize, qualifierData, outDataSize);
    });
  });
}

OSStatus CPlugInInterface::GetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t,
                                           const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                           const void* qualifierData, UInt32 dataSize, UInt32* outDataSize,
                                           void* outData) {
  return Entry(driver, "bad driver reference", [&](CPlugInInterface& self) -> OSStatus {
    // Checks run in this order, and the first missing argument alone is logged.
    const char* missing = !address       ? "no address"
                          : !outDataSize ? "no place to put the return value size"
                          : !outData     ? "no place to put the return value"
                                         : nullptr;
    if (missing) {
      ZA_ERROR("%s", missing);
      return kAudioHardwareIllegalOperationError;
    }
    return self.WithObject(objectID, [&](CObjectInterface& o) {
      return o.GetPropertyData(*address, qualifierDataSize, qualifierData, dataSize, *outDataSize, outData);
    });
  });
}

OSStatus CPlugInInterface::SetPropertyData(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t,
                                           const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                           const void* qualifierData, UInt32 dataSize, const void* data) {
  return Entry(driver, " bad driver reference", [&](CPlugInInterface& self) -> OSStatus {
    if (!address) {
      ZA_ERROR("no address");
      return kAudioHardwareIllegalOperationError;
    }
    ZA_TRACE("SetProperty %d", static_cast<int>(address->mSelector));
    // Commands are caught only on the plug-in object and before any property lookup, so a null
    // data pointer reaches DispatchCommand, which refuses it itself.
    if (objectID == self.GetObjectID() && address->mSelector == kCommandProperty)
      return self.DispatchCommand(dataSize, data);
    return self.WithObject(objectID, [&](CObjectInterface& o) {
      // Every other write needs data, because the object copies its new value from it.
      if (!data) return kAudioHardwareIllegalOperationError;
      return o.SetPropertyData(*address, qualifierDataSize, qualifierData, dataSize, data);
    });
  });
}

// The macro relies on parameters named driver and deviceObjectID in the calling entry.
#define ZA_WITH_DEVICE(badDriverLine, body) \
  Entry(driver, badDriverLine, [&](CPlugInInterface& self) { return self.WithDevice(deviceObjectID, body); })

OSStatus CPlugInInterface::StartIO(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID) {
  return ZA_WITH_DEVICE("bad driver reference", [&](CDevice& d) { return d.StartIO(clientID); });
}

OSStatus CPlugInInterface::StopIO(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID) {
  // Stopping always reports success once the device exists.
  return ZA_WITH_DEVICE("bad driver reference", [&](CDevice& d) {
    d.StopIO(clientID);
    return kAudioHardwareNoError;
  });
}

OSStatus CPlugInInterface::GetZeroTimeStamp(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                            UInt32 clientID, Float64* outSampleTime, UInt64* outHostTime,
                                            UInt64* outSeed) {
  return ZA_WITH_DEVICE("bad driver reference", [&](CDevice& d) {
    // The device is only asked for its time stamp when all three output pointers are present.
    if (!outSampleTime || !outHostTime || !outSeed) return kAudioHardwareIllegalOperationError;
    return d.GetZeroTimeStamp(clientID, outSampleTime, outHostTime, outSeed);
  });
}

OSStatus CPlugInInterface::WillDoIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                             UInt32 clientID, UInt32 operationID, Boolean* outWillDo,
                                             Boolean* outWillDoInPlace) {
  return ZA_WITH_DEVICE("bad driver reference", [&](CDevice& d) {
    return d.WillDoIOOperation(clientID, operationID, outWillDo, outWillDoInPlace);
  });
}

OSStatus CPlugInInterface::BeginIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32,
                                            UInt32, UInt32, const AudioServerPlugInIOCycleInfo*) {
  // The device ignores the client, operation and cycle details at this stage.
  return ZA_WITH_DEVICE("bad driver reference", [&](CDevice& d) { return d.BeginIOOperation(); });
}

OSStatus CPlugInInterface::DoIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                         AudioObjectID streamObjectID, UInt32 clientID, UInt32 operationID,
                                         UInt32 ioBufferFrameSize, const AudioServerPlugInIOCycleInfo* cycleInfo,
                                         void* ioMainBuffer, void* ioSecondaryBuffer) {
  // A null bad-driver line keeps the per-cycle IO path from logging a bad reference.
  return ZA_WITH_DEVICE(nullptr, [&](CDevice& d) {
    // The stream has to belong to this device; an ID belonging to another device's stream is
    // refused.
    if (!d.FindObject(streamObjectID)) {
      ZA_ERROR("bad stream ID");
      return kAudioHardwareBadObjectError;
    }
    if (!cycleInfo || !ioMainBuffer) return kAudioHardwareIllegalOperationError;
    return d.DoIOOperation(streamObjectID, clientID, operationID, ioBufferFrameSize, cycleInfo, ioMainBuffer,
                           ioSecondaryBuffer);
  });
}

OSStatus CPlugInInterface::EndIOOperation(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32,
                                          UInt32, UInt32, const AudioServerPlugInIOCycleInfo*) {
  // Like BeginIOOperation, the cycle details are dropped and only the device is told the operation
  // ended.
  return ZA_WITH_DEVICE(nullptr, [&](CDevice& d) { return d.EndIOOperation(); });
}

#undef ZA_WITH_DEVICE
