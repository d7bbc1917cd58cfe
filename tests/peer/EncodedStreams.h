#pragma once
// Pictures and sound the simulated camera sends: H.264 or H.265 pattern pictures
// and an AAC tone, encoded at run time.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/platform/media/TestStreams.h"

struct SEncodedStreams {
  std::vector<testing_media::SAccessUnit> video;  // key frames every 15, no B-frames
  std::vector<std::vector<uint8_t>> audio;        // 64 AAC packets of a 1 kHz tone
};

// Encoded once per encoder and size for the whole program.
const SEncodedStreams& EncodedStreams(const std::string& encoder, int width, int height, int count);
