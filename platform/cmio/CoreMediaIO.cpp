/*
 * Routes every CoreMediaIO client entry point to one of two back ends that share the
 * IClientBackEnd interface. ClientBackEnd picks the DAL back end when CameraSide() reports
 * ECameraSide::Dal, and the extension back end otherwise. It asks again on each call. The C
 * functions only forward their arguments and return the back end's result unchanged. As a result,
 * checks for null pointers, unknown objects and buffer sizes all come from the chosen back end.
 */
#include "platform/cmio/CoreMediaIO.h"

#include "platform/cmio/CameraSide.h"
#include "platform/cmio/ClientBackEnd.h"

namespace cmio {

// Both accessors return objects created on first use and never destroyed, so the returned
// reference stays valid for the whole process. A back end that is never chosen is never
// constructed.
IClientBackEnd& ClientBackEnd() { return CameraSide() == ECameraSide::Dal ? DalBackEnd() : ExtensionBackEnd(); }

}  // namespace cmio

using cmio::ClientBackEnd;

Boolean CMIOObjectHasProperty(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address) {
  return ClientBackEnd().HasProperty(objectID, address);
}

OSStatus CMIOObjectGetPropertyDataSize(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                       UInt32 qualifierDataSize, const void* qualifierData, UInt32* dataSize) {
  return ClientBackEnd().GetPropertyDataSize(objectID, address, qualifierDataSize, qualifierData, dataSize);
}

OSStatus CMIOObjectGetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                   UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                   UInt32* dataUsed, void* data) {
  return ClientBackEnd().GetPropertyData(objectID, address, qualifierDataSize, qualifierData, dataSize, dataUsed,
                                         data);
}

OSStatus CMIOObjectSetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                   UInt32 qualifierDataSize, const void* qualifierData, UInt32 dataSize,
                                   const void* data) {
  return ClientBackEnd().SetPropertyData(objectID, address, qualifierDataSize, qualifierData, dataSize, data);
}

OSStatus CMIOObjectAddPropertyListener(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                       CMIOObjectPropertyListenerProc listener, void* clientData) {
  return ClientBackEnd().AddPropertyListener(objectID, address, listener, clientData);
}

OSStatus CMIOObjectRemovePropertyListener(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                          CMIOObjectPropertyListenerProc listener, void* clientData) {
  return ClientBackEnd().RemovePropertyListener(objectID, address, listener, clientData);
}

// In the extension back end, the kind of queue returned depends on the stream's direction. A sink
// queue forwards what is enqueued, and a source queue is registered to be filled.
OSStatus CMIOStreamCopyBufferQueue(CMIOStreamID streamID, CMIODeviceStreamQueueAlteredProc queueAlteredProc,
                                   void* queueAlteredRefCon, CMSimpleQueueRef* queue) {
  return ClientBackEnd().StreamCopyBufferQueue(streamID, queueAlteredProc, queueAlteredRefCon, queue);
}

OSStatus CMIODeviceStartStream(CMIODeviceID deviceID, CMIOStreamID streamID) {
  return ClientBackEnd().DeviceStartStream(deviceID, streamID);
}

OSStatus CMIODeviceStopStream(CMIODeviceID deviceID, CMIOStreamID streamID) {
  return ClientBackEnd().DeviceStopStream(deviceID, streamID);
}
