/*
 * Connects the application to the virtual camera and microphone plug-ins and keeps one
 * SDeviceRecord per source uuid. Connect finds the camera plug-in (the extension or the DAL one,
 * by camera side) and the audio one, and installs device-list listeners; on the extension side
 * this waits for the activation helper's finish. Each device-list change tries to connect every
 * record, and property listeners turn format and running changes into stream start and stop calls
 * to the observer. Pushed pictures and audio go to the record's sink queue and ring.
 */
#include "vdevice/MacosVirtualCamera.h"

#include <condition_variable>
#include <stdexcept>

#include "Utils/SomeUtils.h"
#include "vdevice/BridgeLog.h"
#include "platform/MachTime.h"
#include "platform/cmio/CameraSide.h"

namespace {

using vdevice::Log;

constexpr const char* kDalBundleID = "com.zuno.ZunoVirtualCam";
// The active-format value that means nobody uses the camera. It is never reported as a start, and
// it is turned into a stop when announced.
constexpr UInt32 kNoCameraUser = VideoResolutionType_count;
// What a DAL camera reads before any user asked for a size.
constexpr UInt32 kDalInitialFormat = VideoResolutionType480p;
// Both camera sides throw away on arrival a picture this far past its time
// (one tick of their 29.97 Hz clock).
constexpr int64_t kCameraSideWindowNs = 33366700;
// The camera side's drop count costs two round trips to it; read once a second
// rather than with every picture, it is as fresh as anyone shows it.
constexpr uint64_t kDropCountPeriodNs = 1000000000;

// Owned string, or null if the text cannot be converted.
cf::CRef<CFStringRef> MakeString(const char* text) {
  return cf::CRef<CFStringRef>(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8));
}

}  // namespace

// One source's camera and microphone. Its small fields are under `mutex`; the
// ring has its own. A record taken out of the map is torn down once no
// connection to its devices is under way.
struct CMacosVirtualCamera::SDeviceRecord {
  explicit SDeviceRecord(uint64_t startTime) : ring(startTime) {}

  base::CMutex mutex;
  std::condition_variable connected;  // a connection under way has ended
  CMSimpleQueueRef sinkQueue GUARDED_BY(mutex) = nullptr;
  CMIOHelper::SSinkTiming sinkTiming GUARDED_BY(mutex);
  UInt32 activeFormat GUARDED_BY(mutex) = 0;
  CMIOObjectID device GUARDED_BY(mutex) = 0;
  CMIOObjectID sinkStream GUARDED_BY(mutex) = 0;
  CMIOObjectID sourceStream GUARDED_BY(mutex) = 0;
  AudioObjectID microphone GUARDED_BY(mutex) = 0;
  AudioObjectID source GUARDED_BY(mutex) = 0;
  AudioDeviceIOProcID ioProc GUARDED_BY(mutex) = nullptr;
  // Set while a connection runs outside the lock, which also keeps a second concurrent connection
  // from starting; TearDown waits for both flags to clear.
  bool connectingCamera GUARDED_BY(mutex) = false;
  bool connectingMicrophone GUARDED_BY(mutex) = false;
  // Set by TearDown; after that, connections and property callbacks leave the record alone.
  bool gone GUARDED_BY(mutex) = false;
  UInt32 cameraDrops GUARDED_BY(mutex) = 0;  // as the camera side last said
  uint64_t dropsReadAt GUARDED_BY(mutex) = 0;  // host time it said so; 0: never
  UInt32 lateDrops GUARDED_BY(mutex) = 0;    // never handed over: too late
  CoreAudioHelper::SRingBuffer ring;
};

CMacosVirtualCamera::CMacosVirtualCamera(const std::string& applicationName, IObserver* observer)
    : m_Observer(observer), m_ExtensionHelper(std::make_unique<CameraExtensionHelper>(this)) {
  const std::string bundleId = vdevice::MainBundleId();
  Log(FmtTxt("bundle: %0%").Arg(bundleId));
  m_Instance.Acquire(bundleId);
  // The extension side only starts the activation flow here. Connect waits for RequestDidFinish,
  // and a missing extension is reported through RequestDidFail rather than thrown.
  if (cmio::CameraSide() == cmio::ECameraSide::Extension) {
    m_ExtensionHelper->CheckInstalled();
    return;
  }
  // Connect may have added the audio device listener even though no camera plug-in was found.
  if (!Connect()) {
    // No listener may outlive a facade that never was.
    RemoveDevicesListeners();
    throw std::runtime_error("Please use an older version of " + applicationName +
                             " or consider upgrading to >12.3 MacOS.");
  }
}

// Listeners go first, so no device callback walks the records. The helper goes next, so no
// activation callback reaches this object. The records are then torn down with m_Mutex released.
CMacosVirtualCamera::~CMacosVirtualCamera() {
  RemoveDevicesListeners();
  m_ExtensionHelper.reset();
  std::map<std::string, RecordPtr> records;
  {
    base::CLockGuard lock(m_Mutex);
    records.swap(m_Devices);
  }
  for (auto& entry : records) TearDown(*entry.second);
}

// The flags make repeated calls harmless.
void CMacosVirtualCamera::RemoveDevicesListeners() {
  if (m_AudioDevicesListened) CoreAudioHelper::RemoveDevicesListener(this);
  if (m_CameraDevicesListened) CMIOHelper::RemoveDevicesListener(this);
  m_AudioDevicesListened = m_CameraDevicesListened = false;
}

// This can run again after an activation finishes. The flags keep each device listener added once,
// and a listener counts as added only when its call returns 0.
bool CMacosVirtualCamera::Connect() {
  cf::CRef<CFStringRef> cameraBundle;
  if (cmio::CameraSide() == cmio::ECameraSide::Extension) {
    Log(FmtTxt("Get extension bundle"));
    const NSBundlePtr bundle = CameraExtensionHelper::FindExtensionBundle();
    if (bundle && bundle->bundleIdentifier())
      cameraBundle = cf::CRef<CFStringRef>::Retained(bundle->bundleIdentifier());
  } else {
    Log(FmtTxt("Get CMIO plugin"));
    cameraBundle = MakeString(kDalBundleID);
  }
  // With no bundle identifier, for instance when the extension bundle is not in the application,
  // there is no camera plug-in.
  const CMIOObjectID camera = cameraBundle ? CMIOHelper::GetExtensionProvider(cameraBundle.get()) : 0;
  const AudioObjectID audio = CoreAudioHelper::GetAudioPlugin(MakeString("com.zuno.ZunoAudio").get());
  {
    // Listeners that run from now on find the plug-ins.
    base::CLockGuard lock(m_Mutex);
    // The audio plug-in is used for devices only when a camera plug-in exists; with camera 0, the
    // create and destroy commands go to object 0.
    m_AudioPlugIn = camera ? audio : 0;
    m_CameraPlugIn = camera;
  }
  const cf::CRef<CFDictionaryRef> command = MakeConnectCommand();
  if (audio) {
    CoreAudioHelper::SendCommand(audio, command.get());
    if (!m_AudioDevicesListened) m_AudioDevicesListened = CoreAudioHelper::AddDevicesListener(this) == 0;
  }
  if (camera) {
    CMIOHelper::SendCommand(camera, command.get());
    if (!m_CameraDevicesListened) m_CameraDevicesListened = CMIOHelper::AddDevicesListener(this) == 0;
  }
  return camera != 0;
}

// Returns a shared reference, so the record stays alive for the caller even if DestroyCamera
// removes it meanwhile.
CMacosVirtualCamera::RecordPtr CMacosVirtualCamera::Find(const std::string& uuid) {
  base::CLockGuard lock(m_Mutex);
  auto it = m_Devices.find(uuid);
  return it == m_Devices.end() ? nullptr : it->second;
}

// Returns a copy, so callers can walk it without m_Mutex while they lock records and call the
// observer.
std::vector<std::pair<std::string, CMacosVirtualCamera::RecordPtr>> CMacosVirtualCamera::Records() {
  base::CLockGuard lock(m_Mutex);
  return {m_Devices.begin(), m_Devices.end()};
}

void CMacosVirtualCamera::CreateCamera(const std::string& name, const std::string& uuid,
                                       const std::vector<VideoResolutionType>& resolutions, uint64_t startHostTimeNs) {
  CMIOObjectID camera;
  AudioObjectID audio;
  {
    base::CLockGuard lock(m_Mutex);
    // A repeated uuid keeps its record and its ring's start time, but the create command is sent
    // again anyway.
    if (!m_Devices.count(uuid)) m_Devices.emplace(uuid, std::make_shared<SDeviceRecord>(startHostTimeNs));
    camera = m_CameraPlugIn;
    audio = m_AudioPlugIn;
  }
  const cf::CRef<CFDictionaryRef> command = MakeCreateDeviceCommand(name, uuid, resolutions);
  Log(FmtTxt("CMIO CreateCamera result %0% ").Arg(CMIOHelper::SendCommand(camera, command.get())));
  Log(FmtTxt("Audio CreateCamera result %0%").Arg(CoreAudioHelper::SendCommand(audio, command.get())));
}

void CMacosVirtualCamera::DestroyCamera(const std::string& uuid) {
  RecordPtr record;
  CMIOObjectID camera;
  AudioObjectID audio;
  {
    base::CLockGuard lock(m_Mutex);
    auto it = m_Devices.find(uuid);
    // For an unknown uuid there is no teardown and no command.
    if (it == m_Devices.end()) return;
    // The record leaves the map first, so pushes and listeners stop finding it before it is torn
    // down.
    record = std::move(it->second);
    m_Devices.erase(it);
    camera = m_CameraPlugIn;
    audio = m_AudioPlugIn;
  }
  TearDown(*record);
  const cf::CRef<CFDictionaryRef> command = MakeDestroyDeviceCommand(uuid);
  Log(FmtTxt("CMIO DestroyCamera result %0%").Arg(CMIOHelper::SendCommand(camera, command.get())));
  Log(FmtTxt("Audio DestroyCamera result %0%").Arg(CoreAudioHelper::SendCommand(audio, command.get())));
}

void CMacosVirtualCamera::DestroyAllCameras() {
  std::map<std::string, RecordPtr> records;
  CMIOObjectID camera;
  AudioObjectID audio;
  {
    base::CLockGuard lock(m_Mutex);
    records.swap(m_Devices);
    camera = m_CameraPlugIn;
    audio = m_AudioPlugIn;
  }
  for (auto& entry : records) TearDown(*entry.second);
  const cf::CRef<CFDictionaryRef> command = MakeDestroyAllDevicesCommand();
  Log(FmtTxt("CMIO DestroyAllCameras result %0%").Arg(CMIOHelper::SendCommand(camera, command.get())));
  Log(FmtTxt("Audio DestroyAllCameras result %0%").Arg(CoreAudioHelper::SendCommand(audio, command.get())));
}

// Marking the record gone stops new connections, and the wait lets one already under way finish so
// that its IDs are seen and released here. Resources are freed after the lock is released.
void CMacosVirtualCamera::TearDown(SDeviceRecord& record) {
  CMSimpleQueueRef queue;
  CMIOObjectID device, sinkStream;
  AudioObjectID microphone, source;
  AudioDeviceIOProcID ioProc;
  {
    base::CUniqueLock lock(record.mutex);
    record.gone = true;
    lock.Wait(record.connected, [&]() REQUIRES(record.mutex) {
      return !record.connectingCamera && !record.connectingMicrophone;
    });
    queue = record.sinkQueue;
    device = record.device;
    sinkStream = record.sinkStream;
    microphone = record.microphone;
    source = record.source;
    ioProc = record.ioProc;
    record.sinkQueue = nullptr;
    record.device = record.sinkStream = record.sourceStream = 0;
    record.microphone = record.source = 0;
    record.ioProc = nullptr;
  }
  if (device) {
    CMIOHelper::StopSinkStream(device, sinkStream, &queue);
    CMIOHelper::RemoveActiveFormatListener(device, this);
  }
  if (microphone) CoreAudioHelper::RemovePropertyListener(microphone, this);
  // The IO thread no longer reads the ring once this returns.
  if (source) CoreAudioHelper::DisconnectFromAudioDevice(source, &ioProc);
}

int CMacosVirtualCamera::PushVideoFrame(const std::string& uuid, CVPixelBufferRef picture, int64_t,
                                        int64_t hostTimeNs, int* dropCount, bool forceQueueReset) {
  const RecordPtr record = Find(uuid);
  if (!record) {
    Log(FmtTxt("No such device %0%").Arg(uuid));
    return 0;
  }
  CMIOObjectID device;
  bool readDrops;
  {
    base::CLockGuard lock(record->mutex);
    // A picture the camera side would throw away on arrival is neither copied
    // nor handed over: a decoder that fell behind spends nothing more on it and
    // catches up. It counts among the drops.
    if (!forceQueueReset && hostTimeNs <= static_cast<int64_t>(mach_absolute_time()) - kCameraSideWindowNs) {
      // For example, with now at 1,000,000,000, a picture stamped 966,633,300 or earlier lands
      // here. A forced queue reset always goes through.
      ++record->lateDrops;
      const auto count = static_cast<int>(record->cameraDrops + record->lateDrops);
      if (dropCount) *dropCount = count;
      return count;
    }
    CMIOHelper::EnqueueFrame(picture, static_cast<uint64_t>(hostTimeNs), &record->sinkTiming, record->sinkQueue,
                             forceQueueReset);
    device = record->device;
    const uint64_t now = mach_absolute_time();
    // The camera side's count is read at most once per period: on the first picture (dropsReadAt
    // 0), then on the first picture at least 1,000,000,000 after the last read.
    readDrops = record->dropsReadAt == 0 || now - record->dropsReadAt >= kDropCountPeriodNs;
    if (readDrops) record->dropsReadAt = now;
  }
  // This is read outside the record lock because it goes to the camera side.
  const UInt32 cameraDrops = readDrops ? CMIOHelper::GetDropCount(device) : 0;
  int count;
  {
    base::CLockGuard lock(record->mutex);
    if (readDrops) record->cameraDrops = cameraDrops;
    // The total is the camera side's last known drops plus the pictures skipped here as late.
    count = static_cast<int>(record->cameraDrops + record->lateDrops);
  }
  if (dropCount) *dropCount = count;
  return count;
}

void CMacosVirtualCamera::PushAudio(const std::string& uuid, int64_t position, int64_t, uint64_t frames,
                                    const float* samples, uint64_t bytes) {
  const RecordPtr record = Find(uuid);
  if (!record) {
    Log(FmtTxt("No such device %0%").Arg(uuid));
    return;
  }
  // The ring has its own lock; the IO proc reads from it once the microphone is connected.
  record->ring.Write(position, frames, samples, bytes);
}

void CMacosVirtualCamera::ResetDropCounts() {
  for (const auto& entry : Records()) {
    CMIOObjectID device;
    {
      base::CLockGuard lock(entry.second->mutex);
      device = entry.second->device;
      entry.second->cameraDrops = entry.second->lateDrops = 0;
      // Zero forces a fresh read on the next picture.
      entry.second->dropsReadAt = 0;
    }
    CMIOHelper::ResetDropCount(device);
  }
}

void CMacosVirtualCamera::RequestNeedsUserApproval() { m_Observer->ExtensionNeedsUserApproval(); }

void CMacosVirtualCamera::RequestDidFinish(bool needReboot) {
  // A pending reboot skips Connect. If Connect finds no camera plug-in, the observer is not told
  // and the exception propagates.
  if (!needReboot && !Connect()) throw std::runtime_error("Unexpected problem! Please try to reinstall the app.");
  m_Observer->ExtensionInstalled(needReboot);
}

void CMacosVirtualCamera::RequestDidFail(long code) { m_Observer->ExtensionInstallationFailed(code); }

void CMacosVirtualCamera::OnCMIODevicesChanged() {
  // Every record is tried; ConnectCamera returns at once for a record already connected or being
  // connected.
  for (const auto& entry : Records()) ConnectCamera(entry.first, *entry.second);
}

void CMacosVirtualCamera::OnAudioDevicesChanged() {
  for (const auto& entry : Records()) ConnectMicrophone(entry.first, *entry.second);
}

void CMacosVirtualCamera::ConnectCamera(const std::string& uuid, SDeviceRecord& record) {
  {
    base::CLockGuard lock(record.mutex);
    // Returns for a torn-down record, for a connection already under way, or when both streams are
    // already known.
    if (record.gone || record.connectingCamera || (record.sinkStream && record.sourceStream)) return;
    record.connectingCamera = true;
  }
  CMIOObjectID plugIn;
  {
    base::CLockGuard lock(m_Mutex);
    plugIn = m_CameraPlugIn;
  }
  CMIOObjectID sinkStream = 0, sourceStream = 0;
  const CMIOObjectID device = CMIOHelper::GetDeviceIds(plugIn, uuid, sinkStream, sourceStream);
  // Only a device of our plug-in with both streams is connected; others are looked up again.
  const bool found = device && sinkStream && sourceStream;
  // The IDs are stored before the listener goes in, so a format change announced at once matches
  // record.device.
  if (found) {
    base::CLockGuard lock(record.mutex);
    record.device = device;
    record.sinkStream = sinkStream;
    record.sourceStream = sourceStream;
  }
  UInt32 format = 0;
  CMSimpleQueueRef queue = nullptr;
  bool started = false;
  if (found) {
    // Adding the listener also yields the current format; if starting the stream fails, the
    // listener is removed again.
    started = CMIOHelper::AddActiveFormatListener(device, this, &format) == 0 &&
              CMIOHelper::StartSinkStream(device, sinkStream, &queue) == 0;
    if (!started) CMIOHelper::RemoveActiveFormatListener(device, this);
  }
  bool report;
  {
    base::CLockGuard lock(record.mutex);
    if (started) {
      record.sinkQueue = queue;
      record.activeFormat = format;
    } else {
      // Clearing the IDs lets the next device-list change try again.
      record.device = record.sinkStream = record.sourceStream = 0;
    }
    record.connectingCamera = false;
    // A DAL camera reads its initial format until a user asks for another: only
    // another one shows a user who came before the listener.
    report = started && !record.gone && format != kNoCameraUser &&
             (cmio::CameraSide() == cmio::ECameraSide::Extension || format != kDalInitialFormat);
  }
  // Wakes a TearDown waiting for this connection; the observer is called with no lock held.
  record.connected.notify_all();
  if (report) m_Observer->DeviceStreamStart(uuid, static_cast<int>(format), 0);
}

void CMacosVirtualCamera::ConnectMicrophone(const std::string& uuid, SDeviceRecord& record) {
  {
    base::CLockGuard lock(record.mutex);
    if (record.gone || record.connectingMicrophone || (record.microphone && record.source)) return;
    record.connectingMicrophone = true;
  }
  AudioObjectID source = 0, microphone = 0;
  AudioDeviceIOProcID ioProc = nullptr;
  // The source device is connected to the record's ring.
  const bool connected = CoreAudioHelper::GetDeviceIds(uuid, source, microphone) && source && microphone &&
                         CoreAudioHelper::ConnectToAudioDevice(source, &record.ring, &ioProc) == 0;
  if (connected) {
    {
      // Stored first: a change announced as soon as the listener is in finds the record.
      base::CLockGuard lock(record.mutex);
      record.source = source;
      record.microphone = microphone;
      record.ioProc = ioProc;
    }
    CoreAudioHelper::AddPropertyListener(microphone, this);
  }
  bool gone;
  {
    base::CLockGuard lock(record.mutex);
    record.connectingMicrophone = false;
    // Gone is read under the lock, so a record torn down meanwhile reports nothing.
    gone = record.gone;
  }
  record.connected.notify_all();
  // A user who came before the listener: "already started" absorbs a repeat.
  if (connected && !gone && CoreAudioHelper::IsRunningSomewhere(microphone)) m_Observer->DeviceStreamStart(uuid, 0, 1);
}

// For each matching record: kNoCameraUser gives only a stop, the same format again gives only a
// start, and a new format gives a stop then a start (e.g. 2 then 3 gives stop, start(3)). A
// kNoCameraUser stop leaves the stored format unchanged, so a return to that format gives a start
// alone.
void CMacosVirtualCamera::OnCMIOPropertyChanged(CMIOObjectID device, UInt32 activeFormat) {
  for (const auto& entry : Records()) {
    SDeviceRecord& record = *entry.second;
    bool stop = false, start = false;
    {
      base::CLockGuard lock(record.mutex);
      if (record.gone || record.device != device) continue;
      if (activeFormat == kNoCameraUser) {
        stop = true;
      } else {
        stop = activeFormat != record.activeFormat;
        record.activeFormat = activeFormat;
        start = true;
      }
    }
    if (stop) m_Observer->DeviceStreamStop(entry.first, 0);
    if (start) m_Observer->DeviceStreamStart(entry.first, static_cast<int>(activeFormat), 0);
  }
}

// Running anywhere maps to a start and otherwise to a stop, with the same microphone arguments
// that ConnectMicrophone uses.
void CMacosVirtualCamera::OnAudioPropertyChanged(AudioObjectID device, bool runningSomewhere) {
  for (const auto& entry : Records()) {
    {
      base::CLockGuard lock(entry.second->mutex);
      if (entry.second->gone || entry.second->microphone != device) continue;
    }
    if (runningSomewhere)
      m_Observer->DeviceStreamStart(entry.first, 0, 1);
    else
      m_Observer->DeviceStreamStop(entry.first, 1);
  }
}
