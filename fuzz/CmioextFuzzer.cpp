// The camera-extension runtime's message decoding: first byte 0, the rest is the
// command bytes written to the provider's command property; first byte 1, the
// rest is one datagram of the runtime's socket, whose property names and values
// go to the provider as a client's read and write would, and whose picture
// fields to a connection's surface cache.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/cmioext/CMIOExtensionRuntime.h"
#include "platform/cmioext/Log.h"
#include "platform/cmioext/SurfaceCache.h"
#include "platform/cmioext/Wire.h"
#include "platform/xpc/XpcWire.h"
#include "webcam/ZunoVirtualWebcam/ProviderSource.h"

namespace {

struct SRuntime {
  SRuntime() : source(zuno_webcam::ZunoVirtualWebcamProviderSource::init(nullptr, nullptr)), runtime(source->provider()) {
    oslog::SetHook([](oslog::ELevel, const std::string&) {});
  }
  std::shared_ptr<zuno_webcam::ZunoVirtualWebcamProviderSource> source;
  CMIOExtensionRuntime runtime;
  cmioext::CSurfaceReceiver pictures{[](int64_t) {}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SRuntime* r = new SRuntime();
  if (size == 0) return 0;
  const CMIOObjectID provider = r->source->provider()->objectID();
  if (data[0] % 2 == 0) {
    cf::CRef<CFDataRef> bytes(CFDataCreate(nullptr, data + 1, static_cast<CFIndex>(size - 1)));
    r->runtime.SetProperties(provider, {{zuno_webcam::CMIOExtensionPropertyProvider_camera_cmd,
                                         CMIOExtensionPropertyState(bytes.get())}});
  } else {
    std::vector<int> fds;
    xpc::SEnvelope envelope;
    xpc::CDictionary* message = xpc::DecodeMessage(data + 1, size - 1, fds, envelope);
    if (message) {
      uint32_t object = provider;
      cmioext::wire::GetU32(message, "obj", object);
      CMIOExtensionProperties names;
      if (cmioext::wire::NamesFromXpc(xpc_dictionary_get_value(message, "props"), names)) {
        CMIOExtensionPropertyStates states;
        r->runtime.GetProperties(object, names, states);
        cmioext::wire::CXpc encoded(cmioext::wire::StatesToXpc(states));
      }
      CMIOExtensionPropertyStates states;
      if (cmioext::wire::StatesFromXpc(xpc_dictionary_get_value(message, "values"), states))
        r->runtime.SetProperties(object, states);
      cf::CRef<IOSurfaceRef> picture(r->pictures.Take(message));
      xpc_release(message);
    }
  }
  dispatch_sync(r->source->provider()->frameworkQueue(), []() { r->source->removeAllDevices(); });
  return 0;
}
