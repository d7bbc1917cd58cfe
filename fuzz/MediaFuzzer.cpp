// Format descriptions from untrusted parameter sets (they come inside key frames
// from the network): byte 0 picks H.264 (even) or HEVC (odd); then each set as a
// 16-bit big-endian length and its bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/ByteReader.h"
#include "platform/media/CoreMedia.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::CByteReader r(data, size);
  const bool hevc = r.U8() & 1;
  std::vector<const uint8_t*> sets;
  std::vector<size_t> sizes;
  while (sets.size() < (hevc ? 3u : 2u) && r.left() >= 2) {
    const size_t n = r.U16();
    const uint8_t* p = r.Take(n);
    if (!p) break;
    sets.push_back(p);
    sizes.push_back(n);
  }
  CMFormatDescriptionRef desc = nullptr;
  if (hevc)
    CMVideoFormatDescriptionCreateFromHEVCParameterSets(nullptr, sets.size(), sets.data(), sizes.data(), 4, nullptr, &desc);
  else
    CMVideoFormatDescriptionCreateFromH264ParameterSets(nullptr, sets.size(), sets.data(), sizes.data(), 4, &desc);
  if (desc) {
    const CMVideoDimensions d = CMVideoFormatDescriptionGetDimensions(desc);
    if (d.width <= 0 || d.height <= 0 || d.width > 16384 || d.height > 16384) __builtin_trap();
    CFRelease(desc);
  }
  return 0;
}
