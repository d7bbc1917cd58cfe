// The one symbol the library exports: the DAL host finds the plug-in by it.
#include "XpcWrapper/Log.h"
#include "ZunoVirtualCam/PlugInInterface.h"

extern "C" __attribute__((visibility("default"))) void* ZunoVirtualCamPluginMain(CFAllocatorRef,
                                                                                 CFUUIDRef requestedTypeUUID) {
  if (!CFEqual(requestedTypeUUID, kCMIOHardwarePlugInTypeID)) return nullptr;
  try {
    return CPlugInInterface::Create();
  } catch (const std::exception& e) {
    VC_ERROR("%s", e.what());
    return nullptr;
  }
}
