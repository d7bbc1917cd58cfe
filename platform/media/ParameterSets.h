#pragma once
// Reading H.264 and HEVC sequence parameter sets: what a format description
// tells of the pictures, and the decoder configuration records built from them.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace media {

// The largest width or height of a picture any format or buffer holds.
constexpr int32_t kMaxPictureDimension = 16384;

struct SVideoParameters {
  int32_t width;   // after the cropping (conformance) window
  int32_t height;
  int profile;     // profile_idc / general_profile_idc
  int chromaFormat;
  int bitDepthLuma;
  int bitDepthChroma;
};

// One NAL unit, header included, no start code. False for anything that is not
// a well-formed SPS of a picture size up to kMaxPictureDimension squared.
bool ParseH264Sps(const uint8_t* nal, size_t size, SVideoParameters& out);
bool ParseHevcSps(const uint8_t* nal, size_t size, SVideoParameters& out);

// 'avcC' from one SPS and one PPS; 'hvcC' from VPS, SPS and PPS (a parsed SPS);
// NAL units prefixed by 4-byte lengths.
std::vector<uint8_t> MakeAvcDecoderConfig(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps);
std::vector<uint8_t> MakeHevcDecoderConfig(const std::vector<uint8_t>& vps, const std::vector<uint8_t>& sps,
                                           const std::vector<uint8_t>& pps);

}  // namespace media
