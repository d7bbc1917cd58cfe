/*
 * Encodes pictures and an AAC tone on first use and caches them for the whole program, keyed by
 * encoder, size and picture count.
 */
#include "tests/peer/EncodedStreams.h"

#include <map>

const SEncodedStreams& EncodedStreams(const std::string& encoder, int width, int height, int count) {
  static std::map<std::string, SEncodedStreams> cache;
  const std::string key = encoder + std::to_string(width) + "x" + std::to_string(height) + "/" + std::to_string(count);
  auto it = cache.find(key);
  if (it == cache.end()) {
    SEncodedStreams e;
    e.video = testing_media::Encode(encoder, width, height, count, {}, false, 0);
    // H.264 sources put a 4-byte start code before every unit.
    if (encoder == "libx264")
      for (auto& u : e.video) u.data = testing_media::WithFourByteStartCodes(u.data);
    e.audio = testing_media::EncodeAacTone(48000, 2, 1000.0, {0.5, 0.5}, 64);
    // References returned earlier stay valid, because std::map never moves its elements when
    // others are inserted.
    it = cache.emplace(key, std::move(e)).first;
  }
  return it->second;
}
