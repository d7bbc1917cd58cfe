/*
 * Wraps the CoreAudio property calls that find the audio driver's plug-in by bundle id, pass it
 * command dictionaries, translate a uuid into the ids of its source and microphone devices, and
 * report device-list and running-somewhere changes to observers. Playback attaches IOProc to the
 * source device with an SRingBuffer as client data. On each output cycle, IOProc turns the cycle's
 * host time into a 48 kHz frame position relative to the ring's start and copies that span out of
 * the ring. Listeners here are added and removed directly, with no gate as on the camera side.
 */
#include "vdevice/CoreAudioHelper.h"

#include "Utils/SomeUtils.h"
#include "platform/MachTime.h"
#include "vdevice/BridgeLog.h"

namespace CoreAudioHelper {

namespace {

using vdevice::Log;

constexpr AudioObjectID kSystemObject = 1;
constexpr AudioObjectPropertySelector kBundleToPlugIn = FourCC("bidp");
constexpr AudioObjectPropertySelector kUIDToDevice = FourCC("uidd");
constexpr AudioObjectPropertySelector kDevices = FourCC("dev#");
constexpr AudioObjectPropertySelector kCommand = FourCC("cmdc");
constexpr AudioObjectPropertySelector kVersion = FourCC("epvb");

AudioObjectPropertyAddress Address(AudioObjectPropertySelector selector) {
  return {selector, kAudioObjectPropertyScopeWildcard, 0xFFFFFFFFu};
}

// An object id translated with a CFString qualifier; fails on a short answer.
OSStatus Translate(AudioObjectPropertySelector selector, CFStringRef text, AudioObjectID* id) {
  const AudioObjectPropertyAddress address = Address(selector);
  AudioObjectID found = 0;
  UInt32 size = sizeof found;
  // The string is passed as the qualifier, by the address of its CFStringRef. The answer must fill
  // exactly the 4-byte id; any other size is a size error, and *id stays as it was.
  const OSStatus status = AudioObjectGetPropertyData(kSystemObject, &address, sizeof text, &text, &size, &found);
  if (status != kAudioHardwareNoError) return status;
  if (size != sizeof found) return kAudioHardwareBadPropertySizeError;
  *id = found;
  return kAudioHardwareNoError;
}

OSStatus LookUp(const std::string& uid, AudioObjectID* id) {
  const cf::CRef<CFStringRef> text(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(uid.data()),
                                                           static_cast<CFIndex>(uid.size()), kCFStringEncodingUTF8,
                                                           false));
  // The CFString made from uid lives until Translate returns.
  return Translate(kUIDToDevice, text.get(), id);
}

}  // namespace

OSStatus SendCommand(AudioObjectID plugIn, CFDictionaryRef command) {
  Log(FmtTxt("Send command Audio %0%").Arg(StrFromCFType(command)));
  const AudioObjectPropertyAddress address = Address(kCommand);
  // The dictionary travels as its CFDictionaryRef value, pointer-sized data, not as an archive as
  // on the CMIO side.
  const OSStatus status = AudioObjectSetPropertyData(plugIn, &address, 0, nullptr, sizeof command, &command);
  Log(FmtTxt("Send command Audio res=%0%").Arg(status));
  return status;
}

AudioObjectID GetAudioPlugin(CFStringRef bundleId) {
  const AudioObjectPropertyAddress bidp = Address(kBundleToPlugIn);
  UInt32 dataSize = 0;
  OSStatus status = AudioObjectGetPropertyDataSize(kSystemObject, &bidp, 0, nullptr, &dataSize);
  Log(FmtTxt("GetAudioPlugin result %0% dataSize %1%").Arg(status).Arg(dataSize));
  // Only a failed size query that also reports zero bytes ends the search here.
  if (status != kAudioHardwareNoError && dataSize == 0) return 0;

  AudioObjectID plugIn = 0;
  status = Translate(kBundleToPlugIn, bundleId, &plugIn);
  Log(FmtTxt("GetAudioPlugin result %0%  dataSize %1%  plugin %2%")
          .Arg(status)
          .Arg(static_cast<uint32_t>(sizeof plugIn))
          .Arg(plugIn));
  if (status != kAudioHardwareNoError) return 0;

  const AudioObjectPropertyAddress version = Address(kVersion);
  // The version lookup only logs, and plugIn is returned whatever it reports.
  if (plugIn != 0 && AudioObjectHasProperty(plugIn, &version)) {
    UInt32 size = 0;
    status = AudioObjectGetPropertyDataSize(plugIn, &version, 0, nullptr, &size);
    Log(FmtTxt("GetAudioPlugin result %0% dataSize %1%").Arg(status).Arg(size));
    CFStringRef text = nullptr;
    size = sizeof text;
    status = AudioObjectGetPropertyData(plugIn, &version, 0, nullptr, &size, &text);
    std::string versionText;
    // The string is adopted only after a successful, full-size, non-null answer, and converted
    // only when it really is a CFString.
    if (status == kAudioHardwareNoError && size == sizeof text && text) {
      const cf::CRef<CFStringRef> owned(text);
      if (CFGetTypeID(text) == CFStringGetTypeID()) versionText = StrFromCFString(text);
    }
    Log(FmtTxt("GetAudioPlugin result %0% dataSize %1% plugin %2%").Arg(status).Arg(size).Arg(versionText));
  }
  return plugIn;
}

OSStatus AddDevicesListener(IDevicesObserver* observer) {
  const AudioObjectPropertyAddress address = Address(kDevices);
  return AudioObjectAddPropertyListener(kSystemObject, &address, &AudioDevicesListener, observer);
}

OSStatus RemoveDevicesListener(IDevicesObserver* observer) {
  const AudioObjectPropertyAddress address = Address(kDevices);
  return AudioObjectRemovePropertyListener(kSystemObject, &address, &AudioDevicesListener, observer);
}

OSStatus AudioDevicesListener(AudioObjectID objectID, UInt32 numberAddresses,
                              const AudioObjectPropertyAddress* addresses, void* clientData) {
  Log(FmtTxt("AudioDevicesListener %0%  addresses %1%").Arg(objectID).Arg(numberAddresses));
  for (UInt32 i = 0; i < numberAddresses; ++i)
    if (addresses[i].mSelector == kDevices) static_cast<IDevicesObserver*>(clientData)->OnAudioDevicesChanged();
  return kAudioHardwareNoError;
}

bool GetDeviceIds(const std::string& uuid, AudioObjectID& source, AudioObjectID& microphone) {
  OSStatus status = kAudioHardwareNoError;
  // Only ids still 0 are looked up, so a call with both ids known does no lookup and returns true.
  // Example: uuid "abc" looks up "aud_abc_source" for the source and "aud_abc" for the microphone.
  if (source == 0) {
    const std::string uid = "aud_" + uuid + "_source";
    status = LookUp(uid, &source);
    Log(FmtTxt("ConnectToAudioDevice %0%(%1%)").Arg(uid).Arg(source));
  }
  if (status == kAudioHardwareNoError && microphone == 0) {
    const std::string uid = "aud_" + uuid;
    status = LookUp(uid, &microphone);
    Log(FmtTxt("ConnectToAudioDevice %0% id(%1%)").Arg(uid).Arg(microphone));
  }
  // A failed source lookup has already skipped the microphone lookup. Any failure zeroes both ids,
  // including one the caller already had.
  if (status != kAudioHardwareNoError) source = microphone = 0;
  return status == kAudioHardwareNoError;
}

OSStatus ConnectToAudioDevice(AudioObjectID source, SRingBuffer* ring, AudioDeviceIOProcID* procId) {
  // The ring is the client data, so it must outlive the IO procedure until
  // DisconnectFromAudioDevice destroys it.
  OSStatus status = AudioDeviceCreateIOProcID(source, &IOProc, ring, procId);
  Log(FmtTxt("ConnectToAudioDevice AudioDeviceCreateIOProcID res = %0%").Arg(status));
  if (status != kAudioHardwareNoError) {
    *procId = nullptr;
    return status;
  }
  status = AudioDeviceStart(source, *procId);
  if (status != kAudioHardwareNoError) {
    Log(FmtTxt("ConnectToAudioDevice AudioDeviceStart res = %0%").Arg(status));
    AudioDeviceDestroyIOProcID(source, *procId);
    *procId = nullptr;
  }
  return status;
}

void DisconnectFromAudioDevice(AudioObjectID source, AudioDeviceIOProcID* procId) {
  // A null procId means nothing is attached, so a repeated call does nothing.
  if (!*procId) return;
  AudioDeviceStop(source, *procId);
  AudioDeviceDestroyIOProcID(source, *procId);
  *procId = nullptr;
}

OSStatus AddPropertyListener(AudioObjectID microphone, IPropertyObserver* observer) {
  const AudioObjectPropertyAddress address = Address(kAudioDevicePropertyDeviceIsRunningSomewhere);
  return AudioObjectAddPropertyListener(microphone, &address, &AudioPropertyListener, observer);
}

OSStatus RemovePropertyListener(AudioObjectID microphone, IPropertyObserver* observer) {
  const AudioObjectPropertyAddress address = Address(kAudioDevicePropertyDeviceIsRunningSomewhere);
  return AudioObjectRemovePropertyListener(microphone, &address, &AudioPropertyListener, observer);
}

namespace {

// A short answer counts as not running.
UInt32 ReadRunning(AudioObjectID microphone, const AudioObjectPropertyAddress& address, OSStatus* status) {
  UInt32 running = 0;
  UInt32 size = sizeof running;
  *status = AudioObjectGetPropertyData(microphone, &address, 0, nullptr, &size, &running);
  // Only a successful read that fills all 4 bytes counts; otherwise the result is 0, which reads
  // as not running. Any nonzero value means running.
  return *status == kAudioHardwareNoError && size == sizeof running ? running : 0;
}

}  // namespace

bool IsRunningSomewhere(AudioObjectID microphone) {
  OSStatus status;
  // The status is discarded, so a failed read reads as not running.
  return ReadRunning(microphone, Address(kAudioDevicePropertyDeviceIsRunningSomewhere), &status) != 0;
}

OSStatus AudioPropertyListener(AudioObjectID objectID, UInt32 numberAddresses,
                               const AudioObjectPropertyAddress* addresses, void* clientData) {
  Log(FmtTxt("AudioPropertyListener %0%  addresses %1%").Arg(objectID).Arg(numberAddresses));
  for (UInt32 i = 0; i < numberAddresses; ++i) {
    if (addresses[i].mSelector != kAudioDevicePropertyDeviceIsRunningSomewhere) continue;
    OSStatus status;
    // The address that arrived in the notification is reused for the read, so its scope and
    // element are the ones the sender reported.
    const UInt32 running = ReadRunning(objectID, addresses[i], &status);
    Log(FmtTxt("AudioPropertyListener %0% (%1%)").Arg(running).Arg(status));
    static_cast<IPropertyObserver*>(clientData)->OnAudioPropertyChanged(objectID, running != 0);
  }
  return kAudioHardwareNoError;
}

OSStatus IOProc(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                AudioBufferList* outputData, const AudioTimeStamp* outputTime, void* clientData) {
  auto* ring = static_cast<SRingBuffer*>(clientData);
  constexpr UInt32 kBothValid = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
  // A missing ring or buffer list, no buffers, or an output time that lacks either a valid sample
  // time or a valid host time leaves the output untouched and returns 0.
  if (!ring || !outputData || outputData->mNumberBuffers < 1 || !outputTime ||
      (outputTime->mFlags & kBothValid) != kBothValid)
    return 0;
  // The timebase is queried once, on the first IO cycle, and reused after that.
  static const mach_timebase_info_data_t timebase = [] {
    mach_timebase_info_data_t t{1, 1};
    mach_timebase_info(&t);
    return t;
  }();
  // Dividing before multiplying keeps the product small but drops the remainder. With a 125/3
  // timebase, 300 ticks become 125 * 100 = 12500 ns.
  const uint64_t hostNs = timebase.numer * (outputTime->mHostTime / timebase.denom);
  // Signed: a cycle may stand before the ring's start.
  const auto sinceStart = static_cast<int64_t>(hostNs - ring->startTime);
  // 48 kHz is 3 frames per 62500 ns, and adding 0.5 rounds positive values to the nearest frame.
  // Example: 1000000 ns since start gives (3000000 - 1) / 62500 + 0.5 = 48.49998, so the position
  // is 48. Negative values truncate toward zero.
  const double frames = (static_cast<double>(sinceStart) * 3.0 - 1.0) / 62500.0 + 0.5;
  const auto position = static_cast<int64_t>(frames);
  AudioBuffer& buffer = outputData->mBuffers[0];
  // The frame count is the buffer's bytes over 8 (two 4-byte floats), so 4096 bytes ask for 512
  // frames starting at position. Only the first buffer is filled.
  ring->Read(position, buffer.mDataByteSize / SRingBuffer::kBytesPerFrame, buffer.mData, buffer.mDataByteSize);
  return 0;
}

}  // namespace CoreAudioHelper
