// Any bytes as an access unit: the finders report units inside the data and the
// rewrites stay inside it (or build a copy one byte longer per 3-byte start code).
#include <cstdlib>
#include <vector>

#include "decoder/Bitstream.h"

namespace {
void Inside(const SNalRange& r, size_t size) {
  if (r.length != 0 && (r.offset > size || r.length > size - r.offset)) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> unit(data, data + size);
  const SH264ParameterSets h264 = H264FindParameterSets(unit.data(), size);
  Inside(h264.sps, size);
  Inside(h264.pps, size);
  const SH265ParameterSets h265 = H265FindParameterSets(unit.data(), size);
  Inside(h265.vps, size);
  Inside(h265.sps, size);
  Inside(h265.pps, size);
  if (const auto sc = FindStartCode(unit.data(), size)) {
    if (sc->next > size || (sc->length != 3 && sc->length != 4)) abort();
  }
  std::vector<uint8_t> rebuilt;
  if (H265ToLengthPrefixed(unit.data(), size, rebuilt) == EH265Rewrite::Rebuilt &&
      (rebuilt.size() <= size || rebuilt.size() > size + size / 3 + 1))
    abort();
  unit.assign(data, data + size);
  AnnexBToLengthPrefixed(unit.data(), size);
  return 0;
}
