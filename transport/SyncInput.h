#pragma once
// One camera's clock-sync input: a UDP socket bound to the local address and
// connected to the camera's sync port, its outstanding requests and the replies
// received but not yet matched.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/MonotonicClock.h"
#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "transport/LogEntity.h"
#include "transport/SyncPacket.h"
#include "transport/SyncRequest.h"
#include "transport/UDPSocket.h"

class CSyncInput : public ILogEntity {
 public:
  // Socket set-up failures are reported on standard error; the input exists
  // anyway and its sends fail later.
  CSyncInput(uint16_t inputId, const std::string& localAddress, const std::string& cameraAddress, uint16_t localPort,
             uint16_t cameraSyncPort, uint32_t requestValue, int32_t maxRoundTripMs, const std::string& ownerName);

  // The descriptor as the poller compares it (16 bits); 0 when there is none.
  uint16_t GetDescriptor() const;
  bool HasDescriptor() const { return m_Socket.getDescriptor() != -1; }
  int GetSocketDescriptor() const { return m_Socket.getDescriptor(); }

  uint16_t GetInputId() const { return m_InputId; }
  uint32_t GetRequestValue() const { return m_RequestValue; }
  int32_t GetMaxRoundTrip() const { return m_MaxRoundTrip; }

  // Outstanding requests. A request is stored before it is sent, so that a reply
  // arriving at once finds it; requests left unanswered for longer than any
  // usable round trip are dropped here, so a silent camera costs nothing.
  void StoreRequest(std::unique_ptr<CSyncRequest> request) EXCLUDES(m_RequestsLock);
  void DropRequest(uint64_t packetId) EXCLUDES(m_RequestsLock);
  std::unique_ptr<CSyncRequest> TakeRequest(uint64_t packetId) EXCLUDES(m_RequestsLock);
  // Counts a request that went out, at host time `now`.
  void RequestSent(uint64_t now) EXCLUDES(m_RequestsLock);
  uint64_t GetLastSendTime() const EXCLUDES(m_RequestsLock);
  uint64_t GetRequestsSent() const EXCLUDES(m_RequestsLock);
  size_t OutstandingRequests() const EXCLUDES(m_RequestsLock);

  void AddReceived(std::unique_ptr<CSyncPacket> packet) EXCLUDES(m_ReceivedLock);
  std::map<uint64_t, std::unique_ptr<CSyncPacket>> TakeReceived() EXCLUDES(m_ReceivedLock);

 private:
  int32_t m_MaxRoundTrip;
  UDPSocket m_Socket;
  CMonotonicClock m_Clock;
  mutable base::CMutex m_ReceivedLock;
  mutable base::CMutex m_RequestsLock;
  std::map<uint64_t, std::unique_ptr<CSyncPacket>> m_Received GUARDED_BY(m_ReceivedLock);
  std::map<uint64_t, std::unique_ptr<CSyncRequest>> m_Requests GUARDED_BY(m_RequestsLock);
  std::string m_LocalAddress;
  std::string m_CameraAddress;
  uint16_t m_InputId;
  uint32_t m_RequestValue;
  uint16_t m_LocalPort;
  uint16_t m_CameraSyncPort;
  uint64_t m_LastSendTime GUARDED_BY(m_RequestsLock);
  uint64_t m_RequestsSent GUARDED_BY(m_RequestsLock) = 0;
};
