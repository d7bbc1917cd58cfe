#pragma once
// What the media receiver reports to its stream session. Format and failure
// arrive on the receive thread, frames and statistics on the notifier thread.
#include <cstdint>
#include <memory>
#include <string>

#include "transport/EncodedFrame.h"
#include "transport/UDPReceiverStatistics.h"

class IMediaReceiverObserver {
 public:
  virtual void mediaReceiverOnConnect(uint32_t codec, uint32_t videoRateNumerator,
                                      uint32_t videoRateDenominator, uint32_t audioRateNumerator,
                                      uint32_t audioRateDenominator, uint8_t channels) = 0;
  virtual void mediaReceiverOnVideoPacket(const std::shared_ptr<CEncodedFrame>& frame,
                                          uint32_t mediaSessionId) = 0;
  virtual void mediaReceiverOnAudioPacket(const std::shared_ptr<CEncodedFrame>& frame,
                                          uint32_t mediaSessionId) = 0;
  virtual void mediaReceiverOnDidFailWithError(const std::string& message, int32_t code) = 0;
  virtual void mediaReceiverOnStatistics(SUDPReceiverStatistics& statistics) = 0;

 protected:
  // Never deleted through this interface: the session owns itself.
  ~IMediaReceiverObserver() = default;
};
