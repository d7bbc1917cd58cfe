/*
 * Runs clock sync for a set of camera inputs. The write thread wakes about every 100 ms and sends
 * one request to one chosen input. The poller hands replies to OnPacketReceived. The read thread
 * drains every input's replies and matches them with stored requests. m_Lock guards the input map
 * and the stop and pending flags, and the condition variable waits on it. Each thread works from
 * its own copy of the map, refreshed when its changed flag is set, so shared_ptr keeps inputs
 * alive while the lock is dropped. Wherever both locks are held, m_ChangeLock is taken first.
 */
#include "transport/SynchroPacketsManager.h"

#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "transport/CoreErrorLine.h"

namespace {

// The interval is shared by all inputs. After start-up, four inputs each get a request about every
// 400 ms.
constexpr auto kRequestInterval = std::chrono::milliseconds(100);
// Inputs that have sent fewer requests than this are served first, fewest first.
constexpr uint64_t kStartupRequests = 20;
constexpr uint16_t kNoInput = 0xFFFF;

// One counter for every request of the process; the first one carries 2.
std::atomic<uint64_t> g_PacketId{1};

// Names are cut to 15 characters, so the write thread is named "WriteSynchroPac".
void NameThread(const char* name) { pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str()); }

// First pass: among inputs that have sent fewer than 20 requests, pick the one that has sent
// fewest; ties go to the lowest id, since the comparison is strict and the map is ordered.
// Example: counts {1:5, 2:3, 3:25} choose input 2. If none qualifies, the second pass picks the
// oldest last send time. An empty map yields null.
CSyncInput* ChooseInput(const std::map<uint16_t, std::shared_ptr<CSyncInput>>& inputs) {
  CSyncInput* chosen = nullptr;
  uint64_t fewest = kStartupRequests;
  for (const auto& [id, input] : inputs) {
    uint64_t sent = input->GetRequestsSent();
    if (sent < fewest) {
      fewest = sent;
      chosen = input.get();
    }
  }
  if (chosen) return chosen;
  uint64_t oldest = 0;
  for (const auto& [id, input] : inputs) {
    uint64_t last = input->GetLastSendTime();
    // !chosen seeds the search with the first input, whatever its time.
    if (!chosen || last < oldest) {
      oldest = last;
      chosen = input.get();
    }
  }
  return chosen;
}

}  // namespace

// The threads start at once with an empty map; the write thread sends nothing until an input is
// added, because ChooseInput returns null.
CSynchroPacketsManager::CSynchroPacketsManager(SynchroPacketsManagerObserver* observer) : m_Observer(observer) {
  m_Poller = std::make_unique<CPollingKQueue>(this);
  m_WriteThread = std::thread(&CSynchroPacketsManager::WriteThreadEntryPoint, this);
  m_ReadThread = std::thread(&CSynchroPacketsManager::ReadThreadEntryPoint, this);
}

// The map is emptied and m_Stop is set under m_Lock. Sockets are then unwatched with only
// m_ChangeLock held, as Unwatch requires. Both threads are joined before the poller is reset, so
// the poller's callbacks meet an empty map.
CSynchroPacketsManager::~CSynchroPacketsManager() {
  InputMap inputs;
  {
    base::CLockGuard change(m_ChangeLock);
    {
      base::CLockGuard lock(m_Lock);
      inputs.swap(m_Inputs);
      m_Stop = true;
    }
    for (const auto& [id, input] : inputs) Unwatch(*input);
  }
  m_Wakeup.notify_all();
  m_WriteThread.join();
  m_ReadThread.join();
  m_Poller.reset();
}

// Both flags are set so each thread re-copies the map on its next pass. The read thread's wait
// predicate includes its flag, so it wakes for this alone.
void CSynchroPacketsManager::InputsChanged() {
  m_WriteInputsChanged = true;
  m_ReadInputsChanged = true;
  m_Wakeup.notify_all();
}

void CSynchroPacketsManager::Unwatch(const CSyncInput& input) {
  if (input.HasDescriptor()) m_Poller->RemoveDescriptor(input.GetDescriptor());
}

void CSynchroPacketsManager::AddInput(const std::string& localAddress, const std::string& cameraAddress,
                                      uint16_t localPort, uint16_t cameraSyncPort, uint32_t requestValue,
                                      uint16_t inputId, int32_t maxRoundTripMs, const std::string& ownerName) {
  auto input = std::make_shared<CSyncInput>(inputId, localAddress, cameraAddress, localPort, cameraSyncPort,
                                            requestValue, maxRoundTripMs, ownerName);
  base::CLockGuard change(m_ChangeLock);
  std::shared_ptr<CSyncInput> replaced;
  {
    base::CLockGuard lock(m_Lock);
    // operator[] creates an empty slot for a new id. The swap moves any previous input out, so it
    // can be unwatched after m_Lock is released.
    auto& slot = m_Inputs[inputId];
    replaced.swap(slot);
    slot = input;
    InputsChanged();
  }
  // A new media session of the same source: the new socket replaces the old
  // one, which closes here, once the poller no longer reads it.
  if (replaced) Unwatch(*replaced);
  // An input whose socket failed has nothing to wait on.
  if (input->HasDescriptor()) m_Poller->AddDescriptor(input->GetDescriptor());
}

// An unknown id returns without any change or notification.
void CSynchroPacketsManager::RemoveInput(uint16_t inputId) {
  base::CLockGuard change(m_ChangeLock);
  std::shared_ptr<CSyncInput> removed;
  {
    base::CLockGuard lock(m_Lock);
    auto it = m_Inputs.find(inputId);
    if (it == m_Inputs.end()) return;
    removed = std::move(it->second);
    m_Inputs.erase(it);
    InputsChanged();
  }
  Unwatch(*removed);
}

// Linear scan; inputs without a descriptor are skipped, so the 0 they report never matches.
CSynchroPacketsManager::InputMap::iterator CSynchroPacketsManager::FindByDescriptor(uint16_t descriptor) {
  for (auto it = m_Inputs.begin(); it != m_Inputs.end(); ++it)
    if (it->second->HasDescriptor() && it->second->GetDescriptor() == descriptor) return it;
  return m_Inputs.end();
}

// The packet is moved out only when an input matches; otherwise the caller's pointer still owns
// it.
void CSynchroPacketsManager::OnPacketReceived(uint16_t descriptor, std::unique_ptr<CSyncPacket>& packet) {
  base::CLockGuard lock(m_Lock);
  auto it = FindByDescriptor(descriptor);
  if (it == m_Inputs.end()) return;
  it->second->AddReceived(std::move(packet));
  m_PacketsPending = true;
  m_Wakeup.notify_all();
}

// The input is erased without Unwatch. The observer is called only after m_Lock is released.
void CSynchroPacketsManager::OnDescriptorClosed(uint16_t descriptor) {
  uint16_t inputId = kNoInput;
  {
    base::CLockGuard lock(m_Lock);
    auto it = FindByDescriptor(descriptor);
    if (it != m_Inputs.end()) {
      inputId = it->first;
      m_Inputs.erase(it);
      InputsChanged();
    }
  }
  if (inputId != kNoInput) m_Observer->onSynchroInputDisconnected(inputId);
}

// An error on a descriptor that no input has is still reported, with input id 0.
void CSynchroPacketsManager::OnDescriptorError(uint16_t descriptor, int error) {
  uint16_t inputId = 0;
  {
    base::CLockGuard lock(m_Lock);
    auto it = FindByDescriptor(descriptor);
    if (it != m_Inputs.end()) inputId = it->first;
  }
  m_Observer->onSynchroInputError(inputId, error);
}

void CSynchroPacketsManager::SendRequest(CSyncInput& input) {
  // The atomic pre-increment gives each request a distinct id across all inputs and managers in
  // the process.
  auto request = std::make_unique<CSyncRequest>(input.GetRequestValue(), ++g_PacketId);
  const auto datagram = request->Datagram();
  const uint64_t packetId = request->m_PacketId;
  // Stored before it leaves: the reply can be back before send returns.
  request->m_SendTime = m_Clock.NowNs();
  // The send time is set before storing, because StoreRequest prunes against it.
  input.StoreRequest(std::move(request));
  if (send(input.GetSocketDescriptor(), datagram.data(), datagram.size(), 0) < 0) {
    // errno is copied before DropRequest and logging can change it. The request is dropped so it
    // does not wait for pruning.
    int e = errno;
    input.DropRequest(packetId);
    WriteCoreErrorLine("CSynchroPacketsManager::WriteThreadEntryPoint() send to input:[%s] - fd:[%d] failed: [%d] - [%s]",
                       input.GetName(), input.GetSocketDescriptor(), e, strerror(e));
    m_Observer->onSynchroInputError(input.GetInputId(), e);
    return;
  }
  // This time is taken after send, so it is later than m_SendTime; ChooseInput's oldest-first pass
  // uses it.
  input.RequestSent(m_Clock.NowNs());
}

void CSynchroPacketsManager::WriteThreadEntryPoint() {
  NameThread("WriteSynchroPacketsManagerThread");
  InputMap inputs;
  base::CUniqueLock lock(m_Lock);
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + kRequestInterval;
    // Only m_Stop ends the wait early. Notifications for packets or inputs just recheck the
    // predicate until the deadline.
    if (lock.WaitUntil(m_Wakeup, deadline, [this]() REQUIRES(m_Lock) { return m_Stop; })) return;
    if (m_WriteInputsChanged.exchange(false)) inputs = m_Inputs;
    // The lock is released around the send, so the poller and AddInput are not held up by it.
    lock.Unlock();
    if (CSyncInput* input = ChooseInput(inputs)) SendRequest(*input);
    lock.Lock();
  }
}

void CSynchroPacketsManager::ReadThreadEntryPoint() {
  NameThread("ReadSynchroPacketsManagerThread");
  InputMap inputs;
  base::CUniqueLock lock(m_Lock);
  for (;;) {
    // Waits for stop, pending replies or a changed map.
    lock.Wait(m_Wakeup, [this]() REQUIRES(m_Lock) { return m_Stop || m_PacketsPending || m_ReadInputsChanged; });
    if (m_Stop) return;
    // Cleared before unlocking, so a reply added during the drain sets it again and forces another
    // pass.
    m_PacketsPending = false;
    if (m_ReadInputsChanged.exchange(false)) inputs = m_Inputs;
    if (inputs.empty()) continue;
    lock.Unlock();
    for (const auto& [id, input] : inputs) onClientDataReceive(*input);
    lock.Lock();
  }
}

// Matches by packet id and hands on only replies whose request is still stored.
void CSynchroPacketsManager::onClientDataReceive(CSyncInput& input) {
  auto packets = input.TakeReceived();
  for (const auto& [packetId, packet] : packets) {
    std::unique_ptr<CSyncRequest> request = input.TakeRequest(packetId);
    if (!request) continue;  // unasked, answered twice, or given up on
    const uint64_t sendTime = request->m_SendTime;
    const uint64_t receiveTime = packet->m_ReceiveTime;
    // The unsigned difference is read as signed. Example: sent at 5,000,000 ns and received at
    // 4,000,000 ns gives -1,000,000, which is logged.
    const int64_t diff = static_cast<int64_t>(receiveTime - sendTime);
    if (diff <= -1000000) {
      const std::string text = "CSynchroPacketsManager::onClientDataReceive(): packet_id:[" + std::to_string(packetId) +
                               "] - diff:[" + std::to_string(diff / 1000000) + "]ms " + "request_time():[" +
                               std::to_string(sendTime / 1000000) + "] " + "receive_time():[" +
                               std::to_string(receiveTime / 1000000) + "] ";
      WriteCoreErrorLine("%s", text.c_str());
    } else if (diff / 1000000 <= input.GetMaxRoundTrip()) {
      m_Observer->onSynchroPacketReady(input.GetInputId(), packet->m_CameraTime, sendTime, receiveTime);
    }
  }
}
