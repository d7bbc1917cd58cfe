#pragma once
// libavcodec alone on one thread decoding a stream at its picture rate, beside
// whatever else runs: a decoder that sleeps between pictures finds its caches
// cooled by the other processes, as the application's does, which a decoder
// running flat out never sees.
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/platform/media/TestStreams.h"

namespace bench {

struct SPacedDecode {
  int64_t cpuNs = 0;     // the decoding thread spent in the decode calls
  int64_t pictures = 0;  // that came out of the decoder; 0 when it could not decode
};

class CPacedDecode {
 public:
  // H.264 access units (Annex B) in decode order, the first a key frame, decoded
  // over and over: one each `pictureNs` from `fromNs` on the steady clock until `toNs`.
  CPacedDecode(const std::vector<testing_media::SAccessUnit>& units, int64_t fromNs, int64_t toNs, double pictureNs);
  ~CPacedDecode();
  CPacedDecode(const CPacedDecode&) = delete;
  CPacedDecode& operator=(const CPacedDecode&) = delete;

  // Once the last picture is done.
  SPacedDecode Result();

 private:
  void Run(const std::vector<testing_media::SAccessUnit>& units, int64_t fromNs, int64_t toNs, double pictureNs);

  SPacedDecode m_Result;
  std::thread m_Thread;
};

}  // namespace bench
