/*
 * Declares the structures, function tables and constants that an audio server plug-in driver and
 * the host loading it exchange. The host obtains a driver through the exported factory and the
 * driver interface UUID, then calls it through AudioServerPlugInDriverInterface, handing it an
 * AudioServerPlugInHostInterface in Initialize for reporting changes back. Every property call
 * names its target with an AudioObjectPropertyAddress and passes values as raw bytes whose meaning
 * the selector fixes. The IO members run per cycle for a client between StartIO and StopIO.
 */
#pragma once
// The audio server plug-in interface: what a driver and its host exchange.
// Written from the calls our driver and host make; only those are declared.
#include <sys/types.h>

#include "platform/cf/CFPlugInCOM.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/media/CoreAudioTypes.h"

using AudioObjectID = UInt32;
using AudioClassID = UInt32;
using AudioObjectPropertySelector = UInt32;
using AudioObjectPropertyScope = UInt32;
using AudioObjectPropertyElement = UInt32;

// Names one property: the selector says which, the scope which side (global, input, output,
// play-through) and the element which member, 0 being the main one.
struct AudioObjectPropertyAddress {
  AudioObjectPropertySelector mSelector;
  AudioObjectPropertyScope mScope;
  AudioObjectPropertyElement mElement;
};

// An inclusive range, such as of sample rates; a single rate has mMinimum equal to mMaximum.
struct AudioValueRange {
  Float64 mMinimum;
  Float64 mMaximum;
};

// A format with the sample-rate range it covers, as listed by the available-format selectors.
struct AudioStreamRangedDescription {
  AudioStreamBasicDescription mFormat;
  AudioValueRange mSampleRateRange;
};

// One channel of a layout, named by its label such as kAudioChannelLabel_Left.
struct AudioChannelDescription {
  UInt32 mChannelLabel;
  UInt32 mChannelFlags;
  Float32 mCoordinates[3];
};

// Variable-length: mChannelDescriptions holds mNumberChannelDescriptions entries, so the byte size
// is offsetof(AudioChannelLayout, mChannelDescriptions) plus count times
// sizeof(AudioChannelDescription); two 20-byte descriptions after the 12-byte header make 52
// bytes, not sizeof.
struct AudioChannelLayout {
  UInt32 mChannelLayoutTag;
  UInt32 mChannelBitmap;
  UInt32 mNumberChannelDescriptions;
  AudioChannelDescription mChannelDescriptions[1];
};

// A point in device time; mFlags says which fields hold a value, and readers check it before using
// mSampleTime or mHostTime.
struct AudioTimeStamp {
  Float64 mSampleTime;
  UInt64 mHostTime;
  Float64 mRateScalar;
  UInt32 mFlags;
};
// Bits of mFlags; a stamp with both sample and host time has mFlags 3.
constexpr UInt32 kAudioTimeStampSampleTimeValid = 1u << 0;
constexpr UInt32 kAudioTimeStampHostTimeValid = 1u << 1;

// Describes a driver's own selector: the data type says how its value is passed (none, CFString or
// CFPropertyList) and the qualifier type the same for its qualifier.
struct AudioServerPlugInCustomPropertyInfo {
  AudioObjectPropertySelector mSelector;
  UInt32 mPropertyDataType;
  UInt32 mQualifierDataType;
};

// Who a device client is; mClientID is the number later passed as clientID to StartIO, StopIO and
// the IO operations.
struct AudioServerPlugInClientInfo {
  UInt32 mClientID;
  pid_t mProcessID;
  Boolean mIsNativeEndian;
  CFStringRef mBundleID;
};

// Timing of one IO cycle: a counter that grows by cycle, the nominal buffer size in frames, and
// the input, output and current time stamps shared by the operations of that cycle.
struct AudioServerPlugInIOCycleInfo {
  UInt64 mIOCycleCounter;
  UInt32 mNominalIOBufferFrameSize;
  AudioTimeStamp mInputTime;
  AudioTimeStamp mOutputTime;
  AudioTimeStamp mCurrentTime;
  Float64 mDeviceHostTicksPerFrame;
  Float64 mMainHostTicksPerFrame;
};

// ---- Host side
struct AudioServerPlugInHostInterface;
using AudioServerPlugInHostRef = const AudioServerPlugInHostInterface*;
// The table the host gives the driver in Initialize; the driver calls through it with that same
// host reference.
struct AudioServerPlugInHostInterface {
  // Reports a batch of changed addresses on one object in a single call.
  OSStatus (*PropertiesChanged)(AudioServerPlugInHostRef host, AudioObjectID objectID, UInt32 numberAddresses,
                                const AudioObjectPropertyAddress* addresses);
  // Asks the host to schedule a configuration change, which the host carries out later through
  // PerformDeviceConfigurationChange with the same action and info.
  OSStatus (*RequestDeviceConfigurationChange)(AudioServerPlugInHostRef host, AudioObjectID deviceObjectID,
                                               UInt64 changeAction, void* changeInfo);
};

// ---- Driver side (a COM-style interface: the reference points at the table pointer)

struct AudioServerPlugInDriverInterface;
using AudioServerPlugInDriverRef = AudioServerPlugInDriverInterface**;
// Member order is the table layout itself: drivers fill it in this order and the host calls by
// position, so members cannot be added, removed or reordered.
struct AudioServerPlugInDriverInterface {
  // The leading slot the COM layout puts before the IUnknown functions.
  void* _reserved;
  // The IUnknown trio takes the reference as void*, as COM functions do; the others take the typed
  // reference.
  HRESULT (*QueryInterface)(void* driver, REFIID uuid, LPVOID* outInterface);
  ULONG (*AddRef)(void* driver);
  ULONG (*Release)(void* driver);
  // The first call after the driver is obtained; it receives the host table for all later
  // callbacks.
  OSStatus (*Initialize)(AudioServerPlugInDriverRef driver, AudioServerPlugInHostRef host);
  OSStatus (*CreateDevice)(AudioServerPlugInDriverRef driver, CFDictionaryRef description,
                           const AudioServerPlugInClientInfo* clientInfo, AudioObjectID* outDeviceObjectID);
  OSStatus (*DestroyDevice)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID);
  OSStatus (*AddDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                              const AudioServerPlugInClientInfo* clientInfo);
  OSStatus (*RemoveDeviceClient)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                 const AudioServerPlugInClientInfo* clientInfo);
  OSStatus (*PerformDeviceConfigurationChange)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                               UInt64 changeAction, void* changeInfo);
  OSStatus (*AbortDeviceConfigurationChange)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID,
                                             UInt64 changeAction, void* changeInfo);
  // Property calls carry the asking client's process id so a driver may answer per process.
  Boolean (*HasProperty)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientPID,
                         const AudioObjectPropertyAddress* address);
  OSStatus (*IsPropertySettable)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientPID,
                                 const AudioObjectPropertyAddress* address, Boolean* outIsSettable);
  OSStatus (*GetPropertyDataSize)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientPID,
                                  const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                  const void* qualifierData, UInt32* outDataSize);
  // dataSize is the room at outData; the driver writes at most that and reports what it wrote in
  // outDataSize.
  OSStatus (*GetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientPID,
                              const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                              const void* qualifierData, UInt32 dataSize, UInt32* outDataSize, void* outData);
  OSStatus (*SetPropertyData)(AudioServerPlugInDriverRef driver, AudioObjectID objectID, pid_t clientPID,
                              const AudioObjectPropertyAddress* address, UInt32 qualifierDataSize,
                              const void* qualifierData, UInt32 dataSize, const void* data);
  // Paired per client: IO operations for a client arrive only between StartIO and StopIO.
  OSStatus (*StartIO)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID);
  OSStatus (*StopIO)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID);
  // Gives the sample and host time of the device's latest zero point; a changed seed tells the
  // host the timeline restarted.
  OSStatus (*GetZeroTimeStamp)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
                               Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed);
  // Asked per operation; only operations answered with outWillDo are then begun, done and ended.
  OSStatus (*WillDoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
                                UInt32 operationID, Boolean* outWillDo, Boolean* outWillDoInPlace);
  OSStatus (*BeginIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
                               UInt32 operationID, UInt32 ioBufferFrameSize, const AudioServerPlugInIOCycleInfo* cycleInfo);
  // Called per stream for an operation of a cycle, between BeginIOOperation and EndIOOperation;
  // the buffers hold ioBufferFrameSize frames.
  OSStatus (*DoIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, AudioObjectID streamObjectID,
                            UInt32 clientID, UInt32 operationID, UInt32 ioBufferFrameSize,
                            const AudioServerPlugInIOCycleInfo* cycleInfo, void* ioMainBuffer, void* ioSecondaryBuffer);
  OSStatus (*EndIOOperation)(AudioServerPlugInDriverRef driver, AudioObjectID deviceObjectID, UInt32 clientID,
                             UInt32 operationID, UInt32 ioBufferFrameSize, const AudioServerPlugInIOCycleInfo* cycleInfo);
};

// The factory every driver exports, by its own name.
using AudioServerPlugInFactory = void* (*)(CFAllocatorRef allocator, CFUUIDRef requestedTypeUUID);

// CFUUIDGetConstantUUIDWithBytes returns a constant UUID object, so these macros can be used in
// comparisons without ever being released.
#define kAudioServerPlugInTypeUUID                                                                                  \
  CFUUIDGetConstantUUIDWithBytes(nullptr, 0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9, 0x85, 0xBE, 0xB9, \
                                 0x18, 0x70, 0x30, 0xDB)
// The interface the host asks for through QueryInterface on the object the factory returns.
#define kAudioServerPlugInDriverInterfaceUUID                                                                       \
  CFUUIDGetConstantUUIDWithBytes(nullptr, 0xEE, 0xA5, 0x77, 0x3D, 0xCC, 0x43, 0x49, 0xF1, 0x8E, 0x00, 0x8F, 0x96, \
                                 0xE7, 0xD2, 0x3B, 0x17)

// ---- Status codes
constexpr OSStatus kAudioHardwareNoError = 0;
// Every error is non-zero, so a single comparison with kAudioHardwareNoError tells success.
constexpr OSStatus kAudioHardwareUnspecifiedError = FourCC("what");
constexpr OSStatus kAudioHardwareUnknownPropertyError = FourCC("who?");
constexpr OSStatus kAudioHardwareBadObjectError = FourCC("!obj");
constexpr OSStatus kAudioHardwareIllegalOperationError = FourCC("nope");
constexpr OSStatus kAudioHardwareUnsupportedOperationError = FourCC("unop");
constexpr OSStatus kAudioDeviceUnsupportedFormatError = FourCC("!dat");

// ---- Objects, scopes, elements
constexpr AudioObjectID kAudioObjectUnknown = 0;
// The driver's own plug-in object; since 0 means no object, device and stream ids take other
// values.
constexpr AudioObjectID kAudioObjectPlugInObject = 1;
constexpr AudioClassID kAudioObjectClassID = FourCC("aobj");
constexpr AudioClassID kAudioPlugInClassID = FourCC("aplg");
constexpr AudioClassID kAudioDeviceClassID = FourCC("adev");
constexpr AudioClassID kAudioStreamClassID = FourCC("astr");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeGlobal = FourCC("glob");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeInput = FourCC("inpt");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeOutput = FourCC("outp");
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopePlayThrough = FourCC("ptru");
// Wildcards match any scope or element when addresses are compared, as in change notices.
constexpr AudioObjectPropertyScope kAudioObjectPropertyScopeWildcard = FourCC("****");
constexpr AudioObjectPropertyElement kAudioObjectPropertyElementMain = 0;
// All bits set; real elements count up from kAudioObjectPropertyElementMain.
constexpr AudioObjectPropertyElement kAudioObjectPropertyElementWildcard = 0xFFFFFFFFu;

// ---- Selectors the driver publishes or the host answers itself
constexpr AudioObjectPropertySelector kAudioObjectPropertyBaseClass = FourCC("bcls");
constexpr AudioObjectPropertySelector kAudioObjectPropertyClass = FourCC("clas");
constexpr AudioObjectPropertySelector kAudioObjectPropertyOwner = FourCC("stdv");
// Name, manufacturer and the UIDs are CFString-valued, and a reader owns the string it gets.
constexpr AudioObjectPropertySelector kAudioObjectPropertyName = FourCC("lnam");
constexpr AudioObjectPropertySelector kAudioObjectPropertyManufacturer = FourCC("lmak");
constexpr AudioObjectPropertySelector kAudioObjectPropertyOwnedObjects = FourCC("ownd");
constexpr AudioObjectPropertySelector kAudioObjectPropertyControlList = FourCC("ctrl");
// Lists AudioServerPlugInCustomPropertyInfo entries for the object's own selectors.
constexpr AudioObjectPropertySelector kAudioObjectPropertyCustomPropertyInfoList = FourCC("cust");
constexpr AudioObjectPropertySelector kAudioPlugInPropertyDeviceList = FourCC("dev#");
// Takes a CFString UID as qualifier and yields the matching device id, kAudioObjectUnknown when
// none matches.
constexpr AudioObjectPropertySelector kAudioPlugInPropertyTranslateUIDToDevice = FourCC("uidd");
constexpr AudioObjectPropertySelector kAudioPlugInPropertyResourceBundle = FourCC("rsrc");
constexpr AudioObjectPropertySelector kAudioHardwarePropertyTranslateBundleIDToPlugIn = FourCC("bidp");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceUID = FourCC("uid ");
constexpr AudioObjectPropertySelector kAudioDevicePropertyModelUID = FourCC("muid");
constexpr AudioObjectPropertySelector kAudioDevicePropertyTransportType = FourCC("tran");
constexpr AudioObjectPropertySelector kAudioDevicePropertyRelatedDevices = FourCC("akin");
constexpr AudioObjectPropertySelector kAudioDevicePropertyClockDomain = FourCC("clkd");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsAlive = FourCC("livn");
// Running concerns this client's IO; running somewhere concerns any client's.
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsRunning = FourCC("goin");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceIsRunningSomewhere = FourCC("gone");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceCanBeDefaultDevice = FourCC("dflt");
constexpr AudioObjectPropertySelector kAudioDevicePropertyDeviceCanBeDefaultSystemDevice = FourCC("sflt");
constexpr AudioObjectPropertySelector kAudioDevicePropertyLatency = FourCC("ltnc");
constexpr AudioObjectPropertySelector kAudioDevicePropertyStreams = FourCC("stm#");
constexpr AudioObjectPropertySelector kAudioDevicePropertySafetyOffset = FourCC("saft");
constexpr AudioObjectPropertySelector kAudioDevicePropertyNominalSampleRate = FourCC("nsrt");
constexpr AudioObjectPropertySelector kAudioDevicePropertyAvailableNominalSampleRates = FourCC("nsr#");
// The number of frames between two zero time stamps.
constexpr AudioObjectPropertySelector kAudioDevicePropertyZeroTimeStampPeriod = FourCC("ring");
constexpr AudioObjectPropertySelector kAudioDevicePropertyIcon = FourCC("icon");
constexpr AudioObjectPropertySelector kAudioDevicePropertyIsHidden = FourCC("hidn");
constexpr AudioObjectPropertySelector kAudioDevicePropertyPreferredChannelsForStereo = FourCC("dch2");
// Its value is a variable-length AudioChannelLayout.
constexpr AudioObjectPropertySelector kAudioDevicePropertyPreferredChannelLayout = FourCC("srnd");
constexpr AudioObjectPropertySelector kAudioStreamPropertyIsActive = FourCC("sact");
constexpr AudioObjectPropertySelector kAudioStreamPropertyDirection = FourCC("sdir");
constexpr AudioObjectPropertySelector kAudioStreamPropertyTerminalType = FourCC("term");
constexpr AudioObjectPropertySelector kAudioStreamPropertyStartingChannel = FourCC("schn");
constexpr AudioObjectPropertySelector kAudioStreamPropertyVirtualFormat = FourCC("sfmt");
// Available formats come back as arrays of AudioStreamRangedDescription.
constexpr AudioObjectPropertySelector kAudioStreamPropertyAvailableVirtualFormats = FourCC("sfma");
constexpr AudioObjectPropertySelector kAudioStreamPropertyPhysicalFormat = FourCC("pft ");
constexpr AudioObjectPropertySelector kAudioStreamPropertyAvailablePhysicalFormats = FourCC("pfta");

// ---- Values
constexpr UInt32 kAudioDeviceTransportTypeVirtual = FourCC("virt");
constexpr UInt32 kAudioStreamTerminalTypeMicrophone = FourCC("micr");
constexpr UInt32 kAudioStreamTerminalTypeDigitalAudioInterface = FourCC("spdf");
// Tag 0 means the layout is given by its channel descriptions rather than by a predefined tag.
constexpr UInt32 kAudioChannelLayoutTag_UseChannelDescriptions = 0;
constexpr UInt32 kAudioChannelLabel_Left = 1;
constexpr UInt32 kAudioChannelLabel_Right = 2;
// Data types for AudioServerPlugInCustomPropertyInfo; None as the qualifier type means the
// property takes no qualifier.
constexpr UInt32 kAudioServerPlugInCustomPropertyDataTypeNone = 0;
constexpr UInt32 kAudioServerPlugInCustomPropertyDataTypeCFString = FourCC("cfst");
constexpr UInt32 kAudioServerPlugInCustomPropertyDataTypeCFPropertyList = FourCC("plst");
// ReadInput has the driver fill the input buffer; WriteMix hands it the host's mixed output.
constexpr UInt32 kAudioServerPlugInIOOperationReadInput = FourCC("read");
constexpr UInt32 kAudioServerPlugInIOOperationWriteMix = FourCC("rite");
