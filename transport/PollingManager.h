#pragma once
// Readiness poller of the clock-sync sockets: tells its observer what arrived on
// which descriptor. Descriptors are compared as 16-bit values.
#include <cstdint>
#include <memory>

#include "transport/SyncPacket.h"

class IPollingManager {
 public:
  class IObserver {
   public:
    virtual void OnDescriptorClosed(uint16_t descriptor) = 0;
    virtual void OnDescriptorError(uint16_t descriptor, int error) = 0;
    virtual void OnPacketReceived(uint16_t descriptor, std::unique_ptr<CSyncPacket>& packet) = 0;
    virtual ~IObserver() = default;
  };

  explicit IPollingManager(IObserver* observer) : m_Observer(observer) {}
  virtual ~IPollingManager() = default;
  virtual bool AddDescriptor(uint16_t descriptor) = 0;
  virtual bool RemoveDescriptor(uint16_t descriptor) = 0;

 protected:
  IObserver* m_Observer;  // not owned; outlives the poller
};
