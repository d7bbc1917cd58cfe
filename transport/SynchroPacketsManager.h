#pragma once
// Clock-sync transport: one input per camera, a "CMRP" request every 100 ms from
// the write thread, replies received by the poller, matched with their requests
// on the read thread and handed on as samples when their round trip is short
// enough. Failures go to standard error and to the observer.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/MonotonicClock.h"
#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "transport/PollingKQueue.h"
#include "transport/SyncInput.h"
#include "transport/SynchroPacketsManagerObserver.h"

class CSynchroPacketsManager : public IPollingManager::IObserver {
 public:
  // Starts the poller, the write thread and the read thread. Throws
  // std::runtime_error when the poller's breaker cannot be made.
  explicit CSynchroPacketsManager(SynchroPacketsManagerObserver* observer);
  ~CSynchroPacketsManager() override;
  CSynchroPacketsManager(const CSynchroPacketsManager&) = delete;
  CSynchroPacketsManager& operator=(const CSynchroPacketsManager&) = delete;

  // Opens the input's socket and starts requesting; an input of the same id is
  // replaced.
  void AddInput(const std::string& localAddress, const std::string& cameraAddress, uint16_t localPort,
                uint16_t cameraSyncPort, uint32_t requestValue, uint16_t inputId, int32_t maxRoundTripMs,
                const std::string& ownerName) EXCLUDES(m_ChangeLock, m_Lock);
  // Stops requesting from the input; no observer call. Its socket closes only
  // once the poller reads it no more.
  void RemoveInput(uint16_t inputId) EXCLUDES(m_ChangeLock, m_Lock);

  // Poller thread.
  void OnDescriptorClosed(uint16_t descriptor) override EXCLUDES(m_Lock);
  void OnDescriptorError(uint16_t descriptor, int error) override EXCLUDES(m_Lock);
  void OnPacketReceived(uint16_t descriptor, std::unique_ptr<CSyncPacket>& packet) override EXCLUDES(m_Lock);

  // Read thread: matches the input's received replies with its requests and hands
  // on the samples within the input's maximum round trip.
  void onClientDataReceive(CSyncInput& input);

 private:
  using InputMap = std::map<uint16_t, std::shared_ptr<CSyncInput>>;

  void WriteThreadEntryPoint() EXCLUDES(m_Lock);
  void ReadThreadEntryPoint() EXCLUDES(m_Lock);
  void SendRequest(CSyncInput& input);
  // Stops the poller reading the input's socket; called without m_Lock, which the
  // poller's observer calls take.
  void Unwatch(const CSyncInput& input) REQUIRES(m_ChangeLock) EXCLUDES(m_Lock);
  InputMap::iterator FindByDescriptor(uint16_t descriptor) REQUIRES(m_Lock);
  void InputsChanged() REQUIRES(m_Lock);

  SynchroPacketsManagerObserver* m_Observer;  // not owned; outlives the manager
  bool m_Stop GUARDED_BY(m_Lock) = false;
  CMonotonicClock m_Clock;
  std::atomic<bool> m_WriteInputsChanged{false};
  std::atomic<bool> m_ReadInputsChanged{false};
  // Orders additions and removals with the poller's registrations; taken before m_Lock.
  base::CMutex m_ChangeLock;
  base::CMutex m_Lock;
  InputMap m_Inputs GUARDED_BY(m_Lock);
  bool m_PacketsPending GUARDED_BY(m_Lock) = false;  // replies for the read thread
  std::condition_variable m_Wakeup;
  std::thread m_WriteThread;
  std::thread m_ReadThread;
  std::unique_ptr<CPollingKQueue> m_Poller;
};
