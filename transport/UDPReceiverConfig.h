#pragma once
// The receiver's configuration, built by the stream session from its latency.
// Most values are also sent to the source in the hello.
#include <cstdint>

// The last six values of the configuration; the source reads them, the receiver
// only sends them.
struct SUDPHelloParams {
  SUDPHelloParams() = default;
  int32_t param1 = 2;
  int32_t param2 = 1;
  int32_t param3 = 5000;
  int32_t param4 = 250000;
  int32_t param5 = 1000;
  int32_t param6 = 1000000;
};

struct SUDPReceiverConfig {
  int32_t latencyMs = 0;
  int32_t keyFrameLatencyMs = 0;
  int32_t halfLatency1Ms = 0;
  int32_t halfLatency2Ms = 0;
  int32_t confirmIntervalMs = 0;
  int32_t repeatIntervalMs = 0;
  int32_t thirdLatencyMs = 0;
  int32_t statisticsIntervalMs = 0;
  SUDPHelloParams hello;
};
