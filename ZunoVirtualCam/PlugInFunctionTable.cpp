// The plug-in's face to the DAL host: the function table and its entries. An
// entry finds the plug-in object behind the host's reference, refuses null
// pointers and hands the call to the object; entries with nothing to do only log.
#include <cstring>

#include "XpcWrapper/Log.h"
#include "ZunoVirtualCam/PlugInInterface.h"

namespace {

// The first slot is the interface's reserved pointer. The other slots must stay in the struct's
// member order, because the host calls entries by position.
CMIOHardwarePlugInInterface g_Table = {
    nullptr,
    &CPlugInInterface::QueryInterface,
    &CPlugInInterface::AddRef,
    &CPlugInInterface::Release,
    &CPlugInInterface::Initialize,
    &CPlugInInterface::InitializeWithObjectID,
    &CPlugInInterface::Teardown,
    &CPlugInInterface::ObjectShow,
    &CPlugInInterface::ObjectHasProperty,
    &CPlugInInterface::ObjectIsPropertySettable,
    &CPlugInInterface::ObjectGetPropertyDataSize,
    &CPlugInInterface::ObjectGetPropertyData,
    &CPlugInInterface::ObjectSetPropertyData,
    &CPlugInInterface::DeviceSuspend,
    &CPlugInInterface::DeviceResume,
    &CPlugInInterface::DeviceStartStream,
    &CPlugInInterface::DeviceStopStream,
    &CPlugInInterface::DeviceProcessAVCCommand,
    &CPlugInInterface::DeviceProcessRS422Command,
    &CPlugInInterface::StreamCopyBufferQueue,
    &CPlugInInterface::StreamDeckPlay,
    &CPlugInInterface::StreamDeckStop,
    &CPlugInInterface::StreamDeckJog,
    &CPlugInInterface::StreamDeckCueTo,
};

// REFIID arrives as raw UUID bytes, so the host's CFUUID is converted to bytes and the 16 bytes
// are compared directly.
bool SameUUID(REFIID a, CFUUIDRef b) {
  const CFUUIDBytes bytes = CFUUIDGetUUIDBytes(b);
  return std::memcmp(&a, &bytes, sizeof bytes) == 0;
}

}  // namespace

// One static table serves every plug-in instance; each instance's reference points back to it.
CMIOHardwarePlugInInterface* CPlugInInterface::FunctionTable() { return &g_Table; }

// The host's reference points at an SRef whose self field names the object; a null reference gives
// null.
CPlugInInterface* CPlugInInterface::From(void* self) { return self ? static_cast<SRef*>(self)->self : nullptr; }

// ---- Reference counting and initialisation

HRESULT CPlugInInterface::QueryInterface(void* self, REFIID uuid, LPVOID* interface) {
  CPlugInInterface* p = From(self);
  if (!p) {
    VC_ERROR("E_FAIL)");
    return E_FAIL;
  }
  if (!interface) {
    VC_ERROR("E_POINTER)");
    return E_POINTER;
  }
  // Both the hardware plug-in interface and IUnknown are answered with the same reference. Each
  // success adds one count the caller must later release.
  if (!SameUUID(uuid, kCMIOHardwarePlugInInterfaceID) && !SameUUID(uuid, IUnknownUUID)) return E_NOINTERFACE;
  ++p->m_RefCount;
  *interface = self;
  VC_EVENT("Found Interface ");
  return S_OK;
}

ULONG CPlugInInterface::AddRef(void* self) {
  CPlugInInterface* p = From(self);
  // A null reference gives a count of 0 instead of failing.
  return p ? ++p->m_RefCount : 0;
}

ULONG CPlugInInterface::Release(void* self) {
  CPlugInInterface* p = From(self);
  if (!p) return 0;
  // The count before the decrement; the object goes only when it finds 0.
  UInt32 count = p->m_RefCount.load();
  // A failed compare_exchange_weak reloads count, so the loop retries with the fresh value, and a
  // count of 0 is never decremented. From 1, a call leaves 0 and returns 1; the next call finds 0
  // and deletes the object.
  while (count != 0 && !p->m_RefCount.compare_exchange_weak(count, count - 1)) {
  }
  if (count != 0) return count;
  delete p;
  return 0;
}

// Initialize is the form with an object ID of 0.
OSStatus CPlugInInterface::Initialize(CMIOHardwarePlugInRef self) { return InitializeWithObjectID(self, 0); }

OSStatus CPlugInInterface::InitializeWithObjectID(CMIOHardwarePlugInRef self, CMIOObjectID objectID) {
  CPlugInInterface* p = From(self);
  return p ? p->InitializeObject(objectID) : kCMIOHardwareUnspecifiedError;
}

OSStatus CPlugInInterface::Teardown(CMIOHardwarePlugInRef self) {
  // Teardown only checks the reference and logs; nothing is released here.
  if (!From(self)) return kCMIOHardwareUnspecifiedError;
  VC_EVENT("");
  return kCMIOHardwareNoError;
}

// ---- Objects and properties

void CPlugInInterface::ObjectShow(CMIOHardwarePlugInRef self, CMIOObjectID objectID) {
  // Only the plug-in object's own ID prints anything; device and stream IDs are ignored.
  if (CPlugInInterface* p = From(self)) p->ShowObject(objectID);
}

Boolean CPlugInInterface::ObjectHasProperty(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                            const CMIOObjectPropertyAddress* address) {
  CPlugInInterface* p = From(self);
  // A bad reference or a null address reads as "no such property" rather than an error.
  return p && address && p->HasObjectProperty(objectID, *address);
}

OSStatus CPlugInInterface::ObjectIsPropertySettable(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                                    const CMIOObjectPropertyAddress* address, Boolean* isSettable) {
  CPlugInInterface* p = From(self);
  if (!p) return kCMIOHardwareUnspecifiedError;
  // The reference is checked before the pointers, so a bad reference reports an unspecified error
  // even when the pointers are also null.
  if (!address || !isSettable) return kCMIOHardwareIllegalOperationError;
  return p->IsObjectPropertySettable(objectID, *address, isSettable);
}

OSStatus CPlugInInterface::ObjectGetPropertyDataSize(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                                     const CMIOObjectPropertyAddress* address,
                                                     UInt32 qualifierDataSize, const void* qualifierData,
                                                     UInt32* dataSize) {
  CPlugInInterface* p = From(self);
  if (!p) return kCMIOHardwareUnspecifiedError;
  if (!address || !dataSize) return kCMIOHardwareIllegalOperationError;
  return p->GetObjectPropertyDataSize(objectID, *address, qualifierDataSize, qualifierData, dataSize);
}

OSStatus CPlugInInterface::ObjectGetPropertyData(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                                 const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                                 const void* qualifierData, UInt32 dataSize, UInt32* dataUsed,
                                                 void* data) {
  CPlugInInterface* p = From(self);
  if (!p) return kCMIOHardwareUnspecifiedError;
  // Unlike the set entry, the get entry also refuses a null output buffer before the object sees
  // the call.
  if (!address || !dataUsed || !data) return kCMIOHardwareIllegalOperationError;
  return p->GetObjectPropertyData(objectID, *address, qualifierDataSize, qualifierData, dataSize, *dataUsed, data);
}

OSStatus CPlugInInterface::ObjectSetPropertyData(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                                 const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                                 const void* qualifierData, UInt32 dataSize, const void* data) {
  CPlugInInterface* p = From(self);
  if (!p) return kCMIOHardwareUnspecifiedError;
  if (!address) return kCMIOHardwareIllegalOperationError;
  VC_TRACE("SetProperty %d", static_cast<int>(address->mSelector));
  // The address stays a pointer, because the object's set path takes a pointer too.
  return p->SetObjectPropertyData(objectID, address, qualifierDataSize, qualifierData, dataSize, data);
}

// ---- Devices and streams

OSStatus CPlugInInterface::DeviceSuspend(CMIOHardwarePlugInRef self, CMIODeviceID device) {
  if (!From(self)) return kCMIOHardwareUnspecifiedError;
  // Suspend and resume only log and succeed; device state is not touched.
  VC_EVENT("Device:%d", static_cast<int>(device));
  return kCMIOHardwareNoError;
}

OSStatus CPlugInInterface::DeviceResume(CMIOHardwarePlugInRef self, CMIODeviceID device) {
  if (!From(self)) return kCMIOHardwareUnspecifiedError;
  VC_EVENT("Device:%d", static_cast<int>(device));
  return kCMIOHardwareNoError;
}

OSStatus CPlugInInterface::DeviceStartStream(CMIOHardwarePlugInRef self, CMIODeviceID device, CMIOStreamID stream) {
  CPlugInInterface* p = From(self);
  if (!p) return kCMIOHardwareUnspecifiedError;
  VC_EVENT("Device:%d Stream:%d", static_cast<int>(device), static_cast<int>(stream));
  // The object's stream start returns nothing, so this entry succeeds whenever the reference is
  // valid.
  p->StartStream(device, stream);
  return kCMIOHardwareNoError;
}

OSStatus CPlugInInterface::DeviceStopStream(CMIOHardwarePlugInRef self, CMIODeviceID device, CMIOStreamID stream) {
  CPlugInInterface* p = From(self);
  if (!p) return kCMIOHardwareUnspecifiedError;
  VC_EVENT("+ Device:%d Stream:%d", static_cast<int>(device), static_cast<int>(stream));
  p->StopStream(device, stream);
  VC_EVENT("- Device:%d Stream:%d", static_cast<int>(device), static_cast<int>(stream));
  return kCMIOHardwareNoError;
}

OSStatus CPlugInInterface::DeviceProcessAVCCommand(CMIOHardwarePlugInRef, CMIODeviceID device,
                                                   CMIODeviceAVCCommand*) {
  // No object lookup happens here, so even a null reference gets the unsupported-operation result.
  VC_EVENT("Device:%d", static_cast<int>(device));
  return kCMIOHardwareUnsupportedOperationError;
}

OSStatus CPlugInInterface::DeviceProcessRS422Command(CMIOHardwarePlugInRef, CMIODeviceID device,
                                                     CMIODeviceRS422Command*) {
  VC_EVENT("Device:%d", static_cast<int>(device));
  return kCMIOHardwareUnsupportedOperationError;
}

OSStatus CPlugInInterface::StreamCopyBufferQueue(CMIOHardwarePlugInRef self, CMIOStreamID stream,
                                                 CMIODeviceStreamQueueAlteredProc queueAlteredProc,
                                                 void* queueAlteredRefCon, CMSimpleQueueRef* queue) {
  CPlugInInterface* p = From(self);
  if (!p) return kCMIOHardwareUnspecifiedError;
  // Only the out-pointer is checked; the queue-altered callback and its refcon are passed through
  // as given.
  if (!queue) return kCMIOHardwareIllegalOperationError;
  VC_EVENT("Stream:%d", static_cast<int>(stream));
  return p->CopyBufferQueue(stream, queueAlteredProc, queueAlteredRefCon, queue);
}

// Extra parameters are pasted after stream. For example, ZV_DECK_ENTRY(StreamDeckJog, , SInt32)
// expands to "CMIOStreamID stream , SInt32". The unnamed extra parameters are ignored, and each
// entry only checks the reference and logs.
#define ZV_DECK_ENTRY(Name, ...)                                              \
  OSStatus CPlugInInterface::Name(CMIOHardwarePlugInRef self, CMIOStreamID stream __VA_ARGS__) { \
    if (!From(self)) return kCMIOHardwareUnspecifiedError;                    \
    VC_EVENT("Stream:%d", static_cast<int>(stream));                          \
    return kCMIOHardwareNoError;                                              \
  }
ZV_DECK_ENTRY(StreamDeckPlay)
ZV_DECK_ENTRY(StreamDeckStop)
ZV_DECK_ENTRY(StreamDeckJog, , SInt32)
ZV_DECK_ENTRY(StreamDeckCueTo, , Float64, Boolean)
#undef ZV_DECK_ENTRY
