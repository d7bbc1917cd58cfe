#pragma once
// Clock-sync responder of the simulated camera: answers each 16-byte "CMRP"
// request on its UDP port with a 24-byte reply carrying the camera's current time
// in 960 kHz ticks and the request's packet id.
//
// The camera clock is the host monotonic clock mapped through a settable offset
// and drift: ticks(h) = offset + round(h * 960000 / 1e9 * (1 + drift_ppm / 1e6)),
// h in host nanoseconds. Tests may drop replies (seeded, deterministic) and delay
// them; a delayed reply carries the camera time of the middle of its round trip,
// as a link with that much symmetric latency would.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "tests/peer/LoopbackSocket.h"

namespace peer {

class CCmrpResponder {
 public:
  static constexpr uint32_t kMagic = 0x50524D43;  // "CMRP" read little-endian
  static constexpr size_t kRequestSize = 16;
  static constexpr size_t kReplySize = 24;

  struct SRequest {
    uint32_t value = 0;
    uint64_t packetId = 0;
  };

  // Binds the loopback `address` and `port` (0: any free port) and starts answering.
  explicit CCmrpResponder(uint16_t port = 0, const std::string& address = "127.0.0.1");
  ~CCmrpResponder();
  CCmrpResponder(const CCmrpResponder&) = delete;
  CCmrpResponder& operator=(const CCmrpResponder&) = delete;

  uint16_t Port() const { return m_Socket.Port(); }

  void SetClock(int64_t offsetTicks, double driftPpm);
  // Camera time at host time `hostNs` under the current offset and drift.
  uint64_t CameraTicksAt(uint64_t hostNs) const;
  // Each request goes unanswered with probability `p`, drawn from `seed`.
  void SetDrop(double p, uint64_t seed = 1);
  // Round trip added to every reply.
  void SetDelay(std::chrono::nanoseconds delay);

  // Sends raw bytes to the last requester (malformed replies in tests); false when
  // no request has come yet.
  bool InjectRaw(const std::vector<uint8_t>& datagram);

  uint64_t RequestsReceived() const { return m_Requests; }
  uint64_t RepliesSent() const { return m_Replies; }
  uint64_t MalformedReceived() const { return m_Malformed; }
  SRequest LastRequest() const;
  // Waits up to `timeout` until `count` replies have gone out.
  bool WaitReplies(uint64_t count, std::chrono::milliseconds timeout) const;

  // Builds the reply bytes for a request (exposed for tests of the format).
  static std::vector<uint8_t> MakeReply(const SRequest& request, uint64_t cameraTicks);
  // Parses a request; false when the bytes are not a 16-byte "CMRP" request.
  static bool ParseRequest(const uint8_t* data, size_t size, SRequest& out);

 private:
  struct SPending {
    uint64_t receivedNs;
    uint64_t dueNs;
    SRequest request;
    SPeerAddress to;
  };

  void Run();
  void HandleDatagram(const uint8_t* data, long size, const SPeerAddress& from, uint64_t nowNs);
  void SendDue(uint64_t nowNs);
  uint64_t NsUntilNextDue(uint64_t nowNs);
  uint64_t TicksLocked(uint64_t hostNs) const REQUIRES(m_Mutex);

  CLoopbackSocket m_Socket;
  mutable base::CMutex m_Mutex;
  int64_t m_OffsetTicks GUARDED_BY(m_Mutex) = 0;
  double m_DriftPpm GUARDED_BY(m_Mutex) = 0;
  double m_DropP GUARDED_BY(m_Mutex) = 0;
  CSeededRandom m_Random GUARDED_BY(m_Mutex){1};
  uint64_t m_DelayNs GUARDED_BY(m_Mutex) = 0;
  SPeerAddress m_LastFrom GUARDED_BY(m_Mutex);
  SRequest m_LastRequest GUARDED_BY(m_Mutex);
  std::deque<SPending> m_Pending GUARDED_BY(m_Mutex);  // in due order
  std::atomic<uint64_t> m_Requests{0};
  std::atomic<uint64_t> m_Replies{0};
  std::atomic<uint64_t> m_Malformed{0};
  std::atomic<bool> m_Stop{false};
  std::thread m_Thread;
};

}  // namespace peer
