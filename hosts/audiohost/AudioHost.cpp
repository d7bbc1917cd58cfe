/*
 * Hosts one audio server plug-in driver in this process. The constructor loads the bundle's
 * executable, gets the driver interface from its factory and initialises it with a host interface
 * whose static callbacks find this object again. Property calls are either answered here (system
 * object, bundle and UID translation, running-somewhere) or passed to the driver, with the outward
 * plug-in ID mapped back to the driver's own. Driver notifications and configuration-change
 * requests are queued as closures and run in order on one notifier thread. StartIO and StopIO keep
 * one CIOThread per running device in m_IO, shared by all of that device's clients.
 */
#include "hosts/audiohost/AudioHost.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/MachTime.h"

namespace {

// Answered on the system object only: the qualifier carries a CF string, and the reply is
// kPlugInObjectID when it equals the bundle's identifier, else kAudioObjectUnknown.
constexpr UInt32 kTranslateBundleIDToPlugIn = FourCC("bidp");

std::string Text(CFStringRef s) {
  // Empty whenever CF cannot hand out a direct UTF-8 pointer for the string, so such a string
  // matches no non-empty text; no slower copy is tried.
  const char* p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
  return p ? p : "";
}

// A CF string handed over as an 8-byte qualifier.
std::string QualifierText(UInt32 size, const void* qualifier) {
  // The qualifier's bytes are the CF string pointer itself; a size smaller than a pointer, a null
  // pointer or a non-string object all yield empty text.
  CFStringRef s = nullptr;
  if (!qualifier || size < sizeof s) return {};
  std::memcpy(&s, qualifier, sizeof s);
  return s && CFGetTypeID(s) == CFStringGetTypeID() ? Text(s) : std::string();
}

OSStatus WriteUInt32(UInt32 value, UInt32 dataSize, UInt32* used, void* data) {
  // Too small a buffer is reported as an unknown property, and nothing is written.
  if (dataSize < sizeof value) return kAudioHardwareUnknownPropertyError;
  std::memcpy(data, &value, sizeof value);
  *used = sizeof value;
  return kAudioHardwareNoError;
}

}  // namespace

// IO of one running device: a cycle every kIOBufferFrames frames on the device's
// zero-timestamp clock, the driver's IO operations and the clients' IOProcs.
class CAudioHost::CIOThread {
 public:
  // m_Operation is fixed for the thread's life: write-mix makes the clients' procs fill output,
  // read-input hands them captured frames.
  CIOThread(AudioServerPlugInDriverRef driver, AudioObjectID device, AudioObjectID stream, UInt32 operation)
      : m_Driver(driver), m_Device(device), m_Stream(stream), m_Operation(operation) {}
  ~CIOThread() { Stop(); }

  void Add(UInt32 client, IOProc proc) {
    base::CLockGuard lock(m_Mutex);
    m_Clients[client] = std::move(proc);
    // The thread starts with the first client and is never restarted; later Adds only extend
    // m_Clients, which each Cycle reads under the same mutex.
    if (!m_Thread.joinable()) m_Thread = std::thread([this] { Run(); });
  }
  // True when no client is left.
  bool Remove(UInt32 client) {
    base::CLockGuard lock(m_Mutex);
    m_Clients.erase(client);
    return m_Clients.empty();
  }
  void Stop() {
    // Run checks the flag once per cycle, so the join can wait up to one sleep, about 10.7 ms for
    // 512 frames at 48 kHz.
    m_Stop = true;
    if (m_Thread.joinable()) m_Thread.join();
  }

 private:
  // Host time of a sample time on the latest anchor; anchors may be old, the
  // clock is extrapolated from whichever the driver gave.
  UInt64 HostOf(Float64 sample) const {
    // Host ticks are treated as nanoseconds: with the anchor at sample 1000 and host H, sample
    // 1480 maps to H + 480 * 1e9 / 48000 = H + 10,000,000.
    return m_AnchorHost + static_cast<UInt64>(std::llround((sample - m_AnchorSample) * 1e9 / kSampleRate));
  }
  bool Anchor() {
    UInt64 seed;
    // Refreshes the anchor from the driver's zero time stamp; the seed is read and dropped. Any
    // driver error returns false, which ends the thread.
    return (**m_Driver).GetZeroTimeStamp(m_Driver, m_Device, 0, &m_AnchorSample, &m_AnchorHost, &seed) == 0;
  }

  void Run() {
    char name[16];
    std::snprintf(name, sizeof name, "AudioIO %u", static_cast<unsigned>(m_Device));
    pthread_setname_np(pthread_self(), name);
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);  // best effort: without it IO still runs

    // Without a first anchor the thread ends at once and no IO cycle runs.
    if (!Anchor()) return;
    // The current sample time, rounded down, from how far the monotonic clock has moved past the
    // anchor; every cycle's time is counted from this start.
    const Float64 start =
        std::floor(m_AnchorSample + (static_cast<Float64>(mach_absolute_time()) - m_AnchorHost) * kSampleRate / 1e9);
    // Interleaved stereo, two floats per frame: 1024 floats each for 512 frames, allocated once so
    // cycles do not allocate.
    std::vector<Float32> buffer(kIOBufferFrames * 2), mix(kIOBufferFrames * 2);
    for (UInt64 cycle = 1; !m_Stop; ++cycle) {
      // Cycle n is due at start + n * 512; counting from start instead of adding to the previous
      // wake keeps sleep overruns from accumulating.
      const Float64 now = start + static_cast<Float64>(cycle * kIOBufferFrames);
      const UInt64 wake = HostOf(now);
      const timespec at{static_cast<time_t>(wake / 1000000000), static_cast<long>(wake % 1000000000)};
      // Sleeps until the absolute wake time on CLOCK_MONOTONIC, retrying whenever a signal
      // interrupts the sleep.
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
      }
      // Stop is checked again after the sleep, and the anchor is refreshed so this cycle's stamps
      // use the driver's latest clock.
      if (m_Stop || !Anchor()) return;
      AudioServerPlugInIOCycleInfo info{};
      info.mIOCycleCounter = cycle;
      info.mNominalIOBufferFrameSize = kIOBufferFrames;
      const UInt32 valid = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
      // Input is stamped one buffer behind the current time and output one buffer ahead: at now =
      // 10240 the input time is 9728 and the output time 10752.
      info.mInputTime = {now - kIOBufferFrames, HostOf(now - kIOBufferFrames), 1.0, valid};
      info.mOutputTime = {now + kIOBufferFrames, HostOf(now + kIOBufferFrames), 1.0, valid};
      info.mCurrentTime = {now, HostOf(now), 1.0, valid};
      // Host ticks per frame at 48 kHz: 1e9 / 48000, about 20833.3.
      info.mDeviceHostTicksPerFrame = info.mMainHostTicksPerFrame = 1e9 / kSampleRate;
      if (!Cycle(info, buffer, mix)) return;
    }
  }

  // False when the device is gone.
  bool Cycle(const AudioServerPlugInIOCycleInfo& info, std::vector<Float32>& buffer, std::vector<Float32>& mix) {
    AudioServerPlugInDriverInterface& t = **m_Driver;
    base::CLockGuard lock(m_Mutex);
    // With no clients the cycle is skipped, but the thread keeps ticking until Stop.
    if (m_Clients.empty()) return true;
    // The operation is begun and ended under the lowest client ID, the map's first key; write-mix
    // is also done once for all clients under that ID.
    const UInt32 first = m_Clients.begin()->first;
    Boolean willDo = false, inPlace = true;
    // A refusal or failure here is taken as the device being gone and ends the thread.
    if (t.WillDoIOOperation(m_Driver, m_Device, first, m_Operation, &willDo, &inPlace) != 0 || !willDo) return false;
    t.BeginIOOperation(m_Driver, m_Device, first, m_Operation, kIOBufferFrames, &info);
    OSStatus status = 0;
    if (m_Operation == kAudioServerPlugInIOOperationWriteMix) {
      // Each client's proc fills a zeroed buffer for the output time and the buffers are summed
      // sample by sample into mix, so clients writing 0.25 and 0.5 play as 0.75.
      std::fill(mix.begin(), mix.end(), 0.0f);
      for (auto& c : m_Clients) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        c.second(info.mOutputTime, buffer.data(), kIOBufferFrames);
        for (size_t i = 0; i < mix.size(); ++i) mix[i] += buffer[i];
      }
      status = t.DoIOOperation(m_Driver, m_Device, m_Stream, first, m_Operation, kIOBufferFrames, &info, mix.data(),
                               nullptr);
    } else {
      // Input is read once per client into the shared buffer and handed to that client's proc only
      // when the read succeeded.
      for (auto& c : m_Clients) {
        status = t.DoIOOperation(m_Driver, m_Device, m_Stream, c.first, m_Operation, kIOBufferFrames, &info,
                                 buffer.data(), nullptr);
        if (status == kAudioHardwareBadObjectError) break;
        if (status == 0) c.second(info.mInputTime, buffer.data(), kIOBufferFrames);
      }
    }
    t.EndIOOperation(m_Driver, m_Device, first, m_Operation, kIOBufferFrames, &info);
    // Only a bad-object status from the last DoIOOperation ends the thread; other errors lose this
    // cycle's data but keep it running.
    return status != kAudioHardwareBadObjectError;
  }

  const AudioServerPlugInDriverRef m_Driver;
  const AudioObjectID m_Device;
  const AudioObjectID m_Stream;
  const UInt32 m_Operation;
  base::CMutex m_Mutex;
  std::map<UInt32, IOProc> m_Clients GUARDED_BY(m_Mutex);
  std::atomic<bool> m_Stop{false};
  std::thread m_Thread;
  // Written by Anchor and read by HostOf, both only on the IO thread.
  Float64 m_AnchorSample = 0;
  UInt64 m_AnchorHost = 0;
};

CAudioHost::CAudioHost(const std::string& bundlePath, const char* factoryName)
    : m_HostInterface{{&OnPropertiesChanged, &OnRequestConfigurationChange}, this} {
  cf::CRef<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
      nullptr, reinterpret_cast<const UInt8*>(bundlePath.data()), static_cast<CFIndex>(bundlePath.size()), true));
  cf::CRef<CFBundleRef> bundle(CFBundleCreate(nullptr, url.get()));
  if (!bundle) throw std::runtime_error("no bundle at " + bundlePath);
  m_BundleID = Text(static_cast<CFStringRef>(CFBundleGetValueForInfoDictionaryKey(bundle.get(), CFSTR("CFBundleIdentifier"))));
  const std::string executable =
      Text(static_cast<CFStringRef>(CFBundleGetValueForInfoDictionaryKey(bundle.get(), CFSTR("CFBundleExecutable"))));
  // The executable name comes from the bundle's Info.plist; RTLD_NOW resolves every symbol at
  // load, so missing symbols fail here rather than in a later call.
  m_Library = dlopen((bundlePath + "/" + executable).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_Library) throw std::runtime_error(std::string("cannot load the driver: ") + dlerror());
  auto factory = reinterpret_cast<AudioServerPlugInFactory>(dlsym(m_Library, factoryName));
  if (!factory) throw std::runtime_error(std::string("no factory ") + factoryName);
  // The factory is asked for the plug-in type; the returned IUnknown is then queried for the
  // driver interface.
  void* unknown = factory(kCFAllocatorDefault, kAudioServerPlugInTypeUUID);
  if (!unknown) throw std::runtime_error("the factory made no driver");
  auto iunknown = static_cast<AudioServerPlugInDriverRef>(unknown);
  void* driver = nullptr;
  const HRESULT found =
      (**iunknown).QueryInterface(unknown, CFUUIDGetUUIDBytes(kAudioServerPlugInDriverInterfaceUUID), &driver);
  (**iunknown).Release(unknown);  // the factory's reference; the interface holds its own
  if (found != S_OK || !driver) throw std::runtime_error("the driver has no driver interface");
  m_Driver = static_cast<AudioServerPlugInDriverRef>(driver);
  // Started before Initialize, so anything the driver queues through the host interface while
  // initialising has a thread to run it.
  m_Notifier = std::thread([this] { DeliverNotifications(); });
  // A throwing constructor never runs the destructor, so failure unwinds by hand: stop the
  // notifier, then release the driver; the library stays loaded.
  if ((**m_Driver).Initialize(m_Driver, &m_HostInterface.iface) != 0) {
    {
      base::CLockGuard lock(m_NotifyMutex);
      m_Stopping = true;
    }
    m_NotifyWake.notify_all();
    m_Notifier.join();
    (**m_Driver).Release(m_Driver);
    throw std::runtime_error("the driver did not initialise");
  }
}

CAudioHost::~CAudioHost() {
  // IO threads are moved out under the lock and joined after it, and they stop before the notifier
  // and the driver's release, so no cycle calls a released driver.
  std::map<AudioObjectID, std::unique_ptr<CIOThread>> io;
  {
    base::CLockGuard lock(m_IOMutex);
    io.swap(m_IO);
  }
  io.clear();
  // Joinable only when the constructor got as far as starting it.
  if (m_Notifier.joinable()) {
    {
      base::CLockGuard lock(m_NotifyMutex);
      m_Stopping = true;
    }
    m_NotifyWake.notify_all();
    m_Notifier.join();
  }
  if (m_Driver) (**m_Driver).Release(m_Driver);
  m_Driver = nullptr;
  // The library stays loaded, as the audio server leaves its drivers.
}

OSStatus CAudioHost::OnPropertiesChanged(AudioServerPlugInHostRef host, AudioObjectID objectID, UInt32 count,
                                         const AudioObjectPropertyAddress* addresses) {
  CAudioHost* self = reinterpret_cast<const SHostInterface*>(host)->self;
  // The driver reports its plug-in object under the framework's ID; listeners get the outward
  // kPlugInObjectID instead.
  const AudioObjectID object = objectID == kAudioObjectPlugInObject ? kPlugInObjectID : objectID;
  for (UInt32 i = 0; i < count; ++i) {
    self->Notify(object, addresses[i]);
    // A device-list change is also reported on the system object, and after those notifications
    // the queue stops IO threads of devices the driver no longer lists.
    if (object == kPlugInObjectID && addresses[i].mSelector == kAudioPlugInPropertyDeviceList) {
      self->Notify(kAudioObjectSystemObject, addresses[i]);
      base::CLockGuard lock(self->m_NotifyMutex);
      self->m_Queue.push_back([self] { self->StopVanishedDevices(); });
    }
  }
  // Notify only queues, so one wake after all addresses lets the notifier drain them.
  self->m_NotifyWake.notify_all();
  return kAudioHardwareNoError;
}

OSStatus CAudioHost::OnRequestConfigurationChange(AudioServerPlugInHostRef host, AudioObjectID device, UInt64 action,
                                                  void* info) {
  CAudioHost* self = reinterpret_cast<const SHostInterface*>(host)->self;
  {
    base::CLockGuard lock(self->m_NotifyMutex);
    // The change is not performed inside the driver's call: it runs later on the notifier thread,
    // in order with queued notifications.
    self->m_Queue.push_back([self, device, action, info] {
      (**self->m_Driver).PerformDeviceConfigurationChange(self->m_Driver, device, action, info);
    });
  }
  self->m_NotifyWake.notify_all();
  return kAudioHardwareNoError;
}

// Notify does not wake the notifier itself; every caller calls notify_all after queueing.
void CAudioHost::Notify(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  base::CLockGuard lock(m_NotifyMutex);
  // The listener list is copied at delivery, not at queueing, so a listener added in between hears
  // it too; listeners run without the lock and may call AddListener.
  m_Queue.push_back([this, object, address] {
    std::vector<Listener> listeners;
    {
      base::CLockGuard l(m_NotifyMutex);
      listeners = m_Listeners;
    }
    for (auto& listener : listeners) listener(object, address);
  });
}

void CAudioHost::DeliverNotifications() {
  base::CUniqueLock lock(m_NotifyMutex);
  for (;;) {
    lock.Wait(m_NotifyWake, [this]() REQUIRES(m_NotifyMutex) { return m_Stopping || !m_Queue.empty(); });
    if (m_Stopping) return;  // what is still queued has nobody left to hear it
    // Each closure runs with the lock released, so it can call into the driver, and the driver can
    // call back into OnPropertiesChanged, without deadlock.
    std::function<void()> next = std::move(m_Queue.front());
    m_Queue.pop_front();
    lock.Unlock();
    next();
    lock.Lock();
  }
}

void CAudioHost::AddListener(Listener listener) {
  base::CLockGuard lock(m_NotifyMutex);
  m_Listeners.push_back(std::move(listener));
}

std::vector<AudioObjectID> CAudioHost::DriverDevices() {
  const AudioObjectPropertyAddress list{kAudioPlugInPropertyDeviceList, kAudioObjectPropertyScopeGlobal, 0};
  UInt32 size = 0, used = 0;
  // Any driver error yields an empty list, which callers treat as no devices.
  if ((**m_Driver).GetPropertyDataSize(m_Driver, kAudioObjectPlugInObject, 0, &list, 0, nullptr, &size) != 0) return {};
  // One slot more than the reported size, so the buffer is never empty: a size of 8 gives three
  // slots, and a used of 8 trims it back to two IDs.
  std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID) + 1);
  if ((**m_Driver).GetPropertyData(m_Driver, kAudioObjectPlugInObject, 0, &list, 0, nullptr, size, &used, ids.data()) !=
      0)
    return {};
  ids.resize(used / sizeof(AudioObjectID));
  return ids;
}

AudioObjectID CAudioHost::DeviceForUID(const std::string& uid) {
  const AudioObjectPropertyAddress address{kAudioDevicePropertyDeviceUID, kAudioObjectPropertyScopeGlobal, 0};
  // Each listed device's UID is read in turn and the first match wins; with no match the result is
  // kAudioObjectUnknown.
  for (AudioObjectID id : DriverDevices()) {
    CFStringRef s = nullptr;
    UInt32 used = 0;
    if ((**m_Driver).GetPropertyData(m_Driver, id, 0, &address, 0, nullptr, sizeof s, &used, &s) != 0 || !s) continue;
    const bool match = Text(s) == uid;
    CFRelease(s);  // what the driver returns is ours to release
    if (match) return id;
  }
  return kAudioObjectUnknown;
}

bool CAudioHost::IsRunning(AudioObjectID device) {
  // Running means the host has an IO thread for the device, not whatever the driver reports.
  base::CLockGuard lock(m_IOMutex);
  return m_IO.count(device) != 0;
}

void CAudioHost::StopVanishedDevices() {
  // Runs on the notifier thread after a device-list change. The list is read before taking
  // m_IOMutex; threads of devices missing from it move into gone and are joined when gone leaves
  // scope, after the lock is released.
  const std::vector<AudioObjectID> devices = DriverDevices();
  std::vector<std::unique_ptr<CIOThread>> gone;
  {
    base::CLockGuard lock(m_IOMutex);
    for (auto it = m_IO.begin(); it != m_IO.end();) {
      if (std::find(devices.begin(), devices.end(), it->first) == devices.end()) {
        gone.push_back(std::move(it->second));
        it = m_IO.erase(it);
      } else {
        ++it;
      }
    }
  }
}

bool CAudioHost::HasProperty(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  // The system object answers only its three selectors here; the driver is never asked about it.
  if (object == kAudioObjectSystemObject)
    return address.mSelector == kAudioPlugInPropertyDeviceList || address.mSelector == kTranslateBundleIDToPlugIn ||
           address.mSelector == kAudioPlugInPropertyTranslateUIDToDevice;
  // Running-somewhere is answered here for any device the driver lists.
  if (address.mSelector == kAudioDevicePropertyDeviceIsRunningSomewhere) {
    const auto devices = DriverDevices();
    return std::find(devices.begin(), devices.end(), object) != devices.end();
  }
  // kPlugInObjectID maps back to the driver's own plug-in object ID; every other ID passes through
  // unchanged.
  return (**m_Driver).HasProperty(m_Driver, object == kPlugInObjectID ? kAudioObjectPlugInObject : object, 0, &address);
}

OSStatus CAudioHost::GetPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                         UInt32 qualifierSize, const void* qualifier, UInt32* size) {
  if (object == kAudioObjectSystemObject || address.mSelector == kAudioDevicePropertyDeviceIsRunningSomewhere) {
    // The device list takes four bytes per listed device, 12 for three; both other host-answered
    // selectors take one UInt32.
    if (!HasProperty(object, address)) return kAudioHardwareUnknownPropertyError;
    *size = address.mSelector == kAudioPlugInPropertyDeviceList
                ? static_cast<UInt32>(DriverDevices().size() * sizeof(AudioObjectID))
                : sizeof(UInt32);
    return kAudioHardwareNoError;
  }
  return (**m_Driver).GetPropertyDataSize(m_Driver, object == kPlugInObjectID ? kAudioObjectPlugInObject : object, 0,
                                          &address, qualifierSize, qualifier, size);
}

OSStatus CAudioHost::GetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                     UInt32 qualifierSize, const void* qualifier, UInt32 dataSize, UInt32* used,
                                     void* data) {
  if (object == kAudioObjectSystemObject) {
    switch (address.mSelector) {
      case kAudioPlugInPropertyDeviceList: {
        const auto devices = DriverDevices();
        // Copies only as many IDs as fit: with three devices and a dataSize of 10, n is 2 and used
        // is 8.
        const UInt32 n = std::min<UInt32>(static_cast<UInt32>(devices.size()), dataSize / sizeof(AudioObjectID));
        if (n) std::memcpy(data, devices.data(), n * sizeof(AudioObjectID));
        *used = n * sizeof(AudioObjectID);
        return kAudioHardwareNoError;
      }
      case kTranslateBundleIDToPlugIn:
        return WriteUInt32(QualifierText(qualifierSize, qualifier) == m_BundleID ? kPlugInObjectID : kAudioObjectUnknown,
                           dataSize, used, data);
      case kAudioPlugInPropertyTranslateUIDToDevice:
        // kAudioObjectUnknown when no listed device has the UID or the qualifier holds no CF
        // string.
        return WriteUInt32(DeviceForUID(QualifierText(qualifierSize, qualifier)), dataSize, used, data);
      default:
        return kAudioHardwareUnknownPropertyError;
    }
  }
  if (address.mSelector == kAudioDevicePropertyDeviceIsRunningSomewhere) {
    // An ID the driver does not list is a bad object here; otherwise 1 while the host runs an IO
    // thread for it, else 0.
    if (!HasProperty(object, address)) return kAudioHardwareBadObjectError;
    return WriteUInt32(IsRunning(object) ? 1 : 0, dataSize, used, data);
  }
  return (**m_Driver).GetPropertyData(m_Driver, object == kPlugInObjectID ? kAudioObjectPlugInObject : object, 0,
                                      &address, qualifierSize, qualifier, dataSize, used, data);
}

OSStatus CAudioHost::SetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress& address,
                                     UInt32 qualifierSize, const void* qualifier, UInt32 dataSize, const void* data) {
  // Nothing on the system object can be set.
  if (object == kAudioObjectSystemObject) return kAudioHardwareUnknownPropertyError;
  return (**m_Driver).SetPropertyData(m_Driver, object == kPlugInObjectID ? kAudioObjectPlugInObject : object, 0,
                                      &address, qualifierSize, qualifier, dataSize, data);
}

OSStatus CAudioHost::AddClient(AudioObjectID device, UInt32 clientID, pid_t pid, CFStringRef bundleID) {
  const AudioServerPlugInClientInfo info{clientID, pid, true, bundleID};
  return (**m_Driver).AddDeviceClient(m_Driver, device, &info);
}

OSStatus CAudioHost::RemoveClient(AudioObjectID device, UInt32 clientID) {
  // IO stops first, so the IO thread no longer calls the client's proc or uses its ID by the time
  // the driver drops the client.
  StopIO(device, clientID);
  const AudioServerPlugInClientInfo info{clientID, 0, true, nullptr};
  return (**m_Driver).RemoveDeviceClient(m_Driver, device, &info);
}

OSStatus CAudioHost::StartIO(AudioObjectID device, UInt32 clientID, IOProc proc) {
  const AudioObjectPropertyAddress streams{kAudioDevicePropertyStreams, kAudioObjectPropertyScopeGlobal, 0};
  AudioObjectID stream = 0;
  UInt32 used = 0;
  // Only the first stream ID is read; a device whose stream list fails or is empty counts as a bad
  // object.
  if ((**m_Driver).GetPropertyData(m_Driver, device, 0, &streams, 0, nullptr, sizeof stream, &used, &stream) != 0 ||
      used != sizeof stream)
    return kAudioHardwareBadObjectError;
  Boolean writes = false;
  (**m_Driver).WillDoIOOperation(m_Driver, device, clientID, kAudioServerPlugInIOOperationWriteMix, &writes, nullptr);
  // The driver's StartIO runs before any thread exists, so its failure leaves m_IO untouched.
  const OSStatus status = (**m_Driver).StartIO(m_Driver, device, clientID);
  if (status != 0) return status;
  bool started = false;
  {
    base::CLockGuard lock(m_IOMutex);
    // operator[] inserts an empty entry for a new device, which this call fills; clients of a
    // device already running join its thread and keep its operation.
    std::unique_ptr<CIOThread>& io = m_IO[device];
    if (!io) {
      io = std::make_unique<CIOThread>(m_Driver, device, stream,
                                       writes ? kAudioServerPlugInIOOperationWriteMix : kAudioServerPlugInIOOperationReadInput);
      started = true;
    }
    io->Add(clientID, std::move(proc));
  }
  // Running-somewhere changes only when a thread is created; Notify only queues, so the notifier
  // is woken explicitly.
  if (started) {
    Notify(device, {kAudioDevicePropertyDeviceIsRunningSomewhere, kAudioObjectPropertyScopeGlobal, 0});
    m_NotifyWake.notify_all();
  }
  return kAudioHardwareNoError;
}

OSStatus CAudioHost::StopIO(AudioObjectID device, UInt32 clientID) {
  std::unique_ptr<CIOThread> stopped;
  {
    base::CLockGuard lock(m_IOMutex);
    auto it = m_IO.find(device);
    // A device without an IO thread is a no-op, and the driver's StopIO is not called.
    if (it == m_IO.end()) return kAudioHardwareNoError;
    if (it->second->Remove(clientID)) {
      stopped = std::move(it->second);
      m_IO.erase(it);
    }
  }
  stopped.reset();  // joins the IO thread outside the lock
  (**m_Driver).StopIO(m_Driver, device, clientID);
  // The notification goes out only once the last client has left and the thread is gone.
  if (!IsRunning(device)) {
    Notify(device, {kAudioDevicePropertyDeviceIsRunningSomewhere, kAudioObjectPropertyScopeGlobal, 0});
    m_NotifyWake.notify_all();
  }
  return kAudioHardwareNoError;
}
