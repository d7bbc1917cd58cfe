#pragma once
#include <cstdint>

// Frame counters of both streams and the delivered throughput, as the
// receiver last reported them.
struct SUDPReceiverStatistics {
  uint64_t audioFramesLost = 0;
  uint64_t videoFramesLost = 0;
  uint64_t audioFramesRecovered = 0;
  uint64_t videoFramesRecovered = 0;
  uint64_t throughputKbps = 0;
};
