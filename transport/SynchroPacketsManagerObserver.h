#pragma once
// What the clock-sync transport tells the stream session; called on the
// transport's threads, never on the main thread. Failures and closes that the
// poller sees come while it holds its read lock: adding or removing an input
// from within such a call would wait for itself.
#include <cstdint>

class SynchroPacketsManagerObserver {
 public:
  // A send, receive or poll failure.
  virtual void onSynchroInputError(uint16_t inputId, int32_t error) = 0;
  // The input's socket reported closed and the input was removed.
  virtual void onSynchroInputDisconnected(uint16_t inputId) = 0;
  // One accepted sample: the camera time and the host times (ns) of the request
  // leaving and the reply arriving.
  virtual void onSynchroPacketReady(uint16_t inputId, uint64_t cameraTime, const uint64_t& requestTime,
                                    const uint64_t& replyTime) = 0;

 protected:
  ~SynchroPacketsManagerObserver() = default;  // never deleted through this interface
};
