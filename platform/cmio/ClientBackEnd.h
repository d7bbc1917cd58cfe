#pragma once
// What serves this process's CoreMediaIO client calls: the camera-extension
// runtimes over their sockets, or the DAL host with the plug-ins loaded here.
// The calls of CoreMediaIO.h hand each request to the back end of the process's
// camera side.
#include "platform/cmio/CoreMediaIO.h"

namespace cmio {

class IClientBackEnd {
 public:
  virtual ~IClientBackEnd() = default;
  virtual Boolean HasProperty(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address) = 0;
  virtual OSStatus GetPropertyDataSize(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                       UInt32 qualifierDataSize, const void* qualifierData, UInt32* dataSize) = 0;
  virtual OSStatus GetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                   UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                   UInt32* dataUsed, void* data) = 0;
  virtual OSStatus SetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                   UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                   const void* data) = 0;
  virtual OSStatus AddPropertyListener(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                       CMIOObjectPropertyListenerProc listener, void* clientData) = 0;
  virtual OSStatus RemovePropertyListener(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                          CMIOObjectPropertyListenerProc listener, void* clientData) = 0;
  virtual OSStatus StreamCopyBufferQueue(CMIOStreamID streamID, CMIODeviceStreamQueueAlteredProc queueAlteredProc,
                                         void* queueAlteredRefCon, CMSimpleQueueRef* queue) = 0;
  virtual OSStatus DeviceStartStream(CMIODeviceID deviceID, CMIOStreamID streamID) = 0;
  virtual OSStatus DeviceStopStream(CMIODeviceID deviceID, CMIOStreamID streamID) = 0;
};

// The back end of the process's camera side (CameraSide.h).
IClientBackEnd& ClientBackEnd();

// Each side's back end, made on first use and kept until the process ends.
IClientBackEnd& ExtensionBackEnd();
IClientBackEnd& DalBackEnd();

}  // namespace cmio
