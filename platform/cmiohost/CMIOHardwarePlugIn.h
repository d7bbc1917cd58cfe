/*
 * Declares the COM-style function table a DAL plug-in exposes, along with the IDs, class codes and
 * property selectors used with it. The host holds a plug-in as a pointer to a pointer to this
 * table and calls each slot with that same pointer as `self`. Going the other way, the C functions
 * at the end let a plug-in get object IDs, publish and retire objects, announce property changes,
 * and create stream clocks. Every slot takes an object ID first handed out by CMIOObjectCreate or
 * by the host's InitializeWithObjectID call.
 */
#pragma once
// The DAL plug-in interface: the function table a plug-in hands its host, and
// the host calls a plug-in makes to create, publish and announce its objects.
#include "platform/cf/CFPlugInCOM.h"
#include "platform/cmio/CoreMediaIO.h"
#include "platform/cmiohost/Export.h"

using CMIOClassID = UInt32;

struct CMIOHardwarePlugInInterface;
using CMIOHardwarePlugInRef = CMIOHardwarePlugInInterface**;
// Only pointers to these two command types are used here, so they stay incomplete.
struct CMIODeviceAVCCommand;
struct CMIODeviceRS422Command;

// The field order is the table layout a plug-in fills in, so slots cannot be reordered or inserted
// without breaking built plug-ins.
struct CMIOHardwarePlugInInterface {
  // Comes before the three IUnknown slots, as in CFPlugIn's COM layout.
  void* _reserved;
  // QueryInterface, AddRef and Release take `self` as void*, since they serve any interface; the
  // other slots take the plug-in reference.
  HRESULT (*QueryInterface)(void* self, REFIID uuid, LPVOID* interface);
  ULONG (*AddRef)(void* self);
  ULONG (*Release)(void* self);
  OSStatus (*Initialize)(CMIOHardwarePlugInRef self);
  // The host calls this one with the object ID it gave the plug-in; on failure the plug-in is not
  // kept.
  OSStatus (*InitializeWithObjectID)(CMIOHardwarePlugInRef self, CMIOObjectID objectID);
  OSStatus (*Teardown)(CMIOHardwarePlugInRef self);
  // Called to show or describe an object; it returns nothing.
  void (*ObjectShow)(CMIOHardwarePlugInRef self, CMIOObjectID objectID);
  Boolean (*ObjectHasProperty)(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                               const CMIOObjectPropertyAddress* address);
  OSStatus (*ObjectIsPropertySettable)(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                       const CMIOObjectPropertyAddress* address, Boolean* isSettable);
  // Reports the byte size the next ObjectGetPropertyData needs for the same address and qualifier.
  OSStatus (*ObjectGetPropertyDataSize)(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                        const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                        const void* qualifierData, UInt32* dataSize);
  // `dataSize` is the caller's buffer capacity; the plug-in writes the bytes it filled to
  // `dataUsed`.
  OSStatus (*ObjectGetPropertyData)(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                    const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                    const void* qualifierData, UInt32 dataSize, UInt32* dataUsed, void* data);
  // The qualifier narrows the property and `data` holds dataSize bytes of the new value.
  OSStatus (*ObjectSetPropertyData)(CMIOHardwarePlugInRef self, CMIOObjectID objectID,
                                    const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                    const void* qualifierData, UInt32 dataSize, const void* data);
  // Device controls are routed by device ID; the start and stop calls also name the stream.
  OSStatus (*DeviceSuspend)(CMIOHardwarePlugInRef self, CMIODeviceID device);
  OSStatus (*DeviceResume)(CMIOHardwarePlugInRef self, CMIODeviceID device);
  OSStatus (*DeviceStartStream)(CMIOHardwarePlugInRef self, CMIODeviceID device, CMIOStreamID stream);
  OSStatus (*DeviceStopStream)(CMIOHardwarePlugInRef self, CMIODeviceID device, CMIOStreamID stream);
  OSStatus (*DeviceProcessAVCCommand)(CMIOHardwarePlugInRef self, CMIODeviceID device,
                                      CMIODeviceAVCCommand* command);
  OSStatus (*DeviceProcessRS422Command)(CMIOHardwarePlugInRef self, CMIODeviceID device,
                                        CMIODeviceRS422Command* command);
  // Returns the stream's buffer queue in `queue`; queueAlteredProc and its refcon are the
  // plug-in's way to report changes to that queue.
  OSStatus (*StreamCopyBufferQueue)(CMIOHardwarePlugInRef self, CMIOStreamID stream,
                                    CMIODeviceStreamQueueAlteredProc queueAlteredProc, void* queueAlteredRefCon,
                                    CMSimpleQueueRef* queue);
  // Tape-deck transport controls, taking a stream ID.
  OSStatus (*StreamDeckPlay)(CMIOHardwarePlugInRef self, CMIOStreamID stream);
  OSStatus (*StreamDeckStop)(CMIOHardwarePlugInRef self, CMIOStreamID stream);
  OSStatus (*StreamDeckJog)(CMIOHardwarePlugInRef self, CMIOStreamID stream, SInt32 speed);
  OSStatus (*StreamDeckCueTo)(CMIOHardwarePlugInRef self, CMIOStreamID stream, Float64 frameNumber,
                              Boolean playOnCue);
};

// The factory a plug-in bundle names in its Info.plist for this type.
using CMIOHardwarePlugInFactory = void* (*)(CFAllocatorRef allocator, CFUUIDRef requestedTypeUUID);

// The DAL plug-in type and interface of this platform (our own UUIDs).
#define kCMIOHardwarePlugInTypeID                                                                                   \
  CFUUIDGetConstantUUIDWithBytes(nullptr, 0x5E, 0x1B, 0x7C, 0x2A, 0x93, 0x04, 0x4D, 0x6F, 0xA1, 0x58, 0x3C, 0x0E, \
                                 0x72, 0xD9, 0x4B, 0x16)
#define kCMIOHardwarePlugInTypeIDText "5E1B7C2A-9304-4D6F-A158-3C0E72D94B16"
// The interface a factory result is queried for; a result without it is released and not loaded.
#define kCMIOHardwarePlugInInterfaceID                                                                              \
  CFUUIDGetConstantUUIDWithBytes(nullptr, 0xB8, 0x47, 0x2E, 0x51, 0x0C, 0x6A, 0x4F, 0x93, 0x8D, 0x21, 0x95, 0x4A, \
                                 0xE6, 0x0B, 0x37, 0xC8)

// Class codes are built with FourCC; the host shown here accepts any class in CMIOObjectCreate and
// does not check it.
constexpr CMIOClassID kCMIOObjectClassID = FourCC("obj ");
constexpr CMIOClassID kCMIOPlugInClassID = FourCC("aplg");
constexpr CMIOClassID kCMIODeviceClassID = FourCC("adev");
constexpr CMIOClassID kCMIOStreamClassID = FourCC("astr");
// The status a plug-in returns for operations it does not support.
constexpr OSStatus kCMIOHardwareUnsupportedOperationError = FourCC("unop");

// Selectors for object, device and stream properties that plug-ins answer and the host passes
// through unchanged.
constexpr CMIOObjectPropertySelector kCMIOObjectPropertyManufacturer = FourCC("lmak");
constexpr CMIOObjectPropertySelector kCMIOObjectPropertyListenerAdded = FourCC("lisa");
constexpr CMIOObjectPropertySelector kCMIOObjectPropertyListenerRemoved = FourCC("lisr");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyModelUID = FourCC("muid");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyTransportType = FourCC("tran");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyDeviceIsAlive = FourCC("livn");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyDeviceIsRunning = FourCC("goin");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyDeviceIsRunningSomewhere = FourCC("gone");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyDeviceCanBeDefaultDevice = FourCC("dflt");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyHogMode = FourCC("oink");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyDeviceMaster = FourCC("pmnh");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyExcludeNonDALAccess = FourCC("ixna");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyCanProcessAVCCommand = FourCC("pmac");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyCanProcessRS422Command = FourCC("r422");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyLinkedCoreAudioDeviceUID = FourCC("plud");
constexpr CMIOObjectPropertySelector kCMIODevicePropertyLinkedAndSyncedCoreAudioDeviceUID = FourCC("plsd");
constexpr CMIOObjectPropertySelector kCMIODevicePropertySuspendedByUser = FourCC("sbyu");
// Stream properties: direction, format lists, frame rates and the stream's clock.
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyDirection = FourCC("sdir");
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyFormatDescriptions = FourCC("pfta");
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyPreferredFormatDescription = FourCC("prfd");
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyFrameRate = FourCC("nfrt");
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyFrameRates = FourCC("nfr#");
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyFrameRateRanges = FourCC("frrg");
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyMinimumFrameRate = FourCC("mfrt");
// The value published here is the object made by CMIOStreamClockCreate.
constexpr CMIOObjectPropertySelector kCMIOStreamPropertyClock = FourCC("pmcl");
// A transport-type value, not a selector.
constexpr UInt32 kIOAudioDeviceTransportTypeWireless = FourCC("wrls");

// The host's part: new object IDs, publication and property announcements.
extern "C" {
// Gives the calling plug-in a new object ID; the host rejects plug-ins it did not load.
CMIOHOST_EXPORT OSStatus CMIOObjectCreate(CMIOHardwarePlugInRef owningPlugIn, CMIOObjectID owner, CMIOClassID classID,
                                          CMIOObjectID* objectID);
// Published and dead objects are reported in one call; the host only tracks those whose owner is
// the system object.
CMIOHOST_EXPORT OSStatus CMIOObjectsPublishedAndDied(CMIOHardwarePlugInRef owningPlugIn, CMIOObjectID owner,
                                                     UInt32 numberPublishedObjects,
                                                     const CMIOObjectID publishedObjects[],
                                                     UInt32 numberDeadObjects, const CMIOObjectID deadObjects[]);
// Listeners hear of the change later, on the host's notification thread.
CMIOHOST_EXPORT OSStatus CMIOObjectPropertiesChanged(CMIOHardwarePlugInRef owningPlugIn, CMIOObjectID objectID,
                                                     UInt32 numberAddresses,
                                                     const CMIOObjectPropertyAddress addresses[]);

// A stream's clock: a CF object the stream publishes as 'pmcl'.
CMIOHOST_EXPORT OSStatus CMIOStreamClockCreate(CFAllocatorRef allocator, CFStringRef clockName,
                                               const void* sourceIdentifier, CMTime getTimeCallMinimumInterval,
                                               UInt32 numberOfEventsForRateSmoothing,
                                               UInt32 numberOfAveragesForRateSmoothing, CFTypeRef* clock);
// Ends a clock made by CMIOStreamClockCreate.
CMIOHOST_EXPORT OSStatus CMIOStreamClockInvalidate(CFTypeRef clock);
}
