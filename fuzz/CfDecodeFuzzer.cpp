// The binary property-list decoding: any bytes give null or a value that encodes
// back to an equal value; the conversions the plug-ins apply to command values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Utils/SomeUtils.h"
#include "platform/cf/BinaryCoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cf::CRef<CFTypeRef> value(CopyDictionaryFromNSData(data, static_cast<UInt32>(size)));
  if (!value) return 0;
  std::vector<uint8_t> bytes;
  if (!cf::Encode(value.get(), bytes)) std::abort();
  cf::CRef<CFTypeRef> again(cf::Decode(bytes.data(), bytes.size()));
  if (!CFEqual(value.get(), again.get())) std::abort();
  StrFromCFType(value.get());
  if (CFGetTypeID(value.get()) == CFDictionaryGetTypeID()) {
    auto dict = static_cast<CFDictionaryRef>(value.get());
    StrFromCFType(CFDictionaryGetValue(dict, CFSTR("cmd")));
    UInt32FromCFType(CFDictionaryGetValue(dict, CFSTR("pid")));
  }
  return 0;
}
