// Parameter-set finders and start-code rewrites of the video decoders, on small
// hand-made access units, truncated and hostile ones included.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "decoder/Bitstream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Concatenates byte runs to build access units.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// 4-byte and 3-byte Annex B start codes.
const Bytes kSc4{0, 0, 0, 1};
const Bytes kSc3{0, 0, 1};

// Expected ranges are header-byte offset and length, start code excluded; an empty range means not
// found.
struct SH264Case {
  const char* name;
  Bytes data;
  SNalRange sps, pps;
};

TEST(H264FindParameterSets, Table) {
  // In "annex b" the SPS header 0x67 sits at 4 and runs 3 bytes, so the PPS starts at 4 + 3 + 4 =
  // 11. Bits 5 and 6 of the header are ignored (0x27, 0x48) but the top bit is not, and data not
  // opening with a start code is read as 4-byte big-endian lengths.
  const std::vector<SH264Case> cases = {
      {"annex b", Cat({kSc4, {0x67, 0xAA, 0xBB}, kSc4, {0x68, 0xCC}, kSc4, {0x65, 0x11, 0x22}}), {4, 3}, {11, 2}},
      {"nal_ref_idc ignored", Cat({kSc4, {0x27, 0xAA}, kSc4, {0x48, 0xCC}, kSc4, {0x65, 0x11}}), {4, 2}, {10, 2}},
      {"forbidden bit kept in the type", Cat({kSc4, {0xE7, 0xAA}, kSc4, {0x68, 0xCC}, kSc4, {0x65}}), {}, {10, 2}},
      {"00 00 03 stepped over", Cat({kSc4, {0x67, 0, 0, 3, 1}, kSc4, {0x68, 0xCC}, kSc4, {0x65}}), {4, 5}, {13, 2}},
      {"pps runs to the end", Cat({kSc4, {0x67, 0xAA}, kSc4, {0x68, 0xCC}}), {4, 2}, {10, 2}},
      {"header byte last", Cat({kSc4, {0x67, 0xAA}, kSc4, {0x68}}), {4, 2}, {10, 1}},
      {"later sets replace earlier", Cat({kSc4, {0x67, 1}, kSc4, {0x68, 2}, kSc4, {0x67, 3, 4}, kSc4, {0x68, 5}}),
       {16, 3}, {23, 2}},
      {"3-byte start codes unseen", Cat({kSc4, {0x09, 0x10}, kSc3, {0x67, 0xAA}, kSc3, {0x68, 0xBB}}), {}, {}},
      {"too short", {0, 0, 0, 1}, {}, {}},
      {"empty", {}, {}, {}},
      {"length-prefixed", Cat({{0, 0, 0, 3, 0x67, 0xAA, 0xBB}, {0, 0, 0, 2, 0x68, 0xCC}, {0, 0, 0, 2, 0x65, 1}}),
       {4, 3}, {11, 2}},
      {"zero length ends the search", Cat({{0, 0, 0, 2, 0x67, 0xAA}, {0, 0, 0, 0}, {0, 0, 0, 2, 0x68, 0xCC}}), {4, 2}, {}},
      {"length past the end keeps what was found", Cat({{0, 0, 0, 2, 0x67, 0xAA}, {0, 0, 0, 9, 0x68, 0xCC}}), {4, 2}, {}},
      {"length near 2^32 does not wrap", Cat({{0, 0, 0, 2, 0x67, 0xAA}, {0xFF, 0xFF, 0xFF, 0xFE, 0x68, 0xCC}}), {4, 2}, {}},
      {"trailing bytes shorter than a length", Cat({{0, 0, 0, 2, 0x67, 0xAA}, {0, 0, 0, 1, 0x68}, {0, 0}}), {4, 2}, {10, 1}},
  };
  for (const SH264Case& c : cases) {
    const SH264ParameterSets sets = H264FindParameterSets(c.data.data(), c.data.size());
    EXPECT_EQ(sets.sps, c.sps) << c.name;
    EXPECT_EQ(sets.pps, c.pps) << c.name;
    // Complete only when both sets were found.
    EXPECT_EQ(sets.Complete(), c.sps.length && c.pps.length) << c.name;
  }
}

TEST(AnnexBToLengthPrefixed, Table) {
  const struct {
    const char* name;
    Bytes in, out;
  } cases[] = {
      {"two units", Cat({kSc4, {0x67, 0xAA}, kSc4, {0x68, 0xBB, 0xCC}}),
       Cat({{0, 0, 0, 2, 0x67, 0xAA}, {0, 0, 0, 3, 0x68, 0xBB, 0xCC}})},
      {"3-byte start code stays in the unit", Cat({kSc4, {0x09, 0x10}, kSc3, {0x65, 0xAA}}),
       Cat({{0, 0, 0, 7, 0x09, 0x10}, kSc3, {0x65, 0xAA}})},
      {"start code ending the data is unit bytes", Cat({kSc4, {0x65, 0xAA}, kSc4}),
       Cat({{0, 0, 0, 6, 0x65, 0xAA}, kSc4})},
      {"length-prefixed left alone", {0, 0, 0, 2, 0x65, 0xAA}, {0, 0, 0, 2, 0x65, 0xAA}},
      {"start code alone", kSc4, {0, 0, 0, 0}},
      {"shorter than a start code", {0, 0, 0}, {0, 0, 0}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    // A copy, because the rewrite changes the bytes in place.
    Bytes data = c.in;
    // Each 4-byte start code becomes the big-endian length of the bytes up to the next 4-byte
    // code, 3-byte codes and a trailing code counting as unit bytes: 09 10 00 00 01 65 AA gives 7.
    AnnexBToLengthPrefixed(data.data(), data.size());
    EXPECT_EQ(data, c.out) << c.name;
  }
}

TEST(FindStartCode, Table) {
  const struct {
    Bytes data;
    bool found;
    size_t next, length;
  } cases[] = {
      {{0, 0, 1, 0x40, 1}, true, 3, 3},
      {{0, 0, 0, 1, 0x40}, true, 4, 4},
      {{0xAA, 0, 0, 1, 0xBB}, true, 4, 3},
      {{0xAA, 0xBB, 0, 0, 1}, true, 5, 3},
      {{0xAA, 0xBB, 0xCC, 0xDD, 0xEE}, false, 0, 0},
      {{0, 0, 1, 0x40}, false, 0, 0},  // below 5 bytes
      {{}, false, 0, 0},
  };
  // next is the index just past the code and length is 3 or 4; a zero before 00 00 01 makes it 4,
  // and data under 5 bytes is never searched.
  for (const auto& c : cases) {
    const std::optional<SStartCode> sc = FindStartCode(c.data.data(), c.data.size());
    ASSERT_EQ(sc.has_value(), c.found);
    if (!sc) continue;
    EXPECT_EQ(sc->next, c.next);
    EXPECT_EQ(sc->length, c.length);
  }
}

// An H.265 unit: two header bytes for the type, then the payload.
Bytes Hevc(int type, Bytes payload = {0xAA, 0xBB}) {
  // Type 32 gives header bytes 0x40 0x01.
  return Cat({{static_cast<uint8_t>(type << 1), 0x01}, payload});
}

// With 4-byte codes the 4-byte VPS is at 4, the 5-byte SPS at 4 + 4 + 4 = 12 and the PPS at 12 + 5
// + 4 = 21. A unit is taken only when another start code ends it, the walk stops at types 1 and 19
// here, and 35 and 39 are passed over.
TEST(H265FindParameterSets, Table) {
  const Bytes vps = Hevc(32), sps = Hevc(33, {0xAA, 0xBB, 0xCC}), pps = Hevc(34), idr = Hevc(19, {1, 2, 3, 4});
  const struct {
    const char* name;
    Bytes data;
    SNalRange vps, sps, pps;
  } cases[] = {
      {"4-byte start codes", Cat({kSc4, vps, kSc4, sps, kSc4, pps, kSc4, idr}), {4, 4}, {12, 5}, {21, 4}},
      {"3-byte start codes", Cat({kSc3, vps, kSc3, sps, kSc3, pps, kSc3, idr}), {3, 4}, {10, 5}, {18, 4}},
      {"delimiter and SEI passed over", Cat({kSc4, Hevc(35), kSc4, vps, kSc4, sps, kSc4, Hevc(39), kSc4, pps, kSc4, idr}),
       {12, 4}, {20, 5}, {37, 4}},
      {"pps last unit not found", Cat({kSc4, vps, kSc4, sps, kSc4, pps}), {4, 4}, {12, 5}, {}},
      {"sets after the first slice not found", Cat({kSc4, vps, kSc4, idr, kSc4, sps, kSc4, pps, kSc4, idr}), {4, 4}, {}, {}},
      {"type below 10 stops the walk", Cat({kSc4, Hevc(1), kSc4, vps, kSc4, sps, kSc4, pps, kSc4, idr}), {}, {}, {}},
      {"no start code at offset 0", Cat({{0xAA}, kSc4, vps, kSc4, sps, kSc4, pps, kSc4, idr}), {}, {}, {}},
      {"truncated", Cat({kSc4, {0x40}}), {}, {}, {}},
  };
  for (const auto& c : cases) {
    const SH265ParameterSets sets = H265FindParameterSets(c.data.data(), c.data.size());
    EXPECT_EQ(sets.vps, c.vps) << c.name;
    EXPECT_EQ(sets.sps, c.sps) << c.name;
    EXPECT_EQ(sets.pps, c.pps) << c.name;
  }
}

TEST(H265ToLengthPrefixed, Table) {
  const struct {
    const char* name;
    Bytes in;
    EH265Rewrite how;
    Bytes out;
  } cases[] = {
      {"all 4-byte: in place", Cat({kSc4, {0x40, 1, 0xAA}, kSc4, {0x26, 1}}), EH265Rewrite::InPlace,
       Cat({{0, 0, 0, 3, 0x40, 1, 0xAA}, {0, 0, 0, 2, 0x26, 1}})},
      {"3-byte codes: one byte longer each", Cat({kSc3, {0x40, 1, 0xAA}, kSc4, {0x42, 1}, kSc3, {0x26, 1}}),
       EH265Rewrite::Rebuilt, Cat({{0, 0, 0, 3, 0x40, 1, 0xAA}, {0, 0, 0, 2, 0x42, 1}, {0, 0, 0, 2, 0x26, 1}})},
      {"start code ending the data: empty last unit", Cat({kSc4, {0x40, 1, 0xAA}, kSc3}), EH265Rewrite::Rebuilt,
       Cat({{0, 0, 0, 3, 0x40, 1, 0xAA}, {0, 0, 0, 0}})},
      {"no start code at offset 0", Cat({{0xAA}, kSc4, {0x40, 1}}), EH265Rewrite::Unchanged, Cat({{0xAA}, kSc4, {0x40, 1}})},
      {"length-prefixed", {0, 0, 0, 2, 0x26, 1}, EH265Rewrite::Unchanged, {0, 0, 0, 2, 0x26, 1}},
      {"truncated", {0, 0, 1, 0x40}, EH265Rewrite::Unchanged, {0, 0, 1, 0x40}},
  };
  for (const auto& c : cases) {
    Bytes data = c.in, rebuilt;
    // InPlace overwrites data; Rebuilt writes to rebuilt since each 3-byte code grows by one byte;
    // Unchanged when data has no start code at offset 0 or, as in the truncated case, is too
    // short.
    const EH265Rewrite how = H265ToLengthPrefixed(data.data(), data.size(), rebuilt);
    EXPECT_EQ(how, c.how) << c.name;
    // Compares whichever buffer holds the result.
    EXPECT_EQ(how == EH265Rewrite::Rebuilt ? rebuilt : data, c.out) << c.name;
    if (how == EH265Rewrite::Rebuilt) { EXPECT_EQ(data, c.in) << c.name; }  // the frame itself stays as it came
  }
}

}  // namespace
