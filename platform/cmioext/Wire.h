#pragma once
// Messages between the extension runtime and CoreMediaIO clients: XPC
// dictionaries on the provider's service socket, named after its bundle
// identifier. Requests carry "op"; replies carry "status". Property values travel
// as the layer's binary encoding in hex, so any CF value fits a string.
//
//   list                          -> provider, devices [{id, name, uid, streams [{id, name, dir}]}]
//   avail  {obj}                  -> props [names]
//   get    {obj, props [names]}   -> values {name: value}
//   set    {obj, values}
//   formats {stream}              -> sizes [{w, h}], in the order of its formats
//   start / stop {stream}
//   enqueue {stream, pts, scale, sid, [surface], [forget]}  -> count
//   reset {stream}                -> count
// Events without reply: changed {obj, props} (obj 1: the device list), and
// frame {stream, host, pts, scale, sid, [surface], [forget]} to the clients
// streaming a source. Pictures go as SurfaceCache.h says; their receivers send
// handback {sid} either way.
#include <string>

#include "platform/cmioext/CMIOExtension.h"
#include "platform/xpc/Xpc.h"

namespace cmioext::wire {

constexpr CMIOObjectID kSystemObject = 1;
const CMIOExtensionProperty& DevicesProperty();  // "4cc_dev#_glob_0000"

// Holds one reference of an XPC object.
class CXpc {
 public:
  explicit CXpc(xpc_object_t o = nullptr) : m_O(o) {}
  CXpc(const CXpc&) = delete;
  CXpc& operator=(const CXpc&) = delete;
  ~CXpc() {
    if (m_O) xpc_release(m_O);
  }
  xpc_object_t get() const { return m_O; }

 private:
  xpc_object_t m_O;
};

xpc_object_t NewDictionary();
std::string EncodeValue(CFTypeRef value);
// The value (+1), or null for text that is not one encoded value.
CFTypeRef DecodeValue(const char* text);

xpc_object_t NamesToXpc(const CMIOExtensionProperties& names);
// False when the object is not an array of strings.
bool NamesFromXpc(xpc_object_t array, CMIOExtensionProperties& names);
xpc_object_t StatesToXpc(const CMIOExtensionPropertyStates& states);
// False when the object is not a dictionary of encoded values.
bool StatesFromXpc(xpc_object_t dictionary, CMIOExtensionPropertyStates& states);

// A number field that must be there and fit the range.
bool GetU32(xpc_object_t dictionary, const char* key, uint32_t& out);

}  // namespace cmioext::wire
