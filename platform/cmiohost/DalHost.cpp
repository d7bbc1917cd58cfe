/*
 * Acts as the DAL host inside the process: it loads plug-in bundles once, gives out object IDs,
 * and routes each object call to the plug-in that owns the object. The CHost singleton holds the
 * next ID, the loaded plug-ins, an owner map from each ID to its plug-in, and the published device
 * list, all under one mutex, while property listeners live in a CListeners. The system object is
 * answered here: its device list and its bundle-ID and device-UID translations. Every public entry
 * point except AddPlugIn and RemovePropertyListener calls LoadPlugIns first, and the plug-in
 * callbacks at the end are refused unless Knows finds the caller.
 */
#include "platform/cmiohost/DalHost.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/cmio/Listeners.h"
#include "platform/cmio/Translation.h"
#include "platform/cmiohost/PlugInBundles.h"

namespace cmiohost {
namespace {

using cmio::CListeners;

// One loaded plug-in: its bundle identifier, the object ID the host gave it, and its interface.
struct SPlugIn {
  std::string bundle;
  CMIOObjectID id;
  CMIOHardwarePlugInRef ref;
};

class CHost {
 public:
  static CHost& Get() {
    static CHost* host = new CHost();  // used until the process ends
    return *host;
  }

  CMIOObjectID AddPlugIn(const std::string& bundle, void* factoryResult);
  // IDs count up from kCMIOObjectSystemObject + 1 and are not reused; each one records its owning
  // plug-in for PlugInOf.
  CMIOObjectID NewObject(CMIOHardwarePlugInRef plugIn) {
    base::CLockGuard lock(m_Mutex);
    const CMIOObjectID id = m_NextID++;
    m_Owners[id] = plugIn;
    return id;
  }
  // Lets the C callbacks refuse plug-in references the host did not load.
  bool Knows(CMIOHardwarePlugInRef plugIn) {
    base::CLockGuard lock(m_Mutex);
    return std::any_of(m_PlugIns.begin(), m_PlugIns.end(), [&](const SPlugIn& p) { return p.ref == plugIn; });
  }
  CMIOHardwarePlugInRef PlugInOf(CMIOObjectID object) {
    base::CLockGuard lock(m_Mutex);
    auto it = m_Owners.find(object);
    return it == m_Owners.end() ? nullptr : it->second;
  }
  // Returns the first plug-in loaded from the bundle, or kCMIOObjectUnknown.
  CMIOObjectID PlugInForBundle(const std::string& bundle) {
    base::CLockGuard lock(m_Mutex);
    for (const SPlugIn& p : m_PlugIns)
      if (p.bundle == bundle) return p.id;
    return kCMIOObjectUnknown;
  }
  // Returns a copy so callers can iterate without holding the lock.
  std::vector<CMIOObjectID> Devices() {
    base::CLockGuard lock(m_Mutex);
    return m_Devices;
  }
  void Publish(const CMIOObjectID* published, UInt32 nPublished, const CMIOObjectID* dead, UInt32 nDead) {
    {
      base::CLockGuard lock(m_Mutex);
      // Published IDs are appended once each in arrival order, and dead IDs are then removed.
      // Example: with [5], publishing [5,7] with dead [5] leaves [7], so an ID both published and
      // dead in one call ends up absent.
      for (UInt32 i = 0; i < nPublished; ++i)
        if (std::find(m_Devices.begin(), m_Devices.end(), published[i]) == m_Devices.end())
          m_Devices.push_back(published[i]);
      for (UInt32 i = 0; i < nDead; ++i) m_Devices.erase(std::remove(m_Devices.begin(), m_Devices.end(), dead[i]),
                                                         m_Devices.end());
    }
    const CMIOObjectPropertyAddress devices{kCMIOHardwarePropertyDevices, kCMIOObjectPropertyScopeGlobal,
                                            kCMIOObjectPropertyElementMain};
    // The device-list change is announced after the lock is released, and even when the list did
    // not change.
    Changed(kCMIOObjectSystemObject, 1, &devices);
  }

  CListeners& Listeners() { return m_Listeners; }
  // Takes no lock of its own; CListeners is called directly.
  void Changed(CMIOObjectID object, UInt32 count, const CMIOObjectPropertyAddress* addresses) {
    m_Listeners.Changed(object, count, addresses);
  }

 private:
  base::CMutex m_Mutex;
  CMIOObjectID m_NextID GUARDED_BY(m_Mutex) = kCMIOObjectSystemObject + 1;
  std::vector<SPlugIn> m_PlugIns GUARDED_BY(m_Mutex);
  std::map<CMIOObjectID, CMIOHardwarePlugInRef> m_Owners GUARDED_BY(m_Mutex);
  std::vector<CMIOObjectID> m_Devices GUARDED_BY(m_Mutex);  // published under the system object, in order
  CListeners m_Listeners;
};

CMIOObjectID CHost::AddPlugIn(const std::string& bundle, void* factoryResult) {
  if (!factoryResult) return kCMIOObjectUnknown;
  // The factory result is treated as an IUnknown-shaped reference to query for the DAL interface.
  auto unknown = static_cast<CMIOHardwarePlugInRef>(factoryResult);
  void* found = nullptr;
  const HRESULT status =
      (**unknown).QueryInterface(unknown, CFUUIDGetUUIDBytes(kCMIOHardwarePlugInInterfaceID), &found);
  (**unknown).Release(unknown);  // the factory's reference; the interface holds its own
  if (status != S_OK || !found) return kCMIOObjectUnknown;
  auto plugIn = static_cast<CMIOHardwarePlugInRef>(found);
  // The ID and the m_PlugIns entry exist before InitializeWithObjectID, so CMIOObjectCreate and
  // the other callbacks made during initialization pass Knows.
  const CMIOObjectID id = NewObject(plugIn);
  {
    base::CLockGuard lock(m_Mutex);
    m_PlugIns.push_back({bundle, id, plugIn});
  }
  // A plug-in that fails to initialize is taken off m_PlugIns and reported as kCMIOObjectUnknown.
  if ((**plugIn).InitializeWithObjectID(plugIn, id) != kCMIOHardwareNoError) {
    base::CLockGuard lock(m_Mutex);
    m_PlugIns.erase(std::remove_if(m_PlugIns.begin(), m_PlugIns.end(), [&](const SPlugIn& p) { return p.id == id; }),
                    m_PlugIns.end());
    return kCMIOObjectUnknown;
  }
  return id;
}

// The only selectors the system object answers.
bool IsSystemProperty(CMIOObjectPropertySelector s) {
  return s == kCMIOHardwarePropertyDevices || s == kCMIOHardwarePropertyPlugInForBundleID ||
         s == kCMIOHardwarePropertyDeviceForUID;
}

using cmio::Text;

// The UID a device's plug-in gives it.
std::string DeviceUID(CMIOObjectID device) {
  // Asks the device's owning plug-in; an unowned device or a failed call gives an empty UID.
  CMIOHardwarePlugInRef plugIn = CHost::Get().PlugInOf(device);
  if (!plugIn) return {};
  const CMIOObjectPropertyAddress uid{kCMIODevicePropertyDeviceUID, kCMIOObjectPropertyScopeGlobal,
                                      kCMIOObjectPropertyElementMain};
  CFStringRef text = nullptr;
  UInt32 used = 0;
  // The plug-in writes a CFStringRef into `text`; it is held in a CRef while being converted to
  // std::string.
  if ((**plugIn).ObjectGetPropertyData(plugIn, device, &uid, 0, nullptr, sizeof text, &used, &text) != 0) return {};
  cf::CRef<CFStringRef> held(text);
  return Text(text);
}

// 'pibi' and 'duid'.
OSStatus Translate(CMIOObjectPropertySelector selector, UInt32 dataSize, UInt32* dataUsed, void* data) {
  // For 'pibi' the key is a bundle identifier. Otherwise it is matched against each device's UID,
  // which costs one plug-in call per device. An empty key never matches.
  return cmio::AnswerTranslation(dataSize, dataUsed, data, [selector](const std::string& key) {
    if (selector == kCMIOHardwarePropertyPlugInForBundleID) return CHost::Get().PlugInForBundle(key);
    for (CMIOObjectID device : CHost::Get().Devices())
      if (!key.empty() && DeviceUID(device) == key) return device;
    return kCMIOObjectUnknown;
  });
}

}  // namespace

void LoadPlugIns() {
  static std::once_flag once;
  // call_once makes concurrent first callers wait until loading ends; bundles whose plug-in fails
  // are not added.
  std::call_once(once, [] {
    for (const SPlugInBundle& b : FindPlugInBundles()) AddPlugIn(b.identifier, b.factory(kCFAllocatorDefault,
                                                                                         kCMIOHardwarePlugInTypeID));
  });
}

CMIOObjectID AddPlugIn(const std::string& bundleIdentifier, void* factoryResult) {
  return CHost::Get().AddPlugIn(bundleIdentifier, factoryResult);
}

Boolean HasProperty(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address) {
  LoadPlugIns();
  if (!address) return false;
  // The system object claims only its own selectors; any other object is asked through its owner.
  if (objectID == kCMIOObjectSystemObject) return IsSystemProperty(address->mSelector);
  CMIOHardwarePlugInRef plugIn = CHost::Get().PlugInOf(objectID);
  return plugIn && (**plugIn).ObjectHasProperty(plugIn, objectID, address);
}

OSStatus GetPropertyDataSize(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                             UInt32 qualifierDataSize, const void* qualifierData, UInt32* dataSize) {
  LoadPlugIns();
  if (!address || !dataSize) return kCMIOHardwareIllegalOperationError;
  if (objectID == kCMIOObjectSystemObject) {
    if (address->mSelector == kCMIOHardwarePropertyDevices) {
      *dataSize = static_cast<UInt32>(CHost::Get().Devices().size() * sizeof(CMIOObjectID));
      return kCMIOHardwareNoError;
    }
    if (!IsSystemProperty(address->mSelector)) return kCMIOHardwareUnknownPropertyError;
    *dataSize = sizeof(AudioValueTranslation);
    return kCMIOHardwareNoError;
  }
  CMIOHardwarePlugInRef plugIn = CHost::Get().PlugInOf(objectID);
  if (!plugIn) return kCMIOHardwareBadObjectError;
  return (**plugIn).ObjectGetPropertyDataSize(plugIn, objectID, address, qualifierDataSize, qualifierData, dataSize);
}

OSStatus GetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                         const void* qualifierData, UInt32 dataSize, UInt32* dataUsed, void* data) {
  LoadPlugIns();
  UInt32 unused = 0;
  // dataUsed is optional; it is zeroed first so any failure reports no bytes used.
  if (!dataUsed) dataUsed = &unused;
  if (!address) return kCMIOHardwareIllegalOperationError;
  *dataUsed = 0;
  if (objectID == kCMIOObjectSystemObject) {
    if (address->mSelector == kCMIOHardwarePropertyDevices) {
      const std::vector<CMIOObjectID> ids = CHost::Get().Devices();
      const size_t bytes = ids.size() * sizeof(CMIOObjectID);
      // A buffer too small for the list, or a null buffer with devices to copy, is a size error;
      // an empty list accepts null data.
      if (bytes > dataSize || (bytes && !data)) return kCMIOHardwareBadPropertySizeError;
      if (bytes) std::memcpy(data, ids.data(), bytes);
      *dataUsed = static_cast<UInt32>(bytes);
      return kCMIOHardwareNoError;
    }
    if (!IsSystemProperty(address->mSelector)) return kCMIOHardwareUnknownPropertyError;
    return Translate(address->mSelector, dataSize, dataUsed, data);
  }
  CMIOHardwarePlugInRef plugIn = CHost::Get().PlugInOf(objectID);
  if (!plugIn) return kCMIOHardwareBadObjectError;
  return (**plugIn).ObjectGetPropertyData(plugIn, objectID, address, qualifierDataSize, qualifierData, dataSize,
                                          dataUsed, data);
}

OSStatus SetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                         const void* qualifierData, UInt32 dataSize, const void* data) {
  LoadPlugIns();
  if (!address) return kCMIOHardwareIllegalOperationError;
  // The system object has no owner, so setting a property on it gives kCMIOHardwareBadObjectError.
  CMIOHardwarePlugInRef plugIn = CHost::Get().PlugInOf(objectID);
  if (!plugIn) return kCMIOHardwareBadObjectError;
  return (**plugIn).ObjectSetPropertyData(plugIn, objectID, address, qualifierDataSize, qualifierData, dataSize,
                                          data);
}

OSStatus AddPropertyListener(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                             CMIOObjectPropertyListenerProc listener, void* clientData) {
  LoadPlugIns();
  if (!address || !listener) return kCMIOHardwareIllegalOperationError;
  // Listeners on the system object are always accepted; any other object must have an owning
  // plug-in.
  if (objectID != kCMIOObjectSystemObject && !CHost::Get().PlugInOf(objectID)) return kCMIOHardwareBadObjectError;
  CHost::Get().Listeners().Add(objectID, address->mSelector, listener, clientData);
  return kCMIOHardwareNoError;
}

OSStatus RemovePropertyListener(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                CMIOObjectPropertyListenerProc listener, void* clientData) {
  if (!address || !listener) return kCMIOHardwareIllegalOperationError;
  // No LoadPlugIns here; a listener that was not registered gives
  // kCMIOHardwareIllegalOperationError.
  return CHost::Get().Listeners().Remove(objectID, address->mSelector, listener, clientData)
             ? kCMIOHardwareNoError
             : kCMIOHardwareIllegalOperationError;
}

OSStatus StreamCopyBufferQueue(CMIOStreamID streamID, CMIODeviceStreamQueueAlteredProc proc, void* refCon,
                               CMSimpleQueueRef* queue) {
  LoadPlugIns();
  if (!queue) return kCMIOHardwareIllegalOperationError;
  *queue = nullptr;
  CMIOHardwarePlugInRef plugIn = CHost::Get().PlugInOf(streamID);
  if (!plugIn) return kCMIOHardwareBadStreamError;
  return (**plugIn).StreamCopyBufferQueue(plugIn, streamID, proc, refCon, queue);
}

OSStatus DeviceStartStream(CMIODeviceID deviceID, CMIOStreamID streamID) {
  LoadPlugIns();
  // Routed by the device's owner; the stream ID is passed on without a check here.
  CMIOHardwarePlugInRef plugIn = CHost::Get().PlugInOf(deviceID);
  if (!plugIn) return kCMIOHardwareBadObjectError;
  return (**plugIn).DeviceStartStream(plugIn, deviceID, streamID);
}

OSStatus DeviceStopStream(CMIODeviceID deviceID, CMIOStreamID streamID) {
  LoadPlugIns();
  CMIOHardwarePlugInRef plugIn = CHost::Get().PlugInOf(deviceID);
  if (!plugIn) return kCMIOHardwareBadObjectError;
  return (**plugIn).DeviceStopStream(plugIn, deviceID, streamID);
}

}  // namespace cmiohost

using cmiohost::CHost;

// The owner and class arguments are ignored; any loaded plug-in gets the next ID.
OSStatus CMIOObjectCreate(CMIOHardwarePlugInRef owningPlugIn, CMIOObjectID, CMIOClassID, CMIOObjectID* objectID) {
  if (!objectID || !owningPlugIn || !CHost::Get().Knows(owningPlugIn)) return kCMIOHardwareIllegalOperationError;
  *objectID = CHost::Get().NewObject(owningPlugIn);
  return kCMIOHardwareNoError;
}

OSStatus CMIOObjectsPublishedAndDied(CMIOHardwarePlugInRef owningPlugIn, CMIOObjectID owner,
                                     UInt32 numberPublishedObjects, const CMIOObjectID publishedObjects[],
                                     UInt32 numberDeadObjects, const CMIOObjectID deadObjects[]) {
  if (!owningPlugIn || !CHost::Get().Knows(owningPlugIn) || (numberPublishedObjects && !publishedObjects) ||
      (numberDeadObjects && !deadObjects))
    return kCMIOHardwareIllegalOperationError;
  // Devices hang off the system object; a device lists its own streams.
  if (owner == kCMIOObjectSystemObject)
    CHost::Get().Publish(publishedObjects, numberPublishedObjects, deadObjects, numberDeadObjects);
  return kCMIOHardwareNoError;
}

OSStatus CMIOObjectPropertiesChanged(CMIOHardwarePlugInRef owningPlugIn, CMIOObjectID objectID,
                                     UInt32 numberAddresses, const CMIOObjectPropertyAddress addresses[]) {
  if (!owningPlugIn || !CHost::Get().Knows(owningPlugIn) || (numberAddresses && !addresses))
    return kCMIOHardwareIllegalOperationError;
  // A call with no addresses notifies nobody.
  if (numberAddresses) CHost::Get().Changed(objectID, numberAddresses, addresses);
  return kCMIOHardwareNoError;
}
