/*
 * Finds H.264 and H.265 parameter sets in an access unit, and rewrites start-code units into
 * 4-byte big-endian length prefixes. FindStartCode is the shared scanner. ListUnits and
 * H265FindParameterSets call it on the rest of the buffer after each unit and turn its relative
 * positions into absolute ones. An H.265 unit with a 3-byte code needs one more byte, so for those
 * H265ToLengthPrefixed builds a larger copy.
 */
#include "decoder/Bitstream.h"

#include <algorithm>

#include "base/ByteReader.h"

namespace {

bool IsStartCode4(const uint8_t* data, size_t size, size_t at) {
  // size >= 4 is tested first so that size - 4 cannot wrap below zero.
  return size >= 4 && at <= size - 4 && data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 0 &&
         data[at + 3] == 1;
}

void PutBE32(uint8_t* at, size_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
}

void RecordH264(SH264ParameterSets& sets, uint8_t header, size_t offset, size_t length) {
  // Mask 0x9F clears the two nal_ref_idc bits, so 0x67 and 0x27 both give 7, an SPS.
  const uint8_t type = header & 0x9F;  // nal_ref_idc ignored, forbidden bit kept
  if (type == 7) sets.sps = {offset, length};
  if (type == 8) sets.pps = {offset, length};
}

// Bytes from `from` up to the next 00 00 00 or the end; 00 00 03 is stepped over whole.
size_t UnitLengthToZeroRun(const uint8_t* data, size_t size, size_t from) {
  size_t j = from;
  while (j < size) {
    // The size - j >= 3 test keeps the three-byte reads in bounds; near the end, single bytes are
    // counted instead.
    if (size - j >= 3 && data[j] == 0 && data[j + 1] == 0) {
      if (data[j + 2] == 0) break;
      if (data[j + 2] == 3) {
        j += 3;
        continue;
      }
    }
    ++j;
  }
  return j - from;
}

struct SUnit {
  size_t startCode;  // position of the start code
  size_t codeLength;
  size_t length;  // unit bytes after the start code
};

// Every unit of an access unit that begins with a start code; empty otherwise.
std::vector<SUnit> ListUnits(const uint8_t* data, size_t size) {
  std::vector<SUnit> units;
  const std::optional<SStartCode> first = FindStartCode(data, size);
  // first->next equals first->length only for a start code at offset 0; for example, 00 00 00 01
  // gives next 4 and length 4.
  if (!first || first->next != first->length) return units;
  size_t code = 0, codeLength = first->length, pos = first->next;
  for (;;) {
    const std::optional<SStartCode> sc = FindStartCode(data + pos, size - pos);
    if (!sc) {
      units.push_back({code, codeLength, size - pos});
      return units;
    }
    const size_t length = sc->next - sc->length;
    units.push_back({code, codeLength, length});
    // The next start code begins `length` bytes after pos, because its own next minus its length
    // is where it starts.
    code = pos + length;
    codeLength = sc->length;
    pos += sc->next;
  }
}

}  // namespace

SH264ParameterSets H264FindParameterSets(const uint8_t* data, size_t size) {
  SH264ParameterSets sets;
  if (size <= 4) return sets;
  if (IsStartCode4(data, size, 0)) {
    size_t i = 0;
    while (size - i >= 5) {
      if (!IsStartCode4(data, size, i)) {
        ++i;
        continue;
      }
      const size_t unit = i + 4;
      const uint8_t type = data[unit] & 0x9F;
      if (type == 7 || type == 8) {
        const size_t length = UnitLengthToZeroRun(data, size, unit);
        RecordH264(sets, data[unit], unit, length);
        // After an SPS or PPS the search goes on past the whole unit; other units skip only their
        // start code and header byte, five bytes in all.
        i = unit + length;
      } else {
        i += 5;
      }
    }
    return sets;
  }
  // Length-prefixed: a length that runs past the end stops the search, keeping
  // what was found before it.
  base::CByteReader reader(data, size);
  for (;;) {
    const uint32_t length = reader.U32();
    if (!reader.ok() || length == 0) break;
    // offset is the position of the unit's header byte, just past its length field.
    const size_t offset = size - reader.left();
    const uint8_t* unit = reader.Take(length);
    if (!unit) break;
    RecordH264(sets, unit[0], offset, length);
  }
  return sets;
}

void AnnexBToLengthPrefixed(uint8_t* data, size_t size) {
  size_t j = 0;
  while (j < size && IsStartCode4(data, size, j)) {
    size_t i = j + 4;
    while (i + 4 < size && !IsStartCode4(data, size, i)) ++i;
    // The last unit runs to the end of the buffer.
    if (i + 4 >= size) i = size;
    PutBE32(data + j, i - j - 4);
    j = i;
  }
}

std::optional<SStartCode> FindStartCode(const uint8_t* data, size_t size) {
  if (size < 5) return std::nullopt;
  for (size_t i = 2; i < size; ++i) {
    if (data[i] == 1 && data[i - 1] == 0 && data[i - 2] == 0)
      return SStartCode{i + 1, (i >= 3 && data[i - 3] == 0) ? size_t{4} : size_t{3}};
  }
  return std::nullopt;
}

SH265ParameterSets H265FindParameterSets(const uint8_t* data, size_t size) {
  SH265ParameterSets sets;
  if (size <= 4) return sets;
  const std::optional<SStartCode> first = FindStartCode(data, size);
  if (!first || first->next != first->length) return sets;
  size_t p = first->next;
  while (size - p > 4) {
    const int type = (data[p] >> 1) & 0x3F;
    // The loop also stops at a unit with no start code after it, so the last unit is never
    // recorded.
    if (type < 10 || (type >= 16 && type <= 21)) break;  // a slice: parameter sets come before it
    const std::optional<SStartCode> sc = FindStartCode(data + p, size - p);
    if (!sc) break;
    const SNalRange unit{p, sc->next - sc->length};
    if (type == 32) sets.vps = unit;
    if (type == 33) sets.sps = unit;
    if (type == 34) sets.pps = unit;
    p += sc->next;
  }
  return sets;
}

EH265Rewrite H265ToLengthPrefixed(uint8_t* data, size_t size, std::vector<uint8_t>& rebuilt) {
  const std::vector<SUnit> units = ListUnits(data, size);
  if (units.empty()) return EH265Rewrite::Unchanged;
  size_t short_codes = 0;
  for (const SUnit& u : units) short_codes += u.codeLength == 3 ? 1 : 0;
  if (short_codes == 0) {
    for (const SUnit& u : units) PutBE32(data + u.startCode, u.length);
    return EH265Rewrite::InPlace;
  }
  // Each 3-byte code grows by one byte: 00 00 01 with 5 bytes, then 00 00 00 01 with 3 bytes, is
  // 15 bytes and is rebuilt as 4+5+4+3 = 16.
  rebuilt.assign(size + short_codes, 0);
  size_t out = 0;
  for (const SUnit& u : units) {
    PutBE32(rebuilt.data() + out, u.length);
    const uint8_t* from = data + u.startCode + u.codeLength;
    std::copy(from, from + u.length, rebuilt.begin() + static_cast<long>(out + 4));
    out += 4 + u.length;
  }
  return EH265Rewrite::Rebuilt;
}
