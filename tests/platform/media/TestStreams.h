#pragma once
// Streams encoded at test time from generated content, for the decoder tests:
// a picture pattern that shows its frame number, and a tone.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/videotoolbox/VideoToolbox.h"

namespace testing_media {

// Full-range 4:2:0 picture: luma, then Cb and Cr at half size.
struct SPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> y, cb, cr;
};

// Frame n of the pattern: smooth gradients that move, a black and a white bar
// (range checks), and the frame number as 8 blocks of one bit each.
SPicture Pattern(int width, int height, int n);
// The frame number the blocks of a picture show (full-range luma plane).
int ReadFrameNumber(const uint8_t* luma, size_t stride, int width, int height);

struct SAccessUnit {
  std::vector<uint8_t> data;  // Annex B
  int64_t pts;                // frame number
  bool key;
};

// Encodes `count` pattern frames with libavcodec ("libx264" or "libx265") in
// decode order: key frames every 15, `bFrames` B-frames between references,
// parameter sets in every key frame. Empty when the encoder cannot take the
// profile or bit depth.
std::vector<SAccessUnit> Encode(const std::string& encoder, int width, int height, int count,
                                const std::string& profile = {}, bool tenBit = false, int bFrames = 2);

// The NAL units of an Annex B access unit, start codes removed.
std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& au);
// The same units, each behind a 4-byte big-endian length.
std::vector<uint8_t> ToLengthPrefixed(const std::vector<uint8_t>& au);
// The same units, each behind a 4-byte start code (the encoders write 3-byte
// ones inside an access unit).
std::vector<uint8_t> WithFourByteStartCodes(const std::vector<uint8_t>& au);

using Units = std::vector<std::vector<uint8_t>>;

// The parameter sets of an Annex B key frame in the order the descriptions take
// them (SPS, PPS; or VPS, SPS, PPS), empty where missing.
Units ParameterSets(const std::vector<uint8_t>& au, bool hevc);
// CMVideoFormatDescriptionCreateFromH264/HEVCParameterSets over the sets.
OSStatus Describe(bool hevc, const Units& sets, CMFormatDescriptionRef* out, int nalUnitHeaderLength = 4);
// One access unit through a session the way the decoders hand it over: a block
// buffer that borrows an exactly sized copy (ASan sees any read past its end),
// a sample buffer with the description and time (pts x 1001 / 30000).
OSStatus DecodeOne(VTDecompressionSessionRef session, CMFormatDescriptionRef desc, const std::vector<uint8_t>& payload,
                   int64_t pts, uintptr_t refCon);

// PSNR in dB over all three planes of a '420f' picture against the pattern.
double Psnr(const SPicture& want, const uint8_t* luma, size_t lumaStride, const uint8_t* chroma, size_t chromaStride);

// Raw AAC-LC packets (no ADTS) of a tone, frames interleaved per channel with
// amplitude `amplitudes[channel]`.
std::vector<std::vector<uint8_t>> EncodeAacTone(int rate, int channels, double frequency,
                                                const std::vector<double>& amplitudes, int packets);

}  // namespace testing_media
