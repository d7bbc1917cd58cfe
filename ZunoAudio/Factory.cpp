// The one symbol the library exports: the audio server finds the driver by it.
#include "ZunoAudio/Log.h"
#include "ZunoAudio/PlugInInterface.h"

extern "C" __attribute__((visibility("default"))) void* ZunoAudio_Create(CFAllocatorRef, CFUUIDRef requestedTypeUUID) {
  ZA_EVENT("ZunoAudio");
  if (!CFEqual(requestedTypeUUID, kAudioServerPlugInTypeUUID)) return nullptr;
  try {
    return CPlugInInterface::Create();
  } catch (const std::exception& e) {
    ZA_ERROR("%s", e.what());
    return nullptr;
  }
}
