#pragma once
// H.264 and H.265 access-unit parsing for the video decoders: where the
// parameter sets lie, and the rewrite from start codes to 4-byte lengths that
// the decompression session takes. Every function stays inside [data, data + size).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// One NAL unit inside an access unit: offset of its header byte, byte count.
// Length 0: not found.
struct SNalRange {
  size_t offset = 0;
  size_t length = 0;
  bool operator==(const SNalRange& o) const { return offset == o.offset && length == o.length; }
};

struct SH264ParameterSets {
  SNalRange sps, pps;
  bool Complete() const { return sps.length != 0 && pps.length != 0; }
};

struct SH265ParameterSets {
  SNalRange vps, sps, pps;
  bool Complete() const { return vps.length != 0 && sps.length != 0 && pps.length != 0; }
};

// Annex B (4-byte start codes only) or, when the unit does not begin with
// 00 00 00 01, 4-byte length prefixes. A later SPS or PPS replaces an earlier one.
SH264ParameterSets H264FindParameterSets(const uint8_t* data, size_t size);

// Replaces each 4-byte start code by the big-endian length of the unit after it.
// A payload that does not begin with 00 00 00 01 is taken as length-prefixed
// already and left alone; 3-byte start codes stay inside the unit before them.
void AnnexBToLengthPrefixed(uint8_t* data, size_t size);

struct SStartCode {
  size_t next;    // position just past the start code's 01
  size_t length;  // 3 or 4
};
// The first 00 00 01 (00 00 00 01 counts as 4 bytes); nothing below 5 bytes.
std::optional<SStartCode> FindStartCode(const uint8_t* data, size_t size);

// VPS, SPS and PPS standing before the first slice of an access unit that
// begins with a start code.
SH265ParameterSets H265FindParameterSets(const uint8_t* data, size_t size);

// How an H.265 access unit became length-prefixed.
enum class EH265Rewrite {
  Unchanged,  // no start code at offset 0: decoded as it is
  InPlace,    // every start code had 4 bytes and now holds its unit's length
  Rebuilt,    // 3-byte start codes: the length-prefixed copy is in `rebuilt`
};
EH265Rewrite H265ToLengthPrefixed(uint8_t* data, size_t size, std::vector<uint8_t>& rebuilt);
