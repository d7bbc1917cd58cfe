// The command dictionaries both plug-ins take through their 'cmdc' property:
// string keys, a "cmd" naming the command and its further values.
#include <unistd.h>

#include "vdevice/MacosVirtualCamera.h"

namespace {

cf::CRef<CFStringRef> Text(const std::string& text) {
  return cf::CRef<CFStringRef>(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                       static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8,
                                                       false));
}

cf::CRef<CFNumberRef> Int(int32_t value) {
  return cf::CRef<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberSInt32Type, &value));
}

using Entries = std::vector<std::pair<const char*, CFTypeRef>>;

// Keys are created here and kept in keys until CFDictionaryCreate, whose CFType callbacks retain
// every key and value. "cmd" always comes first, followed by the entries of further in order. The
// values in further must stay alive until this returns.
cf::CRef<CFDictionaryRef> Command(const char* cmd, const Entries& further) {
  std::vector<cf::CRef<CFStringRef>> keys{Text("cmd")};
  const cf::CRef<CFStringRef> name = Text(cmd);
  // keyRefs holds the CFStringRef values, not the addresses of the CRefs, so growing keys later
  // leaves them valid.
  std::vector<const void*> keyRefs{keys[0].get()};
  std::vector<const void*> values{name.get()};
  for (const auto& entry : further) {
    keys.push_back(Text(entry.first));
    keyRefs.push_back(keys.back().get());
    values.push_back(entry.second);
  }
  return cf::CRef<CFDictionaryRef>(CFDictionaryCreate(nullptr, keyRefs.data(), values.data(),
                                                      static_cast<CFIndex>(values.size()),
                                                      &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

}  // namespace

cf::CRef<CFDictionaryRef> CMacosVirtualCamera::MakeConnectCommand() {
  // The pid goes in as a signed 32-bit CFNumber. The temporary lives until the full expression
  // ends, after the dictionary has retained it.
  return Command("connect", {{"pid", Int(getpid()).get()}});
}

cf::CRef<CFDictionaryRef> CMacosVirtualCamera::MakeCreateDeviceCommand(
    const std::string& name, const std::string& uuid, const std::vector<VideoResolutionType>& resolutions) {
  std::vector<cf::CRef<CFNumberRef>> numbers;
  std::vector<const void*> refs;
  // Each resolution becomes a 32-bit number in the given order; an empty list yields an empty
  // array.
  for (VideoResolutionType r : resolutions) {
    numbers.push_back(Int(static_cast<int32_t>(r)));
    refs.push_back(numbers.back().get());
  }
  const cf::CRef<CFArrayRef> list(
      CFArrayCreate(nullptr, refs.data(), static_cast<CFIndex>(refs.size()), &kCFTypeArrayCallBacks));
  // The name and uuid strings are temporaries that last until Command returns, by which time the
  // dictionary holds its own references.
  return Command("create_device", {{"name", Text(name).get()}, {"uuid", Text(uuid).get()}, {"resolutions", list.get()}});
}

cf::CRef<CFDictionaryRef> CMacosVirtualCamera::MakeDestroyDeviceCommand(const std::string& uuid) {
  return Command("destroy_device", {{"uuid", Text(uuid).get()}});
}

cf::CRef<CFDictionaryRef> CMacosVirtualCamera::MakeDestroyAllDevicesCommand() { return Command("destroy_all_devices", {}); }
