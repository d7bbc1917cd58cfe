// Sequence parameter sets come from the network: every field is read through a
// bounded bit cursor over the unescaped payload, and every count that sizes a
// loop is checked against the limits of the standard first.
#include "platform/media/ParameterSets.h"

#include "base/ByteReader.h"

namespace media {
namespace {

// The payload without its emulation prevention bytes (00 00 03 -> 00 00).
std::vector<uint8_t> Unescape(const uint8_t* data, size_t size) {
  // Unescaping only drops bytes, so reserving the input size is enough.
  std::vector<uint8_t> out;
  out.reserve(size);
  base::CByteReader r(data, size);
  int zeros = 0;
  while (r.left() > 0) {
    const uint8_t b = r.U8();
    // A 3 after two or more zeros is dropped and the zero count restarts, so 00 00 03 00 00 03
    // becomes 00 00 00 00.
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
  return out;
}

// Reads bits most significant first; past the end it yields zeros and goes bad.
class CBitReader {
 public:
  // Keeps a reference to the vector, so the vector must outlive the reader; each parser keeps its
  // rbsp alive for the whole parse.
  explicit CBitReader(const std::vector<uint8_t>& bytes) : m_Bytes(bytes) {}
  bool ok() const { return !m_Bad; }

  uint32_t U(int bits) {
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i) v = (v << 1) | Bit();
    return v;
  }
  void Skip(int bits) {
    for (int i = 0; i < bits; ++i) Bit();
  }
  // Exp-Golomb; values above 2^31 - 2 mark the cursor bad.
  uint32_t Ue() {
    int zeros = 0;
    // Past the end, Bit keeps returning 0, so the m_Bad test is what ends this loop; more than 31
    // leading zeros cannot give a 32-bit value.
    while (Bit() == 0) {
      if (m_Bad || ++zeros > 31) {
        m_Bad = true;
        return 0;
      }
    }
    if (zeros == 0) return 0;
    // The code number is 2^zeros - 1 plus the next `zeros` bits: 00101 has two zeros, then 01, so
    // 3 + 1 = 4. With 31 zeros the sum can reach 2^32 - 2, hence 64 bits.
    const uint64_t v = (uint64_t{1} << zeros) - 1 + U(zeros);
    if (v > 0x7FFFFFFEu) {
      m_Bad = true;
      return 0;
    }
    return static_cast<uint32_t>(v);
  }
  int32_t Se() {
    const uint32_t k = Ue();
    // Odd code numbers map to positive values and even ones to negative: 1 -> 1, 2 -> -1, 3 -> 2,
    // 4 -> -2. The Ue cap keeps (k + 1) / 2 within int32.
    return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }

 private:
  uint32_t Bit() {
    if (m_Pos >= m_Bytes.size() * 8) {
      m_Bad = true;
      return 0;
    }
    const uint32_t b = (m_Bytes[m_Pos / 8] >> (7 - m_Pos % 8)) & 1;
    ++m_Pos;
    return b;
  }
  const std::vector<uint8_t>& m_Bytes;
  size_t m_Pos = 0;
  bool m_Bad = false;
};

// The profile_idc values whose SPS carries chroma_format_idc, bit depths and scaling matrices;
// every other profile is 4:2:0 at 8 bits.
bool IsHighProfile(uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83:
    case 86: case 118: case 128: case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

void SkipScalingList(CBitReader& br, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && br.ok(); ++j) {
    // Reads only to move the cursor past the list. A delta is read while the next scale is
    // nonzero; once it turns 0, no more bits are read.
    if (next != 0) next = (last + br.Se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

// Width and height from the coded size less the cropping window (in chroma units).
bool Crop(int64_t codedW, int64_t codedH, int64_t unitX, int64_t unitY, const uint32_t (&win)[4],
          SVideoParameters& out) {
  // int64 keeps this from overflowing. Example: coded 1920 x 1088, 4:2:0 progressive (units 2 x 2)
  // and a bottom offset of 4 give 1920 x 1080.
  const int64_t w = codedW - unitX * (int64_t{win[0]} + win[1]);
  const int64_t h = codedH - unitY * (int64_t{win[2]} + win[3]);
  // Bounding the coded size also bounds the cropped size; a window that covers the whole picture
  // is refused.
  if (codedW > kMaxPictureDimension || codedH > kMaxPictureDimension || w <= 0 || h <= 0) return false;
  out.width = static_cast<int32_t>(w);
  out.height = static_cast<int32_t>(h);
  return true;
}

}  // namespace

bool ParseH264Sps(const uint8_t* nal, size_t size, SVideoParameters& out) {
  // The low five bits of the header byte are nal_unit_type, and 7 is an SPS.
  if (size < 2 || (nal[0] & 0x1F) != 7) return false;
  const std::vector<uint8_t> rbsp = Unescape(nal + 1, size - 1);
  CBitReader br(rbsp);
  SVideoParameters p{};
  p.profile = static_cast<int>(br.U(8));
  br.Skip(16);  // constraint flags, level
  if (br.Ue() > 31) return false;
  p.chromaFormat = 1;
  p.bitDepthLuma = p.bitDepthChroma = 8;
  bool separateColourPlanes = false;
  if (IsHighProfile(static_cast<uint32_t>(p.profile))) {
    const uint32_t chroma = br.Ue();
    if (chroma > 3) return false;
    p.chromaFormat = static_cast<int>(chroma);
    // Only 4:4:4 carries separate_colour_plane_flag; when it is set, ChromaArrayType becomes 0
    // below.
    if (chroma == 3) separateColourPlanes = br.U(1) != 0;
    const uint32_t depthLuma = br.Ue(), depthChroma = br.Ue();
    if (depthLuma > 6 || depthChroma > 6) return false;
    p.bitDepthLuma = static_cast<int>(depthLuma) + 8;
    p.bitDepthChroma = static_cast<int>(depthChroma) + 8;
    br.Skip(1);  // qpprime_y_zero_transform_bypass_flag
    if (br.U(1)) {
      // 8 scaling lists, or 12 for 4:4:4; the first six are 4x4 (16 entries), the rest 8x8 (64).
      for (int i = 0; i < (chroma != 3 ? 8 : 12) && br.ok(); ++i)
        if (br.U(1)) SkipScalingList(br, i < 6 ? 16 : 64);
    }
  }
  if (br.Ue() > 12) return false;  // log2_max_frame_num_minus4
  const uint32_t pocType = br.Ue();
  if (pocType == 0) {
    if (br.Ue() > 12) return false;
  } else if (pocType == 1) {
    br.Skip(1);
    br.Se();
    br.Se();
    const uint32_t cycle = br.Ue();
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle && br.ok(); ++i) br.Se();
  } else if (pocType != 2) {
    return false;
  }
  br.Ue();      // max_num_ref_frames
  br.Skip(1);   // gaps_in_frame_num_value_allowed_flag
  const int64_t widthMbs = int64_t{br.Ue()} + 1;
  const int64_t heightMapUnits = int64_t{br.Ue()} + 1;
  // 0 for field coding, so (2 - frameMbsOnly) doubles the height in map units and the vertical
  // crop unit.
  const int64_t frameMbsOnly = br.U(1);
  if (!frameMbsOnly) br.Skip(1);  // mb_adaptive_frame_field_flag
  br.Skip(1);                     // direct_8x8_inference_flag
  uint32_t win[4] = {0, 0, 0, 0};
  if (br.U(1))
    for (uint32_t& v : win) v = br.Ue();
  // This one check covers every read so far, including reads whose zero result passed an earlier
  // range test.
  if (!br.ok()) return false;
  const int chromaArrayType = separateColourPlanes ? 0 : p.chromaFormat;
  // Crop units: 4:2:0 gives 2 x 2, 4:2:2 gives 2 x 1, and 4:4:4, monochrome or separate planes
  // give 1 x 1; 4:2:0 field coding gives unitY = 4.
  const int64_t subW = (chromaArrayType == 1 || chromaArrayType == 2) ? 2 : 1;
  const int64_t subH = chromaArrayType == 1 ? 2 : 1;
  const int64_t unitX = chromaArrayType == 0 ? 1 : subW;
  const int64_t unitY = (chromaArrayType == 0 ? 1 : subH) * (2 - frameMbsOnly);
  if (!Crop(widthMbs * 16, heightMapUnits * 16 * (2 - frameMbsOnly), unitX, unitY, win, p)) return false;
  // out is written only after every check passes, so a failed parse leaves it unchanged.
  out = p;
  return true;
}

bool ParseHevcSps(const uint8_t* nal, size_t size, SVideoParameters& out) {
  // The HEVC NAL header is two bytes; bits 1..6 of the first are nal_unit_type, and 33 is an SPS.
  if (size < 3 || ((nal[0] >> 1) & 0x3F) != 33) return false;
  const std::vector<uint8_t> rbsp = Unescape(nal + 2, size - 2);
  CBitReader br(rbsp);
  SVideoParameters p{};
  br.Skip(4);  // sps_video_parameter_set_id
  const uint32_t maxSubLayersMinus1 = br.U(3);
  // Allowed values run from 0 to 6, which keeps the eight-entry flag arrays below in bounds.
  if (maxSubLayersMinus1 > 6) return false;
  br.Skip(1);  // sps_temporal_id_nesting_flag
  // profile_tier_level: general part
  br.Skip(3);  // profile space, tier
  p.profile = static_cast<int>(br.U(5));
  // 32 compatibility flags, 48 bits of source and constraint flags, then general_level_idc.
  br.Skip(32 + 48 + 8);  // compatibility flags, constraint flags, level
  bool subProfile[8] = {}, subLevel[8] = {};
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    subProfile[i] = br.U(1) != 0;
    subLevel[i] = br.U(1) != 0;
  }
  // The sub-layer flag pairs are padded to eight: maxSubLayersMinus1 = 1 reads one pair and skips
  // 2 * 7 = 14 bits.
  if (maxSubLayersMinus1 > 0) br.Skip(2 * static_cast<int>(8 - maxSubLayersMinus1));
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (subProfile[i]) br.Skip(88);
    if (subLevel[i]) br.Skip(8);
  }
  if (br.Ue() > 15) return false;  // sps_seq_parameter_set_id
  const uint32_t chroma = br.Ue();
  if (chroma > 3) return false;
  p.chromaFormat = static_cast<int>(chroma);
  bool separateColourPlanes = false;
  if (chroma == 3) separateColourPlanes = br.U(1) != 0;
  // Unlike H.264's macroblock counts, these are the coded size in luma samples.
  const int64_t codedW = br.Ue(), codedH = br.Ue();
  uint32_t win[4] = {0, 0, 0, 0};
  if (br.U(1))
    for (uint32_t& v : win) v = br.Ue();
  const uint32_t depthLuma = br.Ue(), depthChroma = br.Ue();
  // bit_depth_minus8 up to 8 allows 8 to 16 bits.
  if (!br.ok() || depthLuma > 8 || depthChroma > 8) return false;
  p.bitDepthLuma = static_cast<int>(depthLuma) + 8;
  p.bitDepthChroma = static_cast<int>(depthChroma) + 8;
  const int chromaArrayType = separateColourPlanes ? 0 : p.chromaFormat;
  const int64_t unitX = (chromaArrayType == 1 || chromaArrayType == 2) ? 2 : 1;
  const int64_t unitY = chromaArrayType == 1 ? 2 : 1;
  if (!Crop(codedW, codedH, unitX, unitY, win, p)) return false;
  out = p;
  return true;
}

namespace {

void PutU16(std::vector<uint8_t>& v, size_t n) {
  v.push_back(static_cast<uint8_t>(n >> 8));
  v.push_back(static_cast<uint8_t>(n));
}

}  // namespace

// sps[1..3] are profile, compatibility and level, so the SPS needs four bytes; 0xFF sets
// lengthSizeMinusOne to 3 and 0xE1 announces one SPS.
std::vector<uint8_t> MakeAvcDecoderConfig(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps) {
  // version, profile, compatibility, level, 4-byte lengths, one SPS
  std::vector<uint8_t> c = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
  PutU16(c, sps.size());
  c.insert(c.end(), sps.begin(), sps.end());
  // One PPS; each unit is preceded by its 16-bit big-endian size.
  c.push_back(1);
  PutU16(c, pps.size());
  c.insert(c.end(), pps.begin(), pps.end());
  return c;
}

std::vector<uint8_t> MakeHevcDecoderConfig(const std::vector<uint8_t>& vps, const std::vector<uint8_t>& sps,
                                           const std::vector<uint8_t>& pps) {
  SVideoParameters p{};
  ParseHevcSps(sps.data(), sps.size(), p);
  // The first 13 bytes after the NAL header: layer counts, then the general
  // profile, tier and level exactly as the record repeats them.
  const std::vector<uint8_t> rbsp = Unescape(sps.data() + 2, sps.size() - 2);
  uint8_t head[13] = {};
  // The first byte holds vps id (4 bits), max_sub_layers_minus1 (3 bits) and the nesting flag (1
  // bit). A shorter payload leaves zeros.
  for (size_t i = 0; i < sizeof head && i < rbsp.size(); ++i) head[i] = rbsp[i];
  // Example: head[0] = 0x03 gives ((0x03 >> 1) & 7) + 1 = 2 sub-layers, with nesting 1.
  const uint8_t subLayers = static_cast<uint8_t>(((head[0] >> 1) & 7) + 1);
  const uint8_t nested = head[0] & 1;
  std::vector<uint8_t> c(head, head + 13);
  // 23 bytes of fixed header, plus 5 bytes of array and unit header for each of the three units.
  c.reserve(23 + 15 + vps.size() + sps.size() + pps.size());
  // That first byte becomes the version; its sub-layer fields reappear in the byte built below.
  c[0] = 1;  // configurationVersion
  // min_spatial_segmentation_idc 0, parallelismType 0, chroma format, bit depths minus 8,
  // avgFrameRate 0, then sub-layers, nesting and lengthSizeMinusOne 3, then three arrays.
  c.insert(c.end(), {0xF0, 0x00, 0xFC, static_cast<uint8_t>(0xFC | p.chromaFormat),
                     static_cast<uint8_t>(0xF8 | (p.bitDepthLuma - 8)),
                     static_cast<uint8_t>(0xF8 | (p.bitDepthChroma - 8)), 0, 0,
                     static_cast<uint8_t>((subLayers << 3) | (nested << 2) | 3), 3});
  for (const std::vector<uint8_t>* nal : {&vps, &sps, &pps}) {
    // Completeness bit plus the NAL type from the unit's own header, a count of one, then the
    // length-prefixed unit.
    c.push_back(static_cast<uint8_t>(0x80 | (((*nal)[0] >> 1) & 0x3F)));
    PutU16(c, 1);
    PutU16(c, nal->size());
    c.insert(c.end(), nal->begin(), nal->end());
  }
  return c;
}

}  // namespace media
