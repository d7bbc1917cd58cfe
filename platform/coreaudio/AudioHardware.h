#pragma once
// The CoreAudio client calls the application makes, answered by the audio host
// over its socket. Listener procs run on the client's notification thread, so they
// may call the host themselves; removing one returns once it no longer runs
// (unless called from a listener). A host that is not there, or goes, answers
// kAudioHardwareNotRunningError; no call hangs.
#include "platform/coreaudio/AudioServerPlugIn.h"

constexpr OSStatus kAudioHardwareNotRunningError = FourCC("stop");
constexpr OSStatus kAudioHardwareBadDeviceError = FourCC("!dev");
constexpr OSStatus kAudioHardwareBadPropertySizeError = FourCC("!siz");

using AudioObjectPropertyListenerProc = OSStatus (*)(AudioObjectID objectID, UInt32 numberAddresses,
                                                     const AudioObjectPropertyAddress* addresses, void* clientData);

Boolean AudioObjectHasProperty(AudioObjectID objectID, const AudioObjectPropertyAddress* address);
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                        UInt32 qualifierDataSize, const void* qualifierData, UInt32* outDataSize);
// CF values read (names, UIDs) belong to the caller.
OSStatus AudioObjectGetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierDataSize, const void* qualifierData, UInt32* ioDataSize,
                                    void* outData);
OSStatus AudioObjectSetPropertyData(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                    UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                    const void* data);
OSStatus AudioObjectAddPropertyListener(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                        AudioObjectPropertyListenerProc listener, void* clientData);
OSStatus AudioObjectRemovePropertyListener(AudioObjectID objectID, const AudioObjectPropertyAddress* address,
                                           AudioObjectPropertyListenerProc listener, void* clientData);

// ---- IO of a device: the procedure runs once per IO cycle of the device, on the
// client's IO thread, from AudioDeviceStart to AudioDeviceStop. An output device's
// procedure fills one interleaved stereo buffer for the output time it is given;
// an input device's receives one.
using AudioDeviceIOProc = OSStatus (*)(AudioObjectID device, const AudioTimeStamp* now,
                                       const AudioBufferList* inputData, const AudioTimeStamp* inputTime,
                                       AudioBufferList* outputData, const AudioTimeStamp* outputTime,
                                       void* clientData);
struct OpaqueAudioDeviceIOProcID;
using AudioDeviceIOProcID = OpaqueAudioDeviceIOProcID*;

OSStatus AudioDeviceCreateIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                                   AudioDeviceIOProcID* outProcID);
OSStatus AudioDeviceDestroyIOProcID(AudioObjectID device, AudioDeviceIOProcID procID);
OSStatus AudioDeviceStart(AudioObjectID device, AudioDeviceIOProcID procID);
// Returns once the procedure no longer runs (unless called from it).
OSStatus AudioDeviceStop(AudioObjectID device, AudioDeviceIOProcID procID);
