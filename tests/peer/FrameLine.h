#pragma once
// The one line per frame that the camera program prints for each frame it sends
// and the probe for each frame it receives, so the two outputs compare line by
// line: kind, stream time stamp, size and CRC-32 of the payload.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/peer/ZvtpSender.h"

namespace peer {

const char* KindName(EMediaKind kind);
// "video ts=1001 size=4096 crc=1a2b3c4d"
std::string FrameLine(EMediaKind kind, uint64_t timeStamp, const uint8_t* data, size_t size);
// Payload bytes of generated frame `index`, the same for one seed on every run.
std::vector<uint8_t> MakePayload(uint64_t seed, EMediaKind kind, uint64_t index, size_t size);

}  // namespace peer
