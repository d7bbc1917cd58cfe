/*
 * A fake peer for a timing request and reply. A thread owned by the object receives fixed-size
 * requests, may drop or delay each one, and answers with the request's value and packet id plus a
 * camera tick count computed from host time through an offset and a drift. The test thread's
 * settings and the queue of pending replies are guarded by m_Mutex. The destructor stops the
 * thread and joins it.
 */
#include "tests/peer/CmrpResponder.h"

#include <algorithm>
#include <cmath>

#include "base/ByteReader.h"
#include "tests/peer/WireWriter.h"

namespace peer {

// Run starts at once on the new thread, so everything it uses must already be built when m_Thread
// is constructed.
CCmrpResponder::CCmrpResponder(uint16_t port, const std::string& address)
    : m_Socket(address, port), m_Thread([this] { Run(); }) {}

// The thread looks at the stop flag at least every idle wait (20 ms), so the join returns soon
// after.
CCmrpResponder::~CCmrpResponder() {
  m_Stop = true;
  m_Thread.join();
}

void CCmrpResponder::SetClock(int64_t offsetTicks, double driftPpm) {
  base::CLockGuard lock(m_Mutex);
  m_OffsetTicks = offsetTicks;
  m_DriftPpm = driftPpm;
}

uint64_t CCmrpResponder::CameraTicksAt(uint64_t hostNs) const {
  base::CLockGuard lock(m_Mutex);
  return TicksLocked(hostNs);
}

uint64_t CCmrpResponder::TicksLocked(uint64_t hostNs) const {
  // At zero drift, 1 s (1e9 ns) times 3/3125 gives 960000 ticks. At +100 ppm that becomes 960096
  // ticks, before the offset is added.
  long double ticks = static_cast<long double>(hostNs) * 3 / 3125 * (1 + static_cast<long double>(m_DriftPpm) / 1e6L);
  return static_cast<uint64_t>(m_OffsetTicks + std::llround(ticks));
}

void CCmrpResponder::SetDrop(double p, uint64_t seed) {
  base::CLockGuard lock(m_Mutex);
  m_DropP = p;
  m_Random.Seed(seed);
}

void CCmrpResponder::SetDelay(std::chrono::nanoseconds delay) {
  base::CLockGuard lock(m_Mutex);
  // A negative delay is clamped to zero.
  m_DelayNs = static_cast<uint64_t>(std::max<int64_t>(0, delay.count()));
}

bool CCmrpResponder::InjectRaw(const std::vector<uint8_t>& datagram) {
  base::CLockGuard lock(m_Mutex);
  // Nothing can be injected before a first valid request, since the reply goes to the last sender.
  return m_LastFrom.IsSet() && m_Socket.SendTo(datagram.data(), datagram.size(), m_LastFrom);
}

CCmrpResponder::SRequest CCmrpResponder::LastRequest() const {
  base::CLockGuard lock(m_Mutex);
  return m_LastRequest;
}

// Polls every 5 ms and returns false once the timeout has passed without enough replies.
bool CCmrpResponder::WaitReplies(uint64_t count, std::chrono::milliseconds timeout) const {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (m_Replies < count) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A 24-byte little-endian reply: magic, the request's value, the camera ticks, then the request's
// packet id.
std::vector<uint8_t> CCmrpResponder::MakeReply(const SRequest& request, uint64_t cameraTicks) {
  CWireWriter w;
  w.LE(kMagic, 4);
  w.LE(request.value, 4);
  w.LE(cameraTicks, 8);
  w.LE(request.packetId, 8);
  return w.Take();
}

bool CCmrpResponder::ParseRequest(const uint8_t* data, size_t size, SRequest& out) {
  // Only datagrams of exactly the request size that start with the magic are accepted.
  if (size != kRequestSize) return false;
  base::CByteReader r(data, size);
  if (r.U32LE() != kMagic) return false;
  out.value = r.U32LE();
  out.packetId = r.U64LE();
  return r.ok();
}

void CCmrpResponder::Run() {
  uint8_t buffer[64];
  while (!m_Stop) {
    // Sleeps until a datagram arrives, the earliest pending reply is due, or the idle wait ends.
    m_Socket.WaitReadableNs(NsUntilNextDue(HostNowNs()));
    SPeerAddress from;
    long n;
    // Drains every queued datagram before sending, so one wake handles a burst.
    while ((n = m_Socket.Receive(buffer, sizeof(buffer), from)) >= 0) {
      HandleDatagram(buffer, n, from, HostNowNs());
    }
    SendDue(HostNowNs());
  }
}

void CCmrpResponder::HandleDatagram(const uint8_t* data, long size, const SPeerAddress& from, uint64_t nowNs) {
  SRequest request;
  if (size < 0 || !ParseRequest(data, static_cast<size_t>(size), request)) {
    ++m_Malformed;
    return;
  }
  ++m_Requests;
  base::CLockGuard lock(m_Mutex);
  m_LastFrom = from;
  m_LastRequest = request;
  // The sender and request are recorded before the drop decision, so LastRequest and InjectRaw
  // still see a dropped request.
  if (m_Random.Chance(m_DropP)) return;
  SPending p{nowNs, nowNs + m_DelayNs, request, from};
  // upper_bound places a reply after every reply due at the same time, so replies with equal due
  // times keep their arrival order.
  auto at = std::upper_bound(m_Pending.begin(), m_Pending.end(), p.dueNs,
                             [](uint64_t due, const SPending& e) { return due < e.dueNs; });
  m_Pending.insert(at, p);
}

void CCmrpResponder::SendDue(uint64_t nowNs) {
  base::CLockGuard lock(m_Mutex);
  while (!m_Pending.empty() && m_Pending.front().dueNs <= nowNs) {
    const SPending& p = m_Pending.front();
    // Stamped in the middle of the round trip, as a link with symmetric latency would.
    std::vector<uint8_t> reply = MakeReply(p.request, TicksLocked(p.receivedNs + (HostNowNs() - p.receivedNs) / 2));
    if (m_Socket.SendTo(reply.data(), reply.size(), p.to)) ++m_Replies;
    // The front is popped only after the reply is built and sent, because p refers to it.
    m_Pending.pop_front();
  }
}

uint64_t CCmrpResponder::NsUntilNextDue(uint64_t nowNs) {
  base::CLockGuard lock(m_Mutex);
  constexpr uint64_t kIdleNs = 20000000;  // how often the stop flag is looked at
  if (m_Pending.empty()) return kIdleNs;
  uint64_t due = m_Pending.front().dueNs;
  // An overdue reply gives 0, which means no wait. Otherwise the wait is the time until the reply
  // is due, capped at kIdleNs.
  return due <= nowNs ? 0 : std::min(kIdleNs, due - nowNs);
}

}  // namespace peer
