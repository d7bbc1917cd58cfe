#pragma once
// The audio host's socket front end: serves property calls and listeners of
// client processes over SOCK_SEQPACKET. Keeps no device model of its own.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audiohost/AudioHost.h"

class CAudioHostServer {
 public:
  // Listens at `path` (replacing a stale socket); throws std::runtime_error.
  CAudioHostServer(CAudioHost& host, const std::string& path);
  ~CAudioHostServer();
  CAudioHostServer(const CAudioHostServer&) = delete;
  CAudioHostServer& operator=(const CAudioHostServer&) = delete;

 private:
  struct SConnection;
  struct SState;
  void AcceptLoop();
  void Serve(const std::shared_ptr<SConnection>& connection);
  cf::CRef<CFMutableDictionaryRef> Answer(SConnection& connection, CFDictionaryRef request);

  CAudioHost& m_Host;
  const std::string m_Path;
  int m_Listen = -1;
  std::shared_ptr<SState> m_State;
  std::thread m_Acceptor;
};
