#pragma once
// The CoreMediaIO client calls the application and camera users make. They are
// served by the camera-extension runtime over its socket (platform/cmioext), or,
// with ZUNO_CAMERA_SIDE=dal, by the DAL plug-ins loaded into this process
// (platform/cmiohost). Object 1 is the system object. A runtime that has gone
// answers with an error status, never a wait.
#include <cstddef>
#include <cstdint>

#include "platform/cmioext/CMIOTypes.h"
#include "platform/media/CoreMediaExtras.h"

using CMIOObjectPropertyScope = UInt32;
using CMIOObjectPropertyElement = UInt32;
using CMIODeviceID = CMIOObjectID;
using CMIOStreamID = CMIOObjectID;

struct CMIOObjectPropertyAddress {
  CMIOObjectPropertySelector mSelector;
  CMIOObjectPropertyScope mScope;
  CMIOObjectPropertyElement mElement;
};

struct AudioValueTranslation {
  void* mInputData;
  UInt32 mInputDataSize;
  void* mOutputData;
  UInt32 mOutputDataSize;
};

constexpr CMIOObjectID kCMIOObjectUnknown = 0;
constexpr CMIOObjectID kCMIOObjectSystemObject = 1;
constexpr CMIOObjectPropertyScope kCMIOObjectPropertyScopeWildcard = FourCC("****");
constexpr CMIOObjectPropertyScope kCMIOObjectPropertyScopeGlobal = FourCC("glob");
constexpr CMIOObjectPropertyElement kCMIOObjectPropertyElementWildcard = 0xFFFFFFFF;
constexpr CMIOObjectPropertyElement kCMIOObjectPropertyElementMain = 0;

constexpr CMIOObjectPropertySelector kCMIOHardwarePropertyPlugInForBundleID = FourCC("pibi");
constexpr CMIOObjectPropertySelector kCMIOHardwarePropertyDevices = FourCC("dev#");
constexpr CMIOObjectPropertySelector kCMIOHardwarePropertyDeviceForUID = FourCC("duid");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyPlugIn = FourCC("plug");
constexpr CMIOObjectPropertySelector kCMIOObjectPropertyName = FourCC("lnam");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyStreams = FourCC("stm#");
constexpr CMIOObjectPropertySelector kCMIOObjectPropertyOwnedObjects = FourCC("ownd");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyDeviceUID = FourCC("uid ");
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyFormatDescription = FourCC("pft ");
constexpr CMIOObjectPropertySelector kCMIOObjectPropertySelectorWildcard = FourCC("****");
constexpr CMIOObjectPropertyScope kCMIODevicePropertyScopeInput = FourCC("inpt");
constexpr CMIOObjectPropertyScope kCMIODevicePropertyScopeOutput = FourCC("outp");


using CMIOObjectPropertyListenerProc = OSStatus (*)(CMIOObjectID objectID, UInt32 numberAddresses,
                                                    const CMIOObjectPropertyAddress addresses[], void* clientData);

Boolean CMIOObjectHasProperty(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address);
OSStatus CMIOObjectGetPropertyDataSize(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                       UInt32 qualifierDataSize, const void* qualifierData, UInt32* dataSize);
// Strings come back as CFStringRefs the caller releases.
OSStatus CMIOObjectGetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                   UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                   UInt32* dataUsed, void* data);
OSStatus CMIOObjectSetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                   UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                   const void* data);
// Listeners are heard on a thread of the client library, where they may make
// these calls; a removal returns once no call of the listener runs (unless made
// from one).
OSStatus CMIOObjectAddPropertyListener(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                       CMIOObjectPropertyListenerProc listener, void* clientData);
OSStatus CMIOObjectRemovePropertyListener(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                          CMIOObjectPropertyListenerProc listener, void* clientData);

// ---- Simple queues of sample buffers
struct opaqueCMSimpleQueue;
using CMSimpleQueueRef = opaqueCMSimpleQueue*;
constexpr OSStatus kCMSimpleQueueError_AllocationFailed = -12770;
constexpr OSStatus kCMSimpleQueueError_RequiredParameterMissing = -12771;
constexpr OSStatus kCMSimpleQueueError_ParameterOutOfRange = -12772;
constexpr OSStatus kCMSimpleQueueError_QueueIsFull = -12773;

OSStatus CMSimpleQueueCreate(CFAllocatorRef allocator, int32_t capacity, CMSimpleQueueRef* queueOut);
// Takes over the element's reference when it succeeds.
OSStatus CMSimpleQueueEnqueue(CMSimpleQueueRef queue, const void* element);
// The oldest element with its reference for the caller, or null.
const void* CMSimpleQueueDequeue(CMSimpleQueueRef queue);
int32_t CMSimpleQueueGetCount(CMSimpleQueueRef queue);
int32_t CMSimpleQueueGetCapacity(CMSimpleQueueRef queue);
OSStatus CMSimpleQueueReset(CMSimpleQueueRef queue);

// ---- Streams
using CMIODeviceStreamQueueAlteredProc = void (*)(CMIOStreamID streamID, void* token, void* refCon);
// A sink stream's queue sends what is enqueued to the runtime; a source stream's
// queue fills with the frames the runtime sends while the stream runs.
OSStatus CMIOStreamCopyBufferQueue(CMIOStreamID streamID, CMIODeviceStreamQueueAlteredProc queueAlteredProc,
                                   void* queueAlteredRefCon, CMSimpleQueueRef* queue);
OSStatus CMIODeviceStartStream(CMIODeviceID deviceID, CMIOStreamID streamID);
OSStatus CMIODeviceStopStream(CMIODeviceID deviceID, CMIOStreamID streamID);

constexpr UInt32 kCMIOSampleBufferNoDiscontinuities = 0;
constexpr UInt32 kCMIOSampleBufferDiscontinuityFlag_UnknownDiscontinuity = 1;
OSStatus CMIOSampleBufferCreateForImageBuffer(CFAllocatorRef allocator, CVImageBufferRef imageBuffer,
                                              CMFormatDescriptionRef formatDescription,
                                              const CMSampleTimingInfo* sampleTiming, UInt64 sequenceNumber,
                                              UInt32 discontinuityFlags, CMSampleBufferRef* sBufOut);
