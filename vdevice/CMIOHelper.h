#pragma once
// The CoreMediaIO calls that reach the virtual cameras: the camera plug-in object
// and its command channel, the device and streams of a uuid, its active format
// and drop count, and the sink queue the application feeds pictures into.
#include <cstdint>
#include <string>

#include "platform/cf/CoreFoundation.h"
#include "platform/cmio/CoreMediaIO.h"

namespace CMIOHelper {

class IDevicesObserver {
 public:
  virtual void OnCMIODevicesChanged() = 0;

 protected:
  ~IDevicesObserver() = default;
};

class IPropertyObserver {
 public:
  virtual void OnCMIOPropertyChanged(CMIOObjectID device, UInt32 activeFormat) = 0;

 protected:
  ~IPropertyObserver() = default;
};

// Time-stamping state of one sink queue.
struct SSinkTiming {
  CMTime expected = kCMTimeInvalid;  // presentation time of the next picture
  uint64_t sequenceNumber = 0;
};

// The keyed archive of a command dictionary.
cf::CRef<CFDataRef> ArchiveDictionary(CFDictionaryRef dictionary);
OSStatus SendCommand(CMIOObjectID plugIn, CFDictionaryRef command);
// 0 when not found.
CMIOObjectID GetExtensionProvider(CFStringRef bundleId);

OSStatus AddDevicesListener(IDevicesObserver* observer);
OSStatus RemoveDevicesListener(IDevicesObserver* observer);
OSStatus DevicesListener(CMIOObjectID objectID, UInt32 numberAddresses, const CMIOObjectPropertyAddress addresses[],
                         void* clientData);

// The device of the uuid; the stream ids are set only when the device belongs to
// the plug-in and has a sink stream.
CMIOObjectID GetDeviceIds(CMIOObjectID plugIn, const std::string& uuid, CMIOObjectID& sinkStream,
                          CMIOObjectID& sourceStream);

OSStatus AddActiveFormatListener(CMIOObjectID device, IPropertyObserver* observer, UInt32* activeFormat);
OSStatus RemoveActiveFormatListener(CMIOObjectID device, IPropertyObserver* observer);
OSStatus ActiveFormatListener(CMIOObjectID objectID, UInt32 numberAddresses,
                              const CMIOObjectPropertyAddress addresses[], void* clientData);

// On failure the queue stays null.
OSStatus StartSinkStream(CMIOObjectID device, CMIOObjectID sinkStream, CMSimpleQueueRef* queue);
void StopSinkStream(CMIOObjectID device, CMIOObjectID sinkStream, CMSimpleQueueRef* queue);
void EnqueueFrame(CVImageBufferRef picture, uint64_t hostTimeNs, SSinkTiming* timing, CMSimpleQueueRef queue,
                  bool forceReset);

UInt32 GetDropCount(CMIOObjectID device);
OSStatus ResetDropCount(CMIOObjectID device);

}  // namespace CMIOHelper
