/*
 * Formats the per-frame comparison line with a zlib CRC-32 of the payload, and generates payload
 * bytes that depend only on seed, kind and frame index.
 */
#include "tests/peer/FrameLine.h"

#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace peer {

const char* KindName(EMediaKind kind) { return kind == EMediaKind::Video ? "video" : "audio"; }

std::string FrameLine(EMediaKind kind, uint64_t timeStamp, const uint8_t* data, size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  for (size_t done = 0; done < size;) {  // crc32 takes at most a uInt at a time
    // Pieces of at most 2^30 bytes fit a uInt; feeding them in turn keeps one running CRC.
    uInt n = static_cast<uInt>(std::min<size_t>(size - done, 1u << 30));
    crc = crc32(crc, data + done, n);
    done += n;
  }
  char line[96];
  std::snprintf(line, sizeof(line), "%s ts=%" PRIu64 " size=%zu crc=%08lx", KindName(kind), timeStamp, size,
                static_cast<unsigned long>(crc));
  return line;
}

std::vector<uint8_t> MakePayload(uint64_t seed, EMediaKind kind, uint64_t index, size_t size) {
  // The low bit separates the kinds, so video and audio frames of one index get different bytes.
  CSeededRandom random(seed * 0x100000001B3ull ^ (index << 1 | (kind == EMediaKind::Audio ? 1 : 0)));
  std::vector<uint8_t> payload(size);
  for (size_t i = 0; i < size; i += 8) {
    uint64_t v = random.Next();
    for (size_t j = 0; j < 8 && i + j < size; ++j) payload[i + j] = static_cast<uint8_t>(v >> (8 * j));
  }
  return payload;
}

}  // namespace peer
