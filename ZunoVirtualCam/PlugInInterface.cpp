/*
 * Routes the host's calls by object ID either to the plug-in object itself or into the CDevice
 * trees. Devices are held in m_Devices as shared pointers under m_DeviceLock, and callers keep a
 * holder pointer while they use an object found inside a device. The plug-in registers with an XPC
 * peer. Under two specific main-bundle identifiers it takes the producer role and accepts commands
 * written to a private property; in the consumer role, stream start and stop are forwarded to the
 * peer. Peer events create, remove, tune and feed devices, but only after the host's
 * initialisation sets m_Ready. Devices report frames and drop counts back through the peer.
 */
#include "ZunoVirtualCam/PlugInInterface.h"

#include <algorithm>
#include <chrono>

#include "Utils/SomeUtils.h"
#include "XpcWrapper/Log.h"
#include "platform/cmiohost/MainBundle.h"

namespace {

constexpr CMIOObjectPropertySelector kCommand = FourCC("cmdc");
constexpr CMIOObjectPropertySelector kVersion = FourCC("epvb");
// Peer events wait at most this long for host initialisation before they are dropped.
constexpr auto kReadyWait = std::chrono::seconds(2);

std::string MainBundleIdentifier() {
  CFBundleRef main = CFBundleGetMainBundle();
  // An empty string is returned when there is no main bundle, so no command handler is registered.
  return main ? StrFromCFString(CFBundleGetIdentifier(main)) : std::string();
}

CFTypeRef Value(CFDictionaryRef dictionary, const char* key) {
  // A new CFString key is built for each lookup. The value comes back without a retain, and null
  // when the key is absent.
  cf::CRef<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
  return CFDictionaryGetValue(dictionary, k.get());
}

}  // namespace

CPlugInInterface::CPlugInInterface() : m_FunctionTable{FunctionTable(), this} {
  const std::string bundle = MainBundleIdentifier();
  // Only for these two main-bundle identifiers are command handlers registered and the producer
  // role taken; in any other host every command is rejected.
  if (bundle == "com.quillrex.zuvudeduzazazirura" || bundle == "com.zuno.wireless.webcam") {
    using namespace std::placeholders;
    m_Commands["connect"] = std::bind(&CPlugInInterface::CmdConnect, this, _1);
    m_Commands["create_device"] = std::bind(&CPlugInInterface::CmdCreateDevice, this, _1);
    m_Commands["destroy_device"] = std::bind(&CPlugInInterface::CmdDestroyDevice, this, _1);
    m_Commands["destroy_all_devices"] = std::bind(&CPlugInInterface::CmdDestroyAll, this, _1);
    m_Role = CXpcWrapper::Producer;
  }
  SetClassID(kCMIOPlugInClassID);
  // This string is the value stored behind the command selector, so a read of that property
  // returns it.
  m_CommandText = cf::CRef<CFStringRef>(
      CFStringCreateWithCString(nullptr, "This is not a property you are looking for", kCFStringEncodingUTF8));
  m_Xpc = std::make_unique<CXpcWrapper>();
  // RegisterPeer fills m_ProducerPresent, which InitializeObject later reads to decide whether to
  // list the peer's cameras. A failure is only logged, and the object is still built.
  if (m_Xpc->RegisterPeer(this, m_Role, &m_ProducerPresent))
    VC_EVENT("XPC CONNECTED");
  else
    VC_EVENT("XPC CONNECTION ERROR %s", m_Xpc->GetError().c_str());
}

CPlugInInterface::~CPlugInInterface() {
  // The peer is released first; the devices are then taken out under the lock and stopped outside
  // it.
  m_Xpc.reset();
  std::vector<std::shared_ptr<CDevice>> devices;
  {
    base::CLockGuard lock(m_DeviceLock);
    devices.swap(m_Devices);
  }
  for (auto& d : devices) d->StopStreams();
  m_Commands.clear();
}

CMIOHardwarePlugInRef CPlugInInterface::Create() {
  auto* plugIn = new CPlugInInterface();
  // The count starts at 1 for the reference handed back to the host.
  plugIn->m_RefCount = 1;
  return plugIn->Ref();
}

// ---- Host requests

OSStatus CPlugInInterface::InitializeObject(CMIOObjectID objectID) {
  // Once a nonzero ID has been set, any further initialisation fails.
  if (GetObjectID() != 0) return kCMIOHardwareUnspecifiedError;
  SetProperty(kVersion, Property("1.0", true));
  SetProperty(kCommand, Property(static_cast<const void*>(m_CommandText.get()), true));
  SetObjectID(objectID);
  // When a producer was present at registration, its current cameras are created now, before any
  // waiting event is let through.
  if (m_ProducerPresent) {
    std::vector<SCameraPreferences::CameraDescription> list;
    m_Xpc->ListDevices(list);
    for (const auto& d : list) AddCamera(d.uuid, d.name, d.resolution, d.resolutions);
  }
  {
    // m_Ready is set under its lock and the wake-up is sent afterwards; WaitReady rechecks the
    // flag under that same lock.
    base::CLockGuard lock(m_ReadyLock);
    m_Ready = true;
  }
  m_ReadyWake.notify_all();
  return kCMIOHardwareNoError;
}

bool CPlugInInterface::WaitReady() {
  base::CUniqueLock lock(m_ReadyLock);
  // The predicate returns true at once if the plug-in is already ready. Otherwise the call waits
  // up to kReadyWait; false means the caller drops its event.
  if (lock.WaitFor(m_ReadyWake, kReadyWait, [this]() REQUIRES(m_ReadyLock) { return m_Ready; })) return true;
  VC_ERROR("Dropped an assistant event: the host never initialised the plug-in");
  return false;
}

std::shared_ptr<CDevice> CPlugInInterface::FindDevice(CMIOObjectID objectID) {
  base::CLockGuard lock(m_DeviceLock);
  // The match is any object in a device's tree, so a stream ID also finds its device.
  for (auto& d : m_Devices)
    if (d->FindObject(objectID)) return d;
  return nullptr;
}

CObjectInterface* CPlugInInterface::FindObject(CMIOObjectID objectID, std::shared_ptr<CDevice>& holder) {
  // The plug-in's own ID is checked first. holder keeps the device alive while the caller uses the
  // raw pointer returned into it.
  if (objectID == GetObjectID()) return this;
  holder = FindDevice(objectID);
  return holder ? holder->FindObject(objectID) : nullptr;
}

void CPlugInInterface::ShowObject(CMIOObjectID objectID) {
  if (objectID == GetObjectID()) Show();
}

bool CPlugInInterface::HasObjectProperty(CMIOObjectID objectID, const CMIOObjectPropertyAddress& address) {
  std::shared_ptr<CDevice> holder;
  CObjectInterface* o = FindObject(objectID, holder);
  return o && o->HasProperty(address);
}

OSStatus CPlugInInterface::IsObjectPropertySettable(CMIOObjectID objectID, const CMIOObjectPropertyAddress& address,
                                                    Boolean* isSettable) {
  std::shared_ptr<CDevice> holder;
  CObjectInterface* o = FindObject(objectID, holder);
  return o ? o->IsPropertySettable(address, isSettable) : kCMIOHardwareUnspecifiedError;
}

OSStatus CPlugInInterface::GetObjectPropertyDataSize(CMIOObjectID objectID, const CMIOObjectPropertyAddress& address,
                                                     UInt32 qualifierDataSize, const void* qualifierData,
                                                     UInt32* dataSize) {
  std::shared_ptr<CDevice> holder;
  CObjectInterface* o = FindObject(objectID, holder);
  return o ? o->GetPropertyDataSize(address, qualifierDataSize, qualifierData, dataSize)
           : kCMIOHardwareUnspecifiedError;
}

OSStatus CPlugInInterface::GetObjectPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress& address,
                                                 UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                                 UInt32& dataUsed, void* data) {
  std::shared_ptr<CDevice> holder;
  CObjectInterface* o = FindObject(objectID, holder);
  return o ? o->GetPropertyData(address, qualifierDataSize, qualifierData, dataSize, dataUsed, data)
           : kCMIOHardwareUnspecifiedError;
}

OSStatus CPlugInInterface::SetObjectPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                                 UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                                 const void* data) {
  if (objectID == GetObjectID()) {
    // A write of the command selector on the plug-in object is executed and never stored. The
    // address is not null-checked here, because the table entry already rejected a null one.
    if (address->mSelector == kCommand) return DispatchCommand(dataSize, data);
    return CObjectInterface::SetPropertyData(address, qualifierDataSize, qualifierData, dataSize, data);
  }
  std::shared_ptr<CDevice> holder;
  CObjectInterface* o = FindObject(objectID, holder);
  return o ? o->SetPropertyData(address, qualifierDataSize, qualifierData, dataSize, data)
           : kCMIOHardwareUnspecifiedError;
}

void CPlugInInterface::StartStream(CMIODeviceID device, CMIOStreamID stream) {
  std::shared_ptr<CDevice> d = FindDevice(device);
  // FindDevice also matches stream IDs, so this check makes sure the ID names the device itself.
  if (!d || d->GetObjectID() != device) return;
  d->StartStream(stream);
  if (m_Role == CXpcWrapper::Consumer) m_Xpc->StartStream(d->GetDeviceID(), d->GetResolution());
}

void CPlugInInterface::StopStream(CMIODeviceID device, CMIOStreamID stream) {
  std::shared_ptr<CDevice> d = FindDevice(device);
  if (!d || d->GetObjectID() != device) return;
  d->StopStream(stream);
  if (m_Role == CXpcWrapper::Consumer) m_Xpc->StopStream(d->GetDeviceID());
}

OSStatus CPlugInInterface::CopyBufferQueue(CMIOStreamID stream, CMIODeviceStreamQueueAlteredProc queueAlteredProc,
                                           void* queueAlteredRefCon, CMSimpleQueueRef* queue) {
  std::shared_ptr<CDevice> d = FindDevice(stream);
  // The dynamic_cast yields null for an ID that is not a stream. An unknown stream returns no
  // error and leaves *queue untouched.
  auto* s = d ? dynamic_cast<CStream*>(d->FindObject(stream)) : nullptr;
  if (!s) return kCMIOHardwareNoError;
  return s->CopyBufferQueue(queueAlteredProc, queueAlteredRefCon, queue);
}

// ---- Commands

OSStatus CPlugInInterface::DispatchCommand(UInt32 dataSize, const void* data) {
  if (!data || dataSize == 0) return kCMIOHardwareIllegalOperationError;
  // The data must decode to a dictionary; anything else, including a failed decode, is rejected.
  cf::CRef<CFTypeRef> root(CopyDictionaryFromNSData(data, dataSize));
  if (CFGetTypeID(root.get()) != CFDictionaryGetTypeID()) return kCMIOHardwareIllegalOperationError;
  auto command = static_cast<CFDictionaryRef>(root.get());
  // The "cmd" value picks the handler. Unknown names are rejected, and so is every name when no
  // handlers were registered.
  auto it = m_Commands.find(StrFromCFType(Value(command, "cmd")));
  if (it == m_Commands.end()) return kCMIOHardwareIllegalOperationError;
  // An exception from a handler becomes an illegal-operation result instead of leaving the
  // plug-in.
  try {
    return it->second(command);
  } catch (const std::exception& e) {
    VC_ERROR("%s", e.what());
    return kCMIOHardwareIllegalOperationError;
  }
}

OSStatus CPlugInInterface::CmdConnect(CFDictionaryRef command) {
  // The connect command only logs the sender's pid.
  VC_EVENT("pid %d", static_cast<int>(UInt32FromCFType(Value(command, "pid"))));
  return kCMIOHardwareNoError;
}

OSStatus CPlugInInterface::CmdCreateDevice(CFDictionaryRef command) {
  const std::string name = StrFromCFType(Value(command, "name"));
  const std::string uuid = StrFromCFType(Value(command, "uuid"));
  auto array = static_cast<CFArrayRef>(Value(command, "resolutions"));
  if (CFGetTypeID(array) != CFArrayGetTypeID()) return kCMIOHardwareIllegalOperationError;
  std::vector<VideoResolutionType> list;
  // Entries that are not numbers, or that fall outside 360p to 2160p, are skipped. A list holding
  // only such entries ends up empty, and the command fails below.
  for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
    CFTypeRef element = CFArrayGetValueAtIndex(array, i);
    CFShow(element);
    int64_t code = 0;
    if (CFGetTypeID(element) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(element), kCFNumberSInt64Type, &code))
      continue;
    if (code >= VideoResolutionType360p && code <= VideoResolutionType2160p)
      list.push_back(static_cast<VideoResolutionType>(code));
  }
  if (name.empty() || uuid.empty() || list.empty()) return kCMIOHardwareIllegalOperationError;
  if (std::shared_ptr<CDevice> known = DeviceWithUuid(uuid)) {
    // The application sends it again: the camera stays as it is and is announced again.
    std::shared_ptr<SProperty> knownName = known->GetProperty(kCMIOObjectPropertyName);
    // A repeated create answers the peer with the stored name and the device's current
    // resolutions; the name in the new command is not used.
    m_Xpc->CreateDevice(uuid, knownName ? knownName->GetString() : name, VideoResolutionType480p,
                        known->GetResolutions(), 0, 0);
    return kCMIOHardwareNoError;
  }
  // New devices always start at 480p and, unlike peer-announced cameras, get a sink stream.
  if (!CreateDevice(uuid, name, VideoResolutionType480p, list, true)) return kCMIOHardwareIllegalOperationError;
  m_Xpc->CreateDevice(uuid, name, VideoResolutionType480p, list, 0, 0);
  VC_EVENT("XPC Device: %s, name: %s", uuid.c_str(), name.c_str());
  return kCMIOHardwareNoError;
}

OSStatus CPlugInInterface::CmdDestroyDevice(CFDictionaryRef command) {
  const std::string uuid = StrFromCFType(Value(command, "uuid"));
  if (uuid.empty()) return kCMIOHardwareIllegalOperationError;
  RemoveDevice(uuid);
  m_Xpc->RemoveDevice(uuid);
  return kCMIOHardwareNoError;
}

OSStatus CPlugInInterface::CmdDestroyAll(CFDictionaryRef) {
  RemoveDevices();
  return kCMIOHardwareNoError;
}

// ---- Device management

std::vector<std::shared_ptr<CDevice>> CPlugInInterface::Devices() {
  base::CLockGuard lock(m_DeviceLock);
  return m_Devices;
}

std::shared_ptr<CDevice> CPlugInInterface::DeviceWithUuid(const std::string& uuid) {
  base::CLockGuard lock(m_DeviceLock);
  for (auto& d : m_Devices)
    if (d->GetDeviceID() == uuid) return d;
  return nullptr;
}

bool CPlugInInterface::CreateDevice(const std::string& uuid, const std::string& name,
                                    VideoResolutionType resolution,
                                    const std::vector<VideoResolutionType>& resolutions, bool withSink) {
  VC_EVENT("Creating device %s", uuid.c_str());
  auto device = std::make_shared<CDevice>(Ref(), this, false);
  device->SetDeviceID(uuid);
  // Listed before it is published: a listener told of the new device at once
  // (on its own thread) already finds it by its id.
  {
    base::CLockGuard lock(m_DeviceLock);
    m_Devices.push_back(device);
  }
  // All device properties are stored before CreateObject, so they are in place when the host first
  // sees the device.
  device->SetResolutions(resolution, resolutions);
  device->SetProperty(kCMIODevicePropertyPlugIn, Property(UInt32(GetObjectID()), false));
  device->SetProperty(kCMIOObjectPropertyName, Property(name, false));
  device->SetProperty(kCMIODevicePropertyModelUID, Property("Zuno", false));
  device->SetProperty(kCMIODevicePropertyLinkedCoreAudioDeviceUID, Property("", false));
  device->SetProperty(kCMIODevicePropertyLinkedAndSyncedCoreAudioDeviceUID, Property("", false));
  device->SetProperty(kCMIODevicePropertySuspendedByUser, Property(UInt32(0), false));
  device->SetProperty(kCMIODevicePropertyHogMode, Property(-1, false));
  device->SetProperty(kCMIODevicePropertyCanProcessAVCCommand, Property(UInt8(0), false));
  device->SetProperty(kCMIODevicePropertyDeviceCanBeDefaultDevice, Property(UInt32(1), false));
  device->SetProperty(kCMIODevicePropertyCanProcessRS422Command, Property(UInt8(0), false));
  device->SetProperty(kCMIODevicePropertyDeviceMaster, Property(-1, true));
  device->SetProperty(kCMIODevicePropertyExcludeNonDALAccess, Property(UInt32(0), true));
  device->SetProperty(kCMIODevicePropertyDeviceIsAlive, Property(UInt32(1), false));
  device->SetProperty(kCMIODevicePropertyDeviceUID, Property(uuid, false));
  device->SetProperty(kCMIODevicePropertyTransportType, Property(kIOAudioDeviceTransportTypeWireless, false));
  device->SetProperty(kCMIODevicePropertyDeviceIsRunning, Property(UInt32(1), false));
  device->SetProperty(kCMIODevicePropertyDeviceIsRunningSomewhere, Property(UInt32(1), false));
  bool ok = false;
  // Each step runs only if the previous one succeeded; the comma expressions log before the next
  // test. A failure after stream registration unregisters what was registered.
  if (device->CreateObject() != kCMIOHardwareNoError) {
    VC_ERROR("!CreateObject");
  } else if (VC_EVENT("Created Device Object"), !device->AddSourceStream()) {
    VC_ERROR("!AddSourceStream");
  } else if (withSink && !device->AddSinkStream()) {
    VC_ERROR("!AddSinkStream");
  } else if (device->RegisterStreams(true) != kCMIOHardwareNoError) {
    VC_ERROR("!RegisterStream");
    device->RegisterStreams(false);
  } else if (VC_EVENT("Registered Streams"), device->RegisterObject(true) != kCMIOHardwareNoError) {
    VC_ERROR("!RegisterObject");
    device->RegisterObject(false);
    device->RegisterStreams(false);
  } else {
    ok = true;
  }
  if (!ok) {
    VC_ERROR("Failed creating device %s", uuid.c_str());
    base::CLockGuard lock(m_DeviceLock);
    // A device that failed is taken back out of the list, so later lookups never find it half
    // built.
    m_Devices.erase(std::remove(m_Devices.begin(), m_Devices.end(), device), m_Devices.end());
    return false;
  }
  VC_EVENT("Success creating device %s", uuid.c_str());
  return true;
}

void CPlugInInterface::RemoveDevice(const std::string& uuid) {
  std::shared_ptr<CDevice> device;
  {
    base::CLockGuard lock(m_DeviceLock);
    // The device is removed under the lock and unregistered outside it, with its streams first.
    auto it = std::find_if(m_Devices.begin(), m_Devices.end(), [&](const auto& d) { return d->GetDeviceID() == uuid; });
    if (it == m_Devices.end()) return;
    device = *it;
    m_Devices.erase(it);
  }
  VC_EVENT("Device:%s", uuid.c_str());
  device->RegisterStreams(false);
  device->RegisterObject(false);
}

void CPlugInInterface::RemoveDevices() {
  std::vector<std::shared_ptr<CDevice>> devices;
  {
    base::CLockGuard lock(m_DeviceLock);
    devices.swap(m_Devices);
  }
  for (auto& d : devices) {
    VC_EVENT("Device:%s", d->GetDeviceID().c_str());
    d->RegisterObject(false);
    d->RegisterStreams(false);
  }
}

// ---- Assistant events

void CPlugInInterface::DeviceAdded(const std::string& device, const std::string& name, VideoResolutionType resolution,
                                   const std::vector<VideoResolutionType>& resolutions, uint32_t, int64_t, int64_t) {
  // A camera announced before the host initialises the plug-in waits up to kReadyWait and is then
  // dropped.
  if (WaitReady()) AddCamera(device, name, resolution, resolutions);
}

void CPlugInInterface::AddCamera(const std::string& device, const std::string& name, VideoResolutionType resolution,
                                 const std::vector<VideoResolutionType>& resolutions) {
  VC_EVENT("Device: %s, name: %s, resolution: %d", device.c_str(), name.c_str(), static_cast<int>(resolution));
  std::vector<VideoResolutionType> offered;
  // The same 360p to 2160p range filter as the create command applies; out-of-range resolutions
  // are dropped silently.
  for (VideoResolutionType r : resolutions)
    if (r >= VideoResolutionType360p && r <= VideoResolutionType2160p) offered.push_back(r);
  if (device.empty() || offered.empty() || DeviceWithUuid(device)) return;  // unusable, or known already
  // Cameras announced by the peer get no sink stream.
  CreateDevice(device, name, resolution, offered, false);
}

void CPlugInInterface::DeviceRemoved(const std::string& device) {
  if (!WaitReady()) return;
  VC_EVENT("Device:%s +", device.c_str());
  // An empty device name removes every device.
  if (device.empty())
    RemoveDevices();
  else
    RemoveDevice(device);
  VC_EVENT("Device:%s -", device.c_str());
}

void CPlugInInterface::DeviceStreamStart(const std::string& device, VideoResolutionType resolution, int64_t port) {
  if (!WaitReady()) return;
  // The loop runs over a copy of the list, so m_DeviceLock is not held while SetResolution runs.
  // Every device with this ID is updated.
  for (auto& d : Devices()) {
    if (d->GetDeviceID() != device) continue;
    d->SetResolution(resolution, port);
    VC_EVENT("%s %d", device.c_str(), static_cast<int>(resolution));
  }
}

void CPlugInInterface::DeviceStreamStop(const std::string& device, int64_t port) {
  if (!WaitReady()) return;
  for (auto& d : Devices()) {
    if (d->GetDeviceID() != device) continue;
    // VideoResolutionType_count serves as the stopped resolution.
    d->SetResolution(VideoResolutionType_count, port);
    VC_EVENT("%s", device.c_str());
  }
}

void CPlugInInterface::VideoFrameReady(const std::string& device, IOSurfaceRef surface, int64_t timestamp, int64_t) {
  {
    base::CLockGuard lock(m_ReadyLock);
    if (!m_Ready) return;  // frames are not held
  }
  if (std::shared_ptr<CDevice> d = DeviceWithUuid(device)) d->EnqueueFrame(surface, timestamp);
}

void CPlugInInterface::ShowStatistics() {
  const std::vector<std::shared_ptr<CDevice>> devices = Devices();
  VC_LISTING("--- Devices: %ld", static_cast<long>(devices.size()));
  for (auto& d : devices) VC_LISTING("%s", d->GetDeviceID().c_str());
}

void CPlugInInterface::DeviceDrops(const std::string& device, uint32_t drops) {
  if (!WaitReady()) return;
  if (std::shared_ptr<CDevice> d = DeviceWithUuid(device)) d->SetDrops(drops);
}

void CPlugInInterface::DeviceResetDrops(const std::string& device) {
  if (!WaitReady()) return;
  if (std::shared_ptr<CDevice> d = DeviceWithUuid(device)) d->ResetDrops();
}

// ---- Device events

void CPlugInInterface::SendFrame(const std::string& device, CMSampleBufferRef buffer) {
  // The image is copied through m_Surfaces. When no copy can be made, the frame is not sent.
  const cf::CRef<CVPixelBufferRef> picture(m_Surfaces.Copy(CMSampleBufferGetImageBuffer(buffer)));
  if (!picture) return;
  m_Xpc->SendVideoFrame(device, CVPixelBufferGetIOSurface(picture.get()),
                        CMSampleBufferGetPresentationTimeStamp(buffer).value, 0);
}

void CPlugInInterface::NotifyDrops(const std::string& device, uint32_t drops) {
  m_Xpc->NotifyDropsChanged(device, drops);
}

void CPlugInInterface::ResetDrops(const std::string& device) {
  // Only the producer sends the reset to the peer. It then zeroes its own count through
  // DeviceDrops, which also waits for readiness.
  if (m_Role != CXpcWrapper::Producer) return;
  m_Xpc->NotifyResetDrops(device);
  VC_EVENT("Reset Drops for %s", device.c_str());
  DeviceDrops(device, 0);
}
