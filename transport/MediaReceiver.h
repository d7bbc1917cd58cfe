#pragma once
#include <cstdint>
#include <string>

#include "transport/LogEntity.h"

class IMediaReceiverObserver;

// A source of one media session's encoded frames.
class IMediaReceiver : public ILogEntity {
 public:
  IMediaReceiver(IMediaReceiverObserver* observer, const std::string& ownerName,
                 const std::string& componentName)
      : ILogEntity(ownerName, componentName), m_pObserver(observer) {}
  ~IMediaReceiver() override = default;

  virtual void SetMediaFormat(uint32_t codec, uint32_t videoRateNumerator, uint32_t videoRateDenominator,
                              uint32_t audioRateNumerator, uint32_t audioRateDenominator,
                              uint8_t channels) = 0;

 protected:
  // Not owned: the session that creates the receiver observes it and outlives it.
  IMediaReceiverObserver* m_pObserver;
};
