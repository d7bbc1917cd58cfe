#pragma once
// The application's "create_device" command as the benchmarks send it.
#include "platform/cf/BinaryCoding.h"

namespace bench {

// The keyed archive of {"cmd": "create_device", "name", "uuid", "resolutions": [code]}.
inline cf::CRef<CFDataRef> CreateDeviceArchive(CFStringRef name, CFStringRef uuid, int64_t code) {
  const void* keys[] = {CFSTR("cmd"), CFSTR("name"), CFSTR("uuid"), CFSTR("resolutions")};
  cf::CRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt64Type, &code));
  const void* items[] = {n.get()};
  cf::CRef<CFArrayRef> codes(CFArrayCreate(nullptr, items, 1, &kCFTypeArrayCallBacks));
  const void* values[] = {CFSTR("create_device"), name, uuid, codes.get()};
  cf::CRef<CFDictionaryRef> command(
      CFDictionaryCreate(nullptr, keys, values, 4, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  return cf::CRef<CFDataRef>(NSKeyedArchiverArchivedDataWithRootObject(command.get()));
}

}  // namespace bench
