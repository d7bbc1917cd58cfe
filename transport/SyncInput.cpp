/*
 * Holds one camera's sync socket and two keyed stores: requests awaiting a reply, under
 * m_RequestsLock, and replies received but not yet matched, under m_ReceivedLock. The write side
 * stores a request, sends it and counts it. The poller adds replies. The read side takes every
 * reply at once and looks each one up by packet id; that lookup removes the request, so a second
 * reply with the same id finds nothing. Expired requests are pruned only when a new one is stored.
 */
#include "transport/SyncInput.h"

#include "transport/CoreErrorLine.h"

namespace {

// A reply is used only within the maximum round trip (counted in whole
// milliseconds, so up to one more); beyond that a second of slack covers a read
// thread that is late in matching what the poller received in time.
uint64_t RequestLifetimeNs(int32_t maxRoundTripMs) {
  // Widened to 64 bits before adding, so INT32_MAX cannot overflow. Example: 200 ms gives 201, so
  // the lifetime is 201,000,000 + 1,000,000,000 = 1,201,000,000 ns.
  int64_t ms = static_cast<int64_t>(maxRoundTripMs) + 1;
  // A negative maximum clamps to 0, which leaves only the one second of slack.
  if (ms < 0) ms = 0;
  return static_cast<uint64_t>(ms) * 1000000ull + 1000000000ull;
}

}  // namespace

// m_Clock is declared before m_LastSendTime, so it is already constructed when the last-send time
// is seeded with the current time.
CSyncInput::CSyncInput(uint16_t inputId, const std::string& localAddress, const std::string& cameraAddress,
                       uint16_t localPort, uint16_t cameraSyncPort, uint32_t requestValue, int32_t maxRoundTripMs,
                       const std::string& ownerName)
    : ILogEntity(ownerName, "CSyncInput"),
      m_MaxRoundTrip(maxRoundTripMs),
      m_Socket(localAddress, localPort),
      m_LocalAddress(localAddress),
      m_CameraAddress(cameraAddress),
      m_InputId(inputId),
      m_RequestValue(requestValue),
      m_LocalPort(localPort),
      m_CameraSyncPort(cameraSyncPort),
      m_LastSendTime(m_Clock.NowNs()) {
  // Each set-up failure is only logged, and the later steps still run on the same socket.
  if (!m_Socket.createDescriptor())
    WriteCoreErrorLine("%s::Create Descriptor Socket fails ip:[%s] port:[%d]", GetName(), m_LocalAddress.c_str(),
                       m_LocalPort);
  m_Socket.setNetServiceType(NET_SERVICE_TYPE_VO);
  if (!m_Socket.bindLocal(m_LocalAddress, m_LocalPort))
    WriteCoreErrorLine("%s::Bind Socket fails ip:[%s] port:[%d]", GetName(), m_LocalAddress.c_str(), m_LocalPort);
  if (!m_Socket.connectRemote(m_CameraAddress, m_CameraSyncPort, ""))
    WriteCoreErrorLine("%s::Connect Socket fails ip:[%s] port:[%d]", GetName(), m_CameraAddress.c_str(),
                       m_CameraSyncPort);
  m_Socket.setNonBlockMode();
  m_Socket.setReuseAddress(1);
}

// A missing descriptor (-1) is reported as 0; other values keep their low 16 bits.
uint16_t CSyncInput::GetDescriptor() const {
  int fd = m_Socket.getDescriptor();
  return fd == -1 ? 0 : static_cast<uint16_t>(fd);
}

void CSyncInput::StoreRequest(std::unique_ptr<CSyncRequest> request) {
  base::CLockGuard lock(m_RequestsLock);
  const uint64_t lifetime = RequestLifetimeNs(m_MaxRoundTrip);
  for (auto it = m_Requests.begin(); it != m_Requests.end();) {
    // Prunes against the new request's send time, not a separate clock read. Example: with a
    // 1,201,000,000 ns lifetime, a request sent 1.3 s before the new one is erased.
    if (request->m_SendTime - it->second->m_SendTime > lifetime)
      it = m_Requests.erase(it);
    else
      ++it;
  }
  uint64_t id = request->m_PacketId;
  // Ids come from one process-wide counter; an equal id would overwrite the stored entry.
  m_Requests[id] = std::move(request);
}

void CSyncInput::DropRequest(uint64_t packetId) {
  base::CLockGuard lock(m_RequestsLock);
  m_Requests.erase(packetId);
}

std::unique_ptr<CSyncRequest> CSyncInput::TakeRequest(uint64_t packetId) {
  base::CLockGuard lock(m_RequestsLock);
  auto it = m_Requests.find(packetId);
  if (it == m_Requests.end()) return nullptr;
  // The request is moved out before its map entry is erased. A null result means the id is
  // unknown, was already taken or was pruned.
  std::unique_ptr<CSyncRequest> request = std::move(it->second);
  m_Requests.erase(it);
  return request;
}

// Under the requests lock, so ChooseInput reads the send time and the count consistently.
void CSyncInput::RequestSent(uint64_t now) {
  base::CLockGuard lock(m_RequestsLock);
  m_LastSendTime = now;
  ++m_RequestsSent;
}

uint64_t CSyncInput::GetLastSendTime() const {
  base::CLockGuard lock(m_RequestsLock);
  return m_LastSendTime;
}

uint64_t CSyncInput::GetRequestsSent() const {
  base::CLockGuard lock(m_RequestsLock);
  return m_RequestsSent;
}

size_t CSyncInput::OutstandingRequests() const {
  base::CLockGuard lock(m_RequestsLock);
  return m_Requests.size();
}

void CSyncInput::AddReceived(std::unique_ptr<CSyncPacket> packet) {
  base::CLockGuard lock(m_ReceivedLock);
  uint64_t id = packet->m_PacketId;
  // A second reply with the same id, arriving before the read side drains, replaces the first.
  m_Received[id] = std::move(packet);
}

std::map<uint64_t, std::unique_ptr<CSyncPacket>> CSyncInput::TakeReceived() {
  // Swapping out the whole map lets matching run without m_ReceivedLock while the poller keeps
  // adding. The result iterates in packet-id order.
  std::map<uint64_t, std::unique_ptr<CSyncPacket>> taken;
  base::CLockGuard lock(m_ReceivedLock);
  taken.swap(m_Received);
  return taken;
}
