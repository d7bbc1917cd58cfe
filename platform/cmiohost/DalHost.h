#pragma once
// The host side of the DAL: the plug-ins loaded into this process and the
// CoreMediaIO client calls answered from them. The system object (1) answers
// 'pibi', 'dev#' and 'duid'; every other object belongs to the plug-in that
// created it. No plug-in is called with a host lock held, and listeners run on
// the host's notification thread.
#include <string>

#include "platform/cmiohost/CMIOHardwarePlugIn.h"

namespace cmiohost {

// Loads the plug-in bundles of the plug-in folder ($ZUNO_DAL_PLUGINS, else the
// build's), once per process; client calls do it on first use.
CMIOHOST_EXPORT void LoadPlugIns();
// Takes a plug-in its bundle's factory made (one reference, released here): asks
// it for the DAL interface, gives it an object ID and initialises it. Returns
// that ID, 0 when the plug-in was refused.
CMIOHOST_EXPORT CMIOObjectID AddPlugIn(const std::string& bundleIdentifier, void* factoryResult);

CMIOHOST_EXPORT Boolean HasProperty(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address);
CMIOHOST_EXPORT OSStatus GetPropertyDataSize(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                             UInt32 qualifierDataSize, const void* qualifierData, UInt32* dataSize);
CMIOHOST_EXPORT OSStatus GetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                         UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                         UInt32* dataUsed, void* data);
CMIOHOST_EXPORT OSStatus SetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                         UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                         const void* data);
CMIOHOST_EXPORT OSStatus AddPropertyListener(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                             CMIOObjectPropertyListenerProc listener, void* clientData);
// Once it returns, the listener runs no more (unless removed from inside its own call).
CMIOHOST_EXPORT OSStatus RemovePropertyListener(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                                CMIOObjectPropertyListenerProc listener, void* clientData);
CMIOHOST_EXPORT OSStatus StreamCopyBufferQueue(CMIOStreamID streamID, CMIODeviceStreamQueueAlteredProc proc,
                                               void* refCon, CMSimpleQueueRef* queue);
CMIOHOST_EXPORT OSStatus DeviceStartStream(CMIODeviceID deviceID, CMIOStreamID streamID);
CMIOHOST_EXPORT OSStatus DeviceStopStream(CMIODeviceID deviceID, CMIOStreamID streamID);

}  // namespace cmiohost
