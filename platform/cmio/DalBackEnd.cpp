// The DAL side: the plug-ins loaded into this process answer through the host.
#include "platform/cmio/ClientBackEnd.h"
#include "platform/cmiohost/DalHost.h"

namespace cmio {

namespace {

// Adapter that passes each IClientBackEnd call straight to the matching cmiohost free function
// with the same arguments. It adds no checks of its own, so argument validation, status codes,
// listener threading and queue ownership are all whatever the DAL host does.
class CDalBackEnd final : public IClientBackEnd {
 public:
  Boolean HasProperty(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address) override {
    return cmiohost::HasProperty(objectID, address);
  }
  OSStatus GetPropertyDataSize(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                               UInt32 qualifierDataSize, const void* qualifierData, UInt32* dataSize) override {
    return cmiohost::GetPropertyDataSize(objectID, address, qualifierDataSize, qualifierData, dataSize);
  }
  OSStatus GetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                           const void* qualifierData, UInt32 dataSize, UInt32* dataUsed, void* data) override {
    return cmiohost::GetPropertyData(objectID, address, qualifierDataSize, qualifierData, dataSize, dataUsed, data);
  }
  OSStatus SetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                           const void* qualifierData, UInt32 dataSize, const void* data) override {
    return cmiohost::SetPropertyData(objectID, address, qualifierDataSize, qualifierData, dataSize, data);
  }
  // The listener and clientData pair is handed over as is, so removal has to present the same pair
  // the host recorded.
  OSStatus AddPropertyListener(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                               CMIOObjectPropertyListenerProc listener, void* clientData) override {
    return cmiohost::AddPropertyListener(objectID, address, listener, clientData);
  }
  OSStatus RemovePropertyListener(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                  CMIOObjectPropertyListenerProc listener, void* clientData) override {
    return cmiohost::RemovePropertyListener(objectID, address, listener, clientData);
  }
  // The queue pointer comes directly from the host, and its lifetime and reference rules are the
  // host's.
  OSStatus StreamCopyBufferQueue(CMIOStreamID streamID, CMIODeviceStreamQueueAlteredProc queueAlteredProc,
                                 void* queueAlteredRefCon, CMSimpleQueueRef* queue) override {
    return cmiohost::StreamCopyBufferQueue(streamID, queueAlteredProc, queueAlteredRefCon, queue);
  }
  OSStatus DeviceStartStream(CMIODeviceID deviceID, CMIOStreamID streamID) override {
    return cmiohost::DeviceStartStream(deviceID, streamID);
  }
  OSStatus DeviceStopStream(CMIODeviceID deviceID, CMIOStreamID streamID) override {
    return cmiohost::DeviceStopStream(deviceID, streamID);
  }
};

}  // namespace

IClientBackEnd& DalBackEnd() {
  // Allocated once and never deleted, so callers may keep the reference even during static
  // destruction at exit. C++11 guarantees this local static is initialised once even when several
  // threads make the first call together.
  static CDalBackEnd* backEnd = new CDalBackEnd();  // used until the process ends
  return *backEnd;
}

}  // namespace cmio
