/*
 * Presents virtual audio devices to the audio server plug-in host and moves their audio through a
 * CRingBuffer. CStream publishes one fixed packed 32-bit float format for one direction. CDevice
 * sets the properties both directions share, keeps per-client state under m_ClientLock, and starts
 * or stops the ring only when the first client starts IO or the last one stops it. CInputDevice
 * builds its own ring, reads it at the host's input sample time, and logs timing statistics for
 * each client. COutputDevice is given a ring by its caller and writes the host's mix into it. Each
 * derived constructor attaches its stream before listing it as an owned object or stream.
 */
#include "ZunoAudio/Device.h"

#include <cstring>

#include "ZunoAudio/Log.h"
#include "platform/MachTime.h"

// Put in front of the uuid or identifier to form the device UID property in both derived
// constructors.
const char* const kDeviceUIDPrefix = "aud_";
const char* const kDeviceUIDPostfix = "_source";

namespace {

// A client's statistics are logged and reset once its read frames add up to this. For example, at
// 512 frames per read that takes 1500 reads.
constexpr UInt32 kStatisticsFrames = 768000;

// Packed 32-bit float linear PCM at kSampleRate: one frame per packet and 8 bytes per packet and
// per frame, so two 4-byte samples per frame. The same value serves as virtual format, physical
// format and the only ranged format.
AudioStreamBasicDescription StreamFormat() {
  return {static_cast<Float64>(kSampleRate), kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
          8, 1, 8, kChannels, 32, 0};
}

constexpr AudioObjectPropertyScope kGlobal = kAudioObjectPropertyScopeGlobal;
constexpr AudioObjectPropertyScope kInput = kAudioObjectPropertyScopeInput;
constexpr AudioObjectPropertyScope kOutput = kAudioObjectPropertyScopeOutput;

}  // namespace

// Direction 1 makes an input stream, with a microphone terminal type and the name "Stream 1". Any
// other value makes a digital-interface stream named "Stream 0".
CStream::CStream(AudioServerPlugInDriverRef driverRef, AudioServerPlugInHostRef host, AudioObjectID objectID,
                 CObject* owner, UInt32 direction)
    : CObject(driverRef, host, objectID, kAudioStreamClassID, owner, kAudioObjectClassID) {
  const bool input = direction == 1;
  SetProperty(kAudioObjectPropertyOwnedObjects, Property(std::vector<CObject*>{}, true));
  // IsActive() is read once here, so the property holds its value at construction.
  SetProperty(kAudioStreamPropertyIsActive, Property(UInt32(IsActive() ? 1 : 0), true));
  SetProperty(kAudioStreamPropertyTerminalType,
              Property(input ? kAudioStreamTerminalTypeMicrophone : kAudioStreamTerminalTypeDigitalAudioInterface, true));
  SetProperty(kAudioObjectPropertyName, Property(input ? "Stream 1" : "Stream 0", true));
  SetProperty(kAudioStreamPropertyDirection, Property(direction, false));
  SetProperty(kAudioStreamPropertyStartingChannel, Property(UInt32(1), true));
  SetProperty(kAudioDevicePropertyLatency, Property(UInt32(0), true));
  SetProperty(kAudioStreamPropertyVirtualFormat, Property(StreamFormat(), true));
  SetProperty(kAudioStreamPropertyPhysicalFormat, Property(StreamFormat(), true));
  // Minimum and maximum are both kSampleRate, so exactly one rate is offered.
  const std::vector<AudioStreamRangedDescription> ranged = {
      {StreamFormat(), {static_cast<Float64>(kSampleRate), static_cast<Float64>(kSampleRate)}}};
  SetProperty(kAudioStreamPropertyAvailableVirtualFormats, Property(ranged, true));
  SetProperty(kAudioStreamPropertyAvailablePhysicalFormats, Property(ranged, true));
}

// Keeps the running minimum, maximum, count and sum that the logged averages and extremes come
// from.
void CDevice::CClientState::SWindow::Add(SInt64 v) {
  minimum = std::min(minimum, v);
  maximum = std::max(maximum, v);
  ++count;
  sum += v;
}

// Clears every counter and window but keeps expectedSampleTime, so the next read after a log is
// still checked for gap or overlap against the last read.
void CDevice::CClientState::ResetStatistics() {
  const SInt64 expected = expectedSampleTime;
  *this = CClientState();
  expectedSampleTime = expected;
}

// Sets the properties shared by input and output devices. The related-devices list names only this
// device.
CDevice::CDevice(AudioServerPlugInDriverRef driverRef, AudioServerPlugInHostRef host, AudioObjectID objectID,
                 UInt32 kind, const std::string& identifier, const std::string& name,
                 std::shared_ptr<CRingBuffer> ring, CFURLRef icon)
    : CObject(driverRef, host, objectID, kAudioDeviceClassID, nullptr, kAudioObjectClassID),
      m_Kind(kind),
      m_Identifier(identifier),
      m_Ring(std::move(ring)) {
  SetProperty(kAudioObjectPropertyName, Property(name, true));
  SetProperty(kAudioObjectPropertyManufacturer, Property("Zuno Inc.", true));
  SetProperty(kAudioDevicePropertyModelUID, Property("Zuno", true));
  SetProperty(kAudioDevicePropertyTransportType, Property(kAudioDeviceTransportTypeVirtual, true));
  SetProperty(kAudioDevicePropertyRelatedDevices, Property(std::vector<CObject*>{this}, true));
  SetProperty(kAudioDevicePropertyClockDomain, Property(0, true));   // a pid-typed value, as published
  SetProperty(kAudioDevicePropertyDeviceIsAlive, Property(1, true));  // likewise
  SetProperty(kAudioDevicePropertyDeviceIsRunning, Property(UInt32(0), true));
  SetProperty(kAudioObjectPropertyControlList, Property(std::vector<CObject*>{}, true));
  SetProperty(kAudioDevicePropertyNominalSampleRate, Property(static_cast<Float64>(kSampleRate), true));
  SetProperty(kAudioDevicePropertyAvailableNominalSampleRates,
              Property(std::vector<AudioValueRange>{{static_cast<Float64>(kSampleRate), static_cast<Float64>(kSampleRate)}},
                       true));
  // The zero time stamp period is set to kRingFrames, the ring's frame count.
  SetProperty(kAudioDevicePropertyZeroTimeStampPeriod, Property(kRingFrames, true));
  SetProperty(kAudioDevicePropertyIcon, Property(static_cast<const void*>(icon), true));
  SetProperty(kAudioDevicePropertyPreferredChannelsForStereo, Property(std::vector<UInt32>{1, 2}, true));
  // Two channel descriptions, left then right, to go with preferred stereo channels 1 and 2.
  SChannelLayout layout{};
  layout.mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
  layout.mNumberChannelDescriptions = 2;
  layout.mChannelDescriptions[0].mChannelLabel = kAudioChannelLabel_Left;
  layout.mChannelDescriptions[1].mChannelLabel = kAudioChannelLabel_Right;
  SetProperty(kAudioDevicePropertyPreferredChannelLayout, Property(layout, true));
  // Latency and safety offset are zero in the global, output and input scopes alike.
  for (AudioObjectPropertyScope scope : {kGlobal, kOutput, kInput}) {
    SetProperty(kAudioDevicePropertyLatency, Property(UInt32(0), true), scope);
    SetProperty(kAudioDevicePropertySafetyOffset, Property(UInt32(0), true), scope);
  }
}

// m_Stream owns the stream and m_Children gets the raw pointer. The derived constructors read
// m_Stream right after this call.
void CDevice::AttachStream(std::shared_ptr<CStream> stream) {
  m_Stream = std::move(stream);
  m_Children.push_back(m_Stream.get());
}

// A Float64-sized write of the nominal sample rate is refused unless it equals kSampleRate. An
// equal rate, and writes of any other size, go to CObject.
OSStatus CDevice::SetPropertyData(const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                  const void* qualifierData, UInt32 dataSize, const void* data) {
  if (address.mSelector == kAudioDevicePropertyNominalSampleRate && dataSize == sizeof(Float64)) {
    Float64 rate;
    std::memcpy(&rate, data, sizeof rate);
    if (rate != static_cast<Float64>(kSampleRate)) return kAudioHardwareUnknownPropertyError;
  }
  return CObject::SetPropertyData(address, qualifierDataSize, qualifierData, dataSize, data);
}

// emplace never replaces existing state, so a repeated ID keeps its statistics and is logged with
// new=NO. The result is always no error.
OSStatus CDevice::AddClient(UInt32 clientID) {
  bool added;
  size_t total;
  {
    utils::CAutoLock lock(m_ClientLock);
    added = m_Clients.emplace(clientID, std::make_shared<CClientState>()).second;
    total = m_Clients.size();
  }
  ZA_EVENT("new client: ID=%lu, new=%s, total_clients=%u", static_cast<unsigned long>(clientID), added ? "YES" : "NO",
           static_cast<unsigned>(total));
  return kAudioHardwareNoError;
}

// Erasing an unknown ID removes nothing and logs erased=0. m_Started is left as it is, because
// only StopIO takes a client out of it.
void CDevice::RemoveClient(UInt32 clientID) {
  size_t erased;
  size_t total;
  {
    utils::CAutoLock lock(m_ClientLock);
    erased = m_Clients.erase(clientID);
    total = m_Clients.size();
  }
  ZA_EVENT("remove client: ID=%lu (erased=%u), total_clients=%u", static_cast<unsigned long>(clientID),
           static_cast<unsigned>(erased), static_cast<unsigned>(total));
}

// Only a start that finds m_Started empty sets running to 1 and starts the ring. For example, if
// client 5 starts and then client 7 starts, only client 5's call touches the ring. A client that
// starts twice is held once in the set, so one StopIO removes it.
OSStatus CDevice::StartIO(UInt32 clientID) {
  bool started;
  {
    utils::CAutoLock lock(m_ClientLock);
    started = m_Started.empty();
    m_Started.insert(clientID);
    if (started) {
      ZA_EVENT("");
      SetProperty(kAudioDevicePropertyDeviceIsRunning, Property(UInt32(1), true));
      m_Ring->StartIO(m_Kind);
      ZA_EVENT("...");
    }
  }
  // Announced unlocked: the host may come back into this device meanwhile.
  if (started) {
    const AudioObjectPropertyAddress running = Address(kAudioDevicePropertyDeviceIsRunning);
    PropertiesChanged(1, &running);
  }
  return kAudioHardwareNoError;
}

// The ring stops only if this ID was in m_Started and the set is now empty. A client that never
// started changes nothing. The ring is stopped before running is set to 0, the reverse of
// StartIO's order.
void CDevice::StopIO(UInt32 clientID) {
  bool stopped;
  {
    utils::CAutoLock lock(m_ClientLock);
    stopped = m_Started.erase(clientID) && m_Started.empty();
    if (stopped) {
      ZA_EVENT("");
      m_Ring->StopIO(m_Kind);
      SetProperty(kAudioDevicePropertyDeviceIsRunning, Property(UInt32(0), true));
    }
  }
  if (stopped) {
    const AudioObjectPropertyAddress running = Address(kAudioDevicePropertyDeviceIsRunning);
    PropertiesChanged(1, &running);
  }
}

// Passes the request straight to the ring together with the client ID.
OSStatus CDevice::GetZeroTimeStamp(UInt32 clientID, Float64* sampleTime, UInt64* hostTime, UInt64* seed) {
  return m_Ring->GetZeroTimeStamp(clientID, sampleTime, hostTime, seed);
}

// Reads frameCount frames at the cycle's input sample time into mainBuffer. It then updates the
// client's overlap, gap, overrun, underrun and timing statistics and records where this read
// ended, so the next read can be compared with it.
OSStatus CDevice::ReadInput(AudioObjectID, UInt32 clientID, UInt32, UInt32 frameCount,
                            const AudioServerPlugInIOCycleInfo* cycleInfo, void* mainBuffer, void*) {
  // The uptime clock in nanoseconds is the host clock.
  const UInt64 t0 = mach_absolute_time();
  // The shared_ptr copy keeps the client's state alive even if RemoveClient erases it while this
  // read runs. The lock is held only for the lookup.
  std::shared_ptr<CClientState> client;
  {
    utils::CAutoLockShared lock(m_ClientLock);
    auto it = m_Clients.find(clientID);
    if (it != m_Clients.end()) client = it->second;
  }
  if (!client) {
    ZA_EVENT("No client");
    return kAudioHardwareUnspecifiedError;
  }
  if (!m_Ring) {
    ZA_EVENT("No Ring Buffer");
    return kAudioHardwareUnspecifiedError;
  }
  CClientState& c = *client;
  SInt64 s;
  // If the input time gives no sample time, nothing is read, the flags are logged, and
  // expectedSampleTime stays unchanged.
  if (!SampleTimeOf(cycleInfo->mInputTime, &s)) {
    ZA_EVENT("NO INPUT TIMESTAMP (flags=%u), client_ID=%lu, size=%lu, prev_sample_time=%lld",
             static_cast<unsigned>(cycleInfo->mInputTime.mFlags), static_cast<unsigned long>(clientID),
             static_cast<unsigned long>(frameCount), static_cast<long long>(c.expectedSampleTime));
    return kAudioDeviceUnsupportedFormatError;
  }
  // One read never spans more than the ring holds.
  if (frameCount > kRingFrames) return kAudioHardwareIllegalOperationError;
  const SInt64 n = frameCount;
  UInt32 tooOld = 0, notYetWritten = 0;
  SInt64 distance = 0;
  // Reports the number of frames that were too old and that were not yet written, plus a distance.
  // These go into the overrun, underrun and reserved-data statistics below.
  m_Ring->Read(frameCount, s, mainBuffer, &tooOld, &notYetWritten, &distance);

  SInt64 startHostTime, creationHostTime;
  m_Ring->GetSyncTimes(&startHostTime, &creationHostTime);
  c.notYetWrittenFrames += notYetWritten;
  c.tooOldFrames += tooOld;
  c.reservedData.Add(distance);
  // 128 bits: the product passes Int64 after some 41 hours of host time.
  const __int128 reserved = static_cast<__int128>(t0) - creationHostTime +
                            (static_cast<__int128>(startHostTime - s - n) * 62500 + 1) / 3;
  // The factor 62500/3 is 20833.33 per frame, the nanosecond form of kMsPerFrame's 0.020833 ms.
  // The 128-bit value is narrowed back to SInt64 for the window.
  c.reservedHostTime.Add(static_cast<SInt64>(reserved));
  // e is where the previous read ended. With e=1024, s=1000 and n=512 this read repeats 24 frames,
  // an overlap capped at n. With e=1024 and s=1100, 76 frames were skipped and counted as a gap.
  // When s equals e the reads are contiguous and the gap is 0.
  const SInt64 e = c.expectedSampleTime;
  if (e > s) {
    const SInt64 overlap = std::min(e - s, n);
    c.overlapFrames += static_cast<UInt64>(overlap);
    ZA_EVENT("client_ID=%lu, sample_time=%lld (flags=%u), size=%lu, prev_sample_time=%lld, OVERLAP samples = %lld",
             static_cast<unsigned long>(clientID), static_cast<long long>(s),
             static_cast<unsigned>(cycleInfo->mInputTime.mFlags), static_cast<unsigned long>(frameCount),
             static_cast<long long>(e), static_cast<long long>(overlap));
    c.gap.Add(0);
  } else if (s > e) {
    c.gapFrames += static_cast<UInt64>(s - e);
    c.gap.Add(s - e);
  } else {
    c.gap.Add(0);
  }
  c.totalFrames += static_cast<UInt64>(n);
  // The packet window is updated inline with SInt32 minimum and maximum instead of through Add.
  c.packet.minimum = std::min<SInt32>(c.packet.minimum, static_cast<SInt32>(n));
  c.packet.maximum = std::max<SInt32>(c.packet.maximum, static_cast<SInt32>(n));
  ++c.packet.count;
  c.packet.sum += n;
  // Elapsed host time since t0, which the later kMsPerNs factor treats as nanoseconds.
  c.processing.Add(static_cast<SInt64>(mach_absolute_time() - t0));

  // Checked after this read's numbers are added, so the read that crosses the threshold is part of
  // the logged block.
  if (c.packet.sum >= kStatisticsFrames) {
    // Reserved data is scaled as frames and the host-time and processing windows as nanoseconds,
    // all turned into milliseconds.
    constexpr double kMsPerFrame = 0.020833333333333332;
    constexpr double kMsPerNs = 0.000001;
    ZA_EVENT("client_ID=%lu, packet=%lld+%lu (in_flags=%u, out_flags=%u, cur_flags=%u),\n"
             "\tMasterHostTicksPerFrame=%f, DeviceHostTicksPerFrame=%f\n"
             "\ttotal=%llu, overlaps=%llu, gaps=%llu, overrun=%llu, underrun=%llu,\n"
             "\treserved data (msec): avg=%.3f (count=%u), min=%.3f, max=%.3f,\n"
             "\treserved host time (msec): avg=%.3f (count=%u), min=%.3f, max=%.3f,\n"
             "\tpacket (samples): avg=%.3f (count=%u), min=%lu, max=%lu\n"
             "\tgap (samples): avg=%.3f (count=%u), min=%lld, max=%lld,\n"
             "\tprocessing duration (msec): avg=%.3f (count=%u), min=%.3f, max=%.3f",
             static_cast<unsigned long>(clientID), static_cast<long long>(s), static_cast<unsigned long>(frameCount),
             static_cast<unsigned>(cycleInfo->mInputTime.mFlags), static_cast<unsigned>(cycleInfo->mOutputTime.mFlags),
             static_cast<unsigned>(cycleInfo->mCurrentTime.mFlags), cycleInfo->mMainHostTicksPerFrame,
             cycleInfo->mDeviceHostTicksPerFrame, static_cast<unsigned long long>(c.totalFrames),
             static_cast<unsigned long long>(c.overlapFrames), static_cast<unsigned long long>(c.gapFrames),
             static_cast<unsigned long long>(c.notYetWrittenFrames), static_cast<unsigned long long>(c.tooOldFrames),
             c.reservedData.Average() * kMsPerFrame, static_cast<unsigned>(c.reservedData.count),
             c.reservedData.minimum * kMsPerFrame, c.reservedData.maximum * kMsPerFrame,
             c.reservedHostTime.Average() * kMsPerNs, static_cast<unsigned>(c.reservedHostTime.count),
             c.reservedHostTime.minimum * kMsPerNs, c.reservedHostTime.maximum * kMsPerNs,
             c.packet.count ? static_cast<double>(c.packet.sum) / c.packet.count : 0.0,
             static_cast<unsigned>(c.packet.count), static_cast<unsigned long>(c.packet.minimum),
             static_cast<unsigned long>(c.packet.maximum), c.gap.Average(), static_cast<unsigned>(c.gap.count),
             static_cast<long long>(c.gap.minimum), static_cast<long long>(c.gap.maximum),
             c.processing.Average() * kMsPerNs, static_cast<unsigned>(c.processing.count),
             c.processing.minimum * kMsPerNs, c.processing.maximum * kMsPerNs);
    c.ResetStatistics();
  }
  // Set after any reset, so the next read is always compared with the end of this one.
  c.expectedSampleTime = s + n;
  return kAudioHardwareNoError;
}

// Kind 1, with a ring of its own built from creationHostTime. The device is visible in the global
// and input scopes, hidden in the output scope, and may become a default or default system device.
CInputDevice::CInputDevice(AudioServerPlugInDriverRef driverRef, AudioServerPlugInHostRef host,
                           AudioObjectID objectID, const std::string& uuid, const std::string& name,
                           UInt64 creationHostTime, CFURLRef icon)
    : CDevice(driverRef, host, objectID, 1, uuid, name, std::make_shared<CRingBuffer>(creationHostTime), icon) {
  // AttachStream must run before m_Stream is read on the next line. Direction 1 gives an input
  // stream.
  AttachStream(std::make_shared<CStream>(driverRef, host, NextObjectID(), this, 1));
  CObject* stream = m_Stream.get();
  SetProperty(kAudioDevicePropertyDeviceUID, Property(kDeviceUIDPrefix + uuid, true));
  SetProperty(kAudioDevicePropertyIsHidden, Property(UInt32(0), true), kGlobal);
  SetProperty(kAudioDevicePropertyIsHidden, Property(UInt32(0), true), kInput);
  SetProperty(kAudioDevicePropertyIsHidden, Property(UInt32(1), true), kOutput);
  SetProperty(kAudioObjectPropertyOwnedObjects, Property(std::vector<CObject*>{stream}, true));
  SetProperty(kAudioDevicePropertyStreams, Property(std::vector<CObject*>{stream}, true), kGlobal);
  SetProperty(kAudioDevicePropertyStreams, Property(std::vector<CObject*>{stream}, true), kInput);
  SetProperty(kAudioDevicePropertyStreams, Property(std::vector<CObject*>{}, true), kOutput);
  for (AudioObjectPropertyScope scope : {kGlobal, kInput}) {
    SetProperty(kAudioDevicePropertyDeviceCanBeDefaultDevice, Property(UInt32(1), true), scope);
    SetProperty(kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, Property(UInt32(1), true), scope);
  }
  for (AudioObjectPropertyScope scope : {kInput, kOutput}) {
    SetProperty(kAudioDevicePropertyTransportType, Property(kAudioDeviceTransportTypeVirtual, true), scope);
    SetProperty(kAudioDevicePropertyClockDomain, Property(0, true), scope);
    SetProperty(kAudioDevicePropertyNominalSampleRate, Property(static_cast<Float64>(kSampleRate), true), scope);
    SetProperty(kAudioDevicePropertyZeroTimeStampPeriod, Property(kRingFrames, true), scope);
  }
  ZA_EVENT("done");
}

// Only ReadInput is done, and in place. A null willDo or inPlace pointer is skipped.
OSStatus CInputDevice::WillDoIOOperation(UInt32 clientID, UInt32 operationID, Boolean* willDo, Boolean* inPlace) {
  ZA_EVENT("client %u", static_cast<unsigned>(clientID));
  if (willDo) *willDo = operationID == kAudioServerPlugInIOOperationReadInput;
  if (inPlace) *inPlace = true;
  return kAudioHardwareNoError;
}

// ReadInput goes to CDevice::ReadInput. Any other operation is logged and refused.
OSStatus CInputDevice::DoIOOperation(AudioObjectID streamID, UInt32 clientID, UInt32 operationID,
                                     UInt32 frameCount, const AudioServerPlugInIOCycleInfo* cycleInfo,
                                     void* mainBuffer, void* secondaryBuffer) {
  if (operationID == kAudioServerPlugInIOOperationReadInput)
    return ReadInput(streamID, clientID, operationID, frameCount, cycleInfo, mainBuffer, secondaryBuffer);
  ZA_ERROR("Illegal Operation %d", static_cast<int>(operationID));
  return kAudioHardwareIllegalOperationError;
}

// Kind 2, writing into the ring passed in by the caller. The device is hidden in the global and
// output scopes and can never be a default device. Its input-scope IsHidden is not set here.
COutputDevice::COutputDevice(AudioServerPlugInDriverRef driverRef, AudioServerPlugInHostRef host,
                             AudioObjectID objectID, const std::string& identifier, const std::string& name,
                             CFURLRef icon, std::shared_ptr<CRingBuffer> ring)
    : CDevice(driverRef, host, objectID, 2, identifier, name, std::move(ring), icon) {
  // Direction 0 gives the output stream.
  AttachStream(std::make_shared<CStream>(driverRef, host, NextObjectID(), this, 0));
  CObject* stream = m_Stream.get();
  SetProperty(kAudioDevicePropertyDeviceUID, Property(kDeviceUIDPrefix + identifier, true));
  SetProperty(kAudioDevicePropertyIsHidden, Property(UInt32(1), true), kGlobal);
  SetProperty(kAudioDevicePropertyIsHidden, Property(UInt32(1), true), kOutput);
  SetProperty(kAudioObjectPropertyOwnedObjects, Property(std::vector<CObject*>{stream}, true));
  SetProperty(kAudioDevicePropertyStreams, Property(std::vector<CObject*>{stream}, true), kGlobal);
  SetProperty(kAudioDevicePropertyStreams, Property(std::vector<CObject*>{}, true), kInput);
  SetProperty(kAudioDevicePropertyStreams, Property(std::vector<CObject*>{stream}, true), kOutput);
  for (AudioObjectPropertyScope scope : {kGlobal, kOutput}) {
    SetProperty(kAudioDevicePropertyDeviceCanBeDefaultDevice, Property(UInt32(0), true), scope);
    SetProperty(kAudioDevicePropertyDeviceCanBeDefaultSystemDevice, Property(UInt32(0), true), scope);
  }
  SetProperty(kAudioDevicePropertyTransportType, Property(kAudioDeviceTransportTypeVirtual, true), kOutput);
  SetProperty(kAudioDevicePropertyClockDomain, Property(0, true), kOutput);
  SetProperty(kAudioDevicePropertyNominalSampleRate, Property(static_cast<Float64>(kSampleRate), true), kOutput);
  SetProperty(kAudioDevicePropertyZeroTimeStampPeriod, Property(kRingFrames, true), kOutput);
  ZA_EVENT("done");
}

// Only WriteMix is done, and in place. A null out-pointer is skipped.
OSStatus COutputDevice::WillDoIOOperation(UInt32 clientID, UInt32 operationID, Boolean* willDo, Boolean* inPlace) {
  ZA_EVENT("client %u", static_cast<unsigned>(clientID));
  if (willDo) *willDo = operationID == kAudioServerPlugInIOOperationWriteMix;
  if (inPlace) *inPlace = true;
  return kAudioHardwareNoError;
}

// The ring's Write status is returned as it is. Any other operation is logged and refused.
OSStatus COutputDevice::DoIOOperation(AudioObjectID, UInt32, UInt32 operationID, UInt32 frameCount,
                                      const AudioServerPlugInIOCycleInfo* cycleInfo, void* mainBuffer, void*) {
  if (operationID == kAudioServerPlugInIOOperationWriteMix) return m_Ring->Write(frameCount, cycleInfo, mainBuffer);
  ZA_ERROR("Illegal Operation %d", static_cast<int>(operationID));
  return kAudioHardwareIllegalOperationError;
}
