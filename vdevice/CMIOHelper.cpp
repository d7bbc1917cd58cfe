/*
 * Wraps the CoreMediaIO property calls that find the camera plug-in by bundle id, send it archived
 * command dictionaries, map a uuid to a device and its two streams, watch the device list and a
 * device's 'mcaf' value, and push pictures into the sink stream's queue. Listener registration
 * goes through one shared gate keyed by observer, object and selector. Each Add opens the key
 * before registering, each Remove closes it after unregistering, and callbacks do their work
 * through Run under that same key. A sink queue comes from StartSinkStream, is fed by EnqueueFrame
 * together with one SSinkTiming, and is released by StopSinkStream.
 */
#include "vdevice/CMIOHelper.h"

#include <syslog.h>

#include <vector>

#include "Utils/SomeUtils.h"
#include "platform/cf/BinaryCoding.h"
#include "vdevice/BridgeLog.h"
#include "vdevice/ListenerGate.h"

namespace CMIOHelper {

namespace {

using vdevice::Log;

// Four-character selectors of the custom properties the plug-in answers; the system selectors used
// below come from the CoreMediaIO headers.
constexpr CMIOObjectPropertySelector kCommand = FourCC("cmdc");
constexpr CMIOObjectPropertySelector kVersion = FourCC("epvb");
constexpr CMIOObjectPropertySelector kActiveFormat = FourCC("mcaf");
constexpr CMIOObjectPropertySelector kDropCount = FourCC("drps");

// Every lookup here uses wildcard scope and element, so one address per selector serves any
// object.
CMIOObjectPropertyAddress Address(CMIOObjectPropertySelector selector) {
  return {selector, kCMIOObjectPropertyScopeWildcard, kCMIOObjectPropertyElementWildcard};
}

// The back end may still be calling a listener it was told to remove.
vdevice::CListenerGate& Gate() {
  // The function-local static is initialized once, on the first call from any thread, and the gate
  // it points to is never destroyed.
  static vdevice::CListenerGate* gate = new vdevice::CListenerGate();  // the listener thread outlives statics
  return *gate;
}

cf::CRef<CFStringRef> MakeString(const std::string& text) {
  // The CRef takes the reference returned by the create call; text that is not valid UTF-8 makes
  // CFStringCreateWithBytes return null.
  return cf::CRef<CFStringRef>(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                       static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8,
                                                       false));
}

// A 32-bit property value; fails on a short answer.
OSStatus ReadUInt32(CMIOObjectID object, CMIOObjectPropertySelector selector, UInt32* value) {
  const CMIOObjectPropertyAddress address = Address(selector);
  UInt32 used = 0;
  UInt32 read = 0;
  const OSStatus status = CMIOObjectGetPropertyData(object, &address, 0, nullptr, sizeof read, &used, &read);
  if (status != kCMIOHardwareNoError) return status;
  // The buffer offered is 4 bytes. Any other used count, such as 2, becomes
  // kCMIOHardwareBadPropertySizeError here, and *value stays untouched.
  if (used != sizeof read) return kCMIOHardwareBadPropertySizeError;
  *value = read;
  return kCMIOHardwareNoError;
}

// A CFString property (released here); empty when it cannot be read.
std::string ReadString(CMIOObjectID object, CMIOObjectPropertySelector selector, OSStatus* status, UInt32* used) {
  const CMIOObjectPropertyAddress address = Address(selector);
  CFStringRef text = nullptr;
  *used = 0;
  *status = CMIOObjectGetPropertyData(object, &address, 0, nullptr, sizeof text, used, &text);
  // Not every back end reports the size of a string it hands out: the reference tells.
  if (*status != kCMIOHardwareNoError) return {};
  // Ownership is taken before the type check, so a reference of the wrong type is still released
  // on return.
  cf::CRef<CFStringRef> owned(text);
  if (!text || CFGetTypeID(text) != CFStringGetTypeID()) return {};
  return StrFromCFString(text);
}

// The work of one 'mcaf' announcement.
void ActiveFormatChanged(CMIOObjectID objectID, IPropertyObserver* observer) {
  // The read and the observer call run inside the gate under {observer, objectID, 'mcaf'}, the key
  // AddActiveFormatListener opened for this device.
  Gate().Run({observer, objectID, kActiveFormat}, [&] {
    const CMIOObjectPropertyAddress address = Address(kActiveFormat);
    UInt32 systemSize = 0;
    // The system object's size for this selector is only logged next to 4, the size ReadUInt32
    // expects; its status is ignored.
    CMIOObjectGetPropertyDataSize(kCMIOObjectSystemObject, &address, 0, nullptr, &systemSize);
    Log(FmtTxt("%0% but res size %1%").Arg(systemSize).Arg(static_cast<uint32_t>(sizeof(UInt32))));
    UInt32 value = 0;
    // The new value is read back from the announcing device itself. A failed or short read is
    // logged, and the observer is not called.
    const OSStatus status = ReadUInt32(objectID, kActiveFormat, &value);
    if (status != kCMIOHardwareNoError) {
      Log(FmtTxt("Failed to get active resolution for device %0%").Arg(status));
      return;
    }
    observer->OnCMIOPropertyChanged(objectID, value);
  });
}

// Queue-altered callback handed to CMIOStreamCopyBufferQueue; it does nothing.
void QueueAlteredProc(CMIOStreamID, void*, void*) {}

}  // namespace

cf::CRef<CFDataRef> ArchiveDictionary(CFDictionaryRef dictionary) {
  return cf::CRef<CFDataRef>(NSKeyedArchiverArchivedDataWithRootObject(dictionary));
}

OSStatus SendCommand(CMIOObjectID plugIn, CFDictionaryRef command) {
  // The property carries the archive's raw bytes, so the archive length becomes the data size. A
  // null archive gives length 0; the property is then never set, and kCMIOHardwareUnspecifiedError
  // is returned.
  const cf::CRef<CFDataRef> data = ArchiveDictionary(command);
  const auto length = static_cast<UInt32>(data ? CFDataGetLength(data.get()) : 0);
  Log(FmtTxt("Send Command length = %0%").Arg(length));
  const CMIOObjectPropertyAddress address = Address(kCommand);
  const OSStatus status = data ? CMIOObjectSetPropertyData(plugIn, &address, 0, nullptr, length, CFDataGetBytePtr(data.get()))
                               : kCMIOHardwareUnspecifiedError;
  Log(FmtTxt("Send Command CMIO result %0% data.length = %1%").Arg(status).Arg(length));
  return status;
}

CMIOObjectID GetExtensionProvider(CFStringRef bundleId) {
  // The plug-in-for-bundle-id property is a translation: the bundle id goes in, and the plug-in
  // object id comes out.
  const CMIOObjectPropertyAddress pibi = Address(kCMIOHardwarePropertyPlugInForBundleID);
  UInt32 dataSize = 0;
  OSStatus status = CMIOObjectGetPropertyDataSize(kCMIOObjectSystemObject, &pibi, 0, nullptr, &dataSize);
  Log(FmtTxt("GetExtensionProvider result %0% dataSize %1%").Arg(status).Arg(dataSize));
  // The search ends here only when the size query fails and also reports zero bytes. A failure
  // with a nonzero size, or a success of any size, goes on to the translation.
  if (status != kCMIOHardwareNoError && dataSize == 0) return kCMIOObjectUnknown;

  CMIOObjectID plugIn = kCMIOObjectUnknown;
  // The input is the CFStringRef value itself, passed by address, not its characters. The output
  // lands directly in plugIn, which stays kCMIOObjectUnknown if nothing is written.
  AudioValueTranslation translation{&bundleId, sizeof bundleId, &plugIn, sizeof plugIn};
  Log(FmtTxt("AudioValueTranslation size(%0%) bundle_id(%1%)")
          .Arg(static_cast<uint32_t>(sizeof translation))
          .Arg(translation.mInputDataSize));
  UInt32 used = 0;
  status = CMIOObjectGetPropertyData(kCMIOObjectSystemObject, &pibi, 0, nullptr, sizeof translation, &used,
                                     &translation);
  Log(FmtTxt("GetExtensionProvider result %0% dataSize %1% dataSizeUsed %2% plugin %3%")
          .Arg(status)
          .Arg(static_cast<uint32_t>(sizeof translation))
          .Arg(used)
          .Arg(plugIn));
  if (status != kCMIOHardwareNoError) return kCMIOObjectUnknown;

  const CMIOObjectPropertyAddress version = Address(kVersion);
  // The version and owned-object queries below only log. Whatever they report, plugIn is returned
  // unchanged, including kCMIOObjectUnknown when the translation found nothing.
  if (plugIn != kCMIOObjectUnknown && CMIOObjectHasProperty(plugIn, &version)) {
    UInt32 size = 0;
    status = CMIOObjectGetPropertyDataSize(plugIn, &version, 0, nullptr, &size);
    Log(FmtTxt("GetExtensionProvider result %0% dataSize %1%").Arg(status).Arg(size));
    UInt32 versionUsed = 0;
    const std::string text = ReadString(plugIn, kVersion, &status, &versionUsed);
    Log(FmtTxt("GetExtensionProvider result %0% dataSize %1% dataSizeUsed %2% plugin %3%")
            .Arg(status)
            .Arg(static_cast<uint32_t>(sizeof(CFStringRef)))
            .Arg(versionUsed)
            .Arg(text));
    const CMIOObjectPropertyAddress owned = Address(kCMIOObjectPropertyOwnedObjects);
    size = 0;
    status = CMIOObjectGetPropertyDataSize(plugIn, &owned, 0, nullptr, &size);
    Log(FmtTxt("GetExtensionProvider owned obj result %0% dataSize %1%").Arg(status).Arg(size));
  }
  return plugIn;
}

OSStatus AddDevicesListener(IDevicesObserver* observer) {
  const CMIOObjectPropertyAddress address = Address(kCMIOHardwarePropertyDevices);
  // Opening comes before registration, so the key exists by the time the first notification can
  // arrive. A failed registration closes the key again, leaving nothing open.
  Gate().Open({observer, kCMIOObjectSystemObject, address.mSelector});
  const OSStatus status = CMIOObjectAddPropertyListener(kCMIOObjectSystemObject, &address, &DevicesListener, observer);
  if (status != kCMIOHardwareNoError) {
    Log(FmtTxt("Error adding device listener"));
    Gate().Close({observer, kCMIOObjectSystemObject, address.mSelector});
  }
  return status;
}

OSStatus RemoveDevicesListener(IDevicesObserver* observer) {
  const CMIOObjectPropertyAddress address = Address(kCMIOHardwarePropertyDevices);
  const OSStatus status =
      CMIOObjectRemovePropertyListener(kCMIOObjectSystemObject, &address, &DevicesListener, observer);
  // Close follows removal whatever the status, so the key is gone even when the back end refused
  // to remove the listener.
  Gate().Close({observer, kCMIOObjectSystemObject, address.mSelector});
  return status;
}

OSStatus DevicesListener(CMIOObjectID objectID, UInt32 numberAddresses, const CMIOObjectPropertyAddress addresses[],
                         void* clientData) {
  Log(FmtTxt("%0%  addresses %1%").Arg(objectID).Arg(numberAddresses));
  auto* observer = static_cast<IDevicesObserver*>(clientData);
  // Each matching address in one notification triggers a separate observer call; other selectors
  // in the batch are skipped.
  for (UInt32 i = 0; i < numberAddresses; ++i) {
    if (addresses[i].mSelector != kCMIOHardwarePropertyDevices) continue;
    Gate().Run({observer, objectID, kCMIOHardwarePropertyDevices}, [&] { observer->OnCMIODevicesChanged(); });
  }
  return kCMIOHardwareNoError;
}

CMIOObjectID GetDeviceIds(CMIOObjectID plugIn, const std::string& uuid, CMIOObjectID& sinkStream,
                          CMIOObjectID& sourceStream) {
  // uid keeps the CFString alive until return, past the translation call that reads it.
  const cf::CRef<CFStringRef> uid = MakeString(uuid);
  CFStringRef uidRef = uid.get();
  CMIOObjectID device = kCMIOObjectUnknown;
  // Device-for-UID translation: the address of the CFStringRef goes in, and the device id comes
  // out in device.
  AudioValueTranslation translation{&uidRef, sizeof uidRef, &device, sizeof device};
  const CMIOObjectPropertyAddress duid = Address(kCMIOHardwarePropertyDeviceForUID);
  UInt32 used = 0;
  OSStatus status =
      CMIOObjectGetPropertyData(kCMIOObjectSystemObject, &duid, 0, nullptr, sizeof translation, &used, &translation);
  Log(FmtTxt("ConnectToCamera result %0%  used %1% device=%2%").Arg(status).Arg(used).Arg(device));
  if (status != kCMIOHardwareNoError || device == kCMIOObjectUnknown) return kCMIOObjectUnknown;

  CMIOObjectID owner = kCMIOObjectUnknown;
  ReadUInt32(device, kCMIODevicePropertyPlugIn, &owner);  // unread, it matches no plug-in
  UInt32 nameUsed = 0;
  const std::string name = ReadString(device, kCMIOObjectPropertyName, &status, &nameUsed);
  syslog(LOG_NOTICE, "%s", name.c_str());
  Log(FmtTxt("device %0%").Arg(name));
  // A device owned by another plug-in is still returned, but sinkStream and sourceStream are left
  // as the caller passed them.
  if (owner != plugIn) {
    Log(FmtTxt("Plugin ids don't match %0% != %1%").Arg(plugIn).Arg(owner));
    return device;
  }

  syslog(LOG_NOTICE, "[Zuno][undef] %s %d: \xF0\x9F\x9F\xA2 Get streams", __PRETTY_FUNCTION__, __LINE__);
  const CMIOObjectPropertyAddress streams = Address(kCMIODevicePropertyStreams);
  UInt32 size = 0;
  status = CMIOObjectGetPropertyDataSize(device, &streams, 0, nullptr, &size);
  std::vector<CMIOObjectID> list;
  // Fewer than two ids' worth of bytes skips the read entirely. Example: a reported size of 12
  // gives three slots. If the read then reports used 8, the list shrinks to two; a used count of
  // 6, not a multiple of 4, empties it.
  if (status == kCMIOHardwareNoError && size >= 2 * sizeof(CMIOObjectID)) {
    // The list is read with the size just reported; only a whole answer of two or more counts.
    list.resize(size / sizeof(CMIOObjectID));
    used = 0;
    status = CMIOObjectGetPropertyData(device, &streams, 0, nullptr, size, &used, list.data());
    if (status != kCMIOHardwareNoError || used % sizeof(CMIOObjectID) != 0) used = 0;
    list.resize(std::min<size_t>(list.size(), used / sizeof(CMIOObjectID)));
  }
  // Fewer than two streams returns kCMIOObjectUnknown even though the device was found, so callers
  // see the same value as a failed lookup.
  if (list.size() < 2) {
    Log(FmtTxt("There is no sink stream in your device total streams - %0%").Arg(static_cast<uint32_t>(list.size())));
    return kCMIOObjectUnknown;
  }
  // The first stream is taken as the source and the second as the sink; any further streams are
  // ignored.
  sourceStream = list[0];
  sinkStream = list[1];
  Log(FmtTxt("found device %0% source %1% sink %2%").Arg(name).Arg(sourceStream).Arg(sinkStream));
  return device;
}

OSStatus AddActiveFormatListener(CMIOObjectID device, IPropertyObserver* observer, UInt32* activeFormat) {
  const CMIOObjectPropertyAddress address = Address(kActiveFormat);
  // Same open-before-add order as AddDevicesListener, here keyed by the device.
  Gate().Open({observer, device, kActiveFormat});
  OSStatus status = CMIOObjectAddPropertyListener(device, &address, &ActiveFormatListener, observer);
  if (status != kCMIOHardwareNoError) {
    Log(FmtTxt("Error adding listener"));
    Gate().Close({observer, device, kActiveFormat});
    return status;
  }
  // A failure from here on returns its status but leaves the listener registered and the key open;
  // RemoveActiveFormatListener undoes both.
  UInt32 size = 0;
  status = CMIOObjectGetPropertyDataSize(device, &address, 0, nullptr, &size);
  if (status != kCMIOHardwareNoError) {
    Log(FmtTxt("Error getting active_format data size"));
    return status;
  }
  // The current value goes back through activeFormat, so the caller starts from it. Later changes
  // arrive through ActiveFormatListener.
  status = ReadUInt32(device, kActiveFormat, activeFormat);
  if (status != kCMIOHardwareNoError) Log(FmtTxt("Error getting active_format data"));
  return status;
}

OSStatus RemoveActiveFormatListener(CMIOObjectID device, IPropertyObserver* observer) {
  const CMIOObjectPropertyAddress address = Address(kActiveFormat);
  const OSStatus status = CMIOObjectRemovePropertyListener(device, &address, &ActiveFormatListener, observer);
  Gate().Close({observer, device, kActiveFormat});
  return status;
}

OSStatus ActiveFormatListener(CMIOObjectID objectID, UInt32 numberAddresses,
                              const CMIOObjectPropertyAddress addresses[], void* clientData) {
  Log(FmtTxt("%0%  addresses %1%").Arg(objectID).Arg(numberAddresses));
  auto* observer = static_cast<IPropertyObserver*>(clientData);
  for (UInt32 i = 0; i < numberAddresses; ++i) {
    // Only 'mcaf' addresses are acted on, and each one in the batch reads and reports the value
    // again.
    if (addresses[i].mSelector != kActiveFormat) continue;
    ActiveFormatChanged(objectID, observer);
  }
  return kCMIOHardwareNoError;
}


OSStatus StartSinkStream(CMIOObjectID device, CMIOObjectID sinkStream, CMSimpleQueueRef* queue) {
  // The stream is started only once the queue exists. A failed start releases the queue, so *queue
  // is null after any failure.
  OSStatus status = CMIOStreamCopyBufferQueue(sinkStream, &QueueAlteredProc, nullptr, queue);
  if (status == kCMIOHardwareNoError) status = CMIODeviceStartStream(device, sinkStream);
  if (status != kCMIOHardwareNoError) {
    if (*queue) CFRelease(*queue);
    *queue = nullptr;
    Log(FmtTxt("Error starting sink stream"));
  }
  return status;
}

void StopSinkStream(CMIOObjectID device, CMIOObjectID sinkStream, CMSimpleQueueRef* queue) {
  // The stop status is ignored. The queue is released and nulled in every case, so a later call
  // finds a null queue.
  CMIODeviceStopStream(device, sinkStream);
  if (*queue) CFRelease(*queue);
  *queue = nullptr;
}

void EnqueueFrame(CVImageBufferRef picture, uint64_t hostTimeNs, SSinkTiming* timing, CMSimpleQueueRef queue,
                  bool forceReset) {
  if (!queue) return;
  const int32_t capacity = CMSimpleQueueGetCapacity(queue);
  // The queue is emptied before the new sample when it is full (for example 8 of 8) or when
  // forceReset is set, which drops the stale samples. A zero capacity skips the ratio and its
  // division by zero.
  if ((capacity != 0 &&
       static_cast<float>(CMSimpleQueueGetCount(queue)) / static_cast<float>(capacity) >= 1.0f) ||
      forceReset)
    CMSimpleQueueReset(queue);

  // The duration is 1000/29970 s, about 33.37 ms per picture at 29.97 per second. The presentation
  // time is the host time in nanoseconds, and no decode time is set.
  const CMSampleTimingInfo sampleTiming{CMTimeMake(1000, 29970),
                                        CMTimeMake(static_cast<int64_t>(hostTimeNs), 1000000000), kCMTimeInvalid};
  // expected is only tested for validity. It starts as kCMTimeInvalid, so the first picture after
  // a fresh SSinkTiming carries the unknown-discontinuity flag. Every later picture is marked
  // continuous, since expected is set valid at the end.
  const bool resync = !(timing->expected.flags & kCMTimeFlags_Valid);
  if (resync) Log(FmtTxt("----- resync"));

  CMFormatDescriptionRef format = nullptr;
  if (CMVideoFormatDescriptionCreateForImageBuffer(nullptr, picture, &format) == 0) {
    CMSampleBufferRef sample = nullptr;
    const OSStatus status = CMIOSampleBufferCreateForImageBuffer(
        nullptr, picture, format, &sampleTiming, timing->sequenceNumber,
        resync ? kCMIOSampleBufferDiscontinuityFlag_UnknownDiscontinuity : kCMIOSampleBufferNoDiscontinuities, &sample);
    // The local format reference is released whether or not the sample was created.
    CFRelease(format);
    // The queue takes the sample's reference only when it takes the sample.
    if (status == 0 && CMSimpleQueueEnqueue(queue, sample) != 0) CFRelease(sample);
  }
  // The sequence number and expected time advance even when no sample was made, so a failed
  // picture still leaves a gap in the numbering.
  ++timing->sequenceNumber;
  // 1000000000 * 1000 / 29970 is 33366700 in integer arithmetic, so a picture at host 500000000 ns
  // sets expected to 533366700 ns.
  timing->expected = CMTimeMake(static_cast<int64_t>(hostTimeNs) + 1000000000LL * 1000 / 29970, 1000000000);
}

UInt32 GetDropCount(CMIOObjectID device) {
  const CMIOObjectPropertyAddress address = Address(kDropCount);
  UInt32 size = 0;
  // A failed size query is only logged; the value is read regardless.
  OSStatus status = CMIOObjectGetPropertyDataSize(device, &address, 0, nullptr, &size);
  if (status != kCMIOHardwareNoError) Log(FmtTxt("Failed to get drop_count data size for device %0%").Arg(status));
  UInt32 count = 0;
  status = ReadUInt32(device, kDropCount, &count);
  if (status != kCMIOHardwareNoError) {
    Log(FmtTxt("Failed to get drop_count for device %0%").Arg(status));
    // A failed read returns 0, the same value as a device that really dropped nothing.
    return 0;
  }
  return count;
}

OSStatus ResetDropCount(CMIOObjectID device) {
  const CMIOObjectPropertyAddress address = Address(kDropCount);
  const UInt32 zero = 0;
  // Sets 'drps' to a 4-byte zero; a failure is only logged and then returned.
  const OSStatus status = CMIOObjectSetPropertyData(device, &address, 0, nullptr, sizeof zero, &zero);
  if (status != kCMIOHardwareNoError) Log(FmtTxt("Failed to reset drop_count for device %0%").Arg(status));
  return status;
}

}  // namespace CMIOHelper
