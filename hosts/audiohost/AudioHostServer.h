#pragma once
// The audio host's socket front end: serves property calls, listeners and IO
// procedures of client processes over SOCK_SEQPACKET, their audio in shared-memory
// rings. Keeps no device model of its own. A client's IO stops when its
// connection goes.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hosts/audiohost/AudioHost.h"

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
  struct SClientIO;
  void AcceptLoop();
  void Serve(const std::shared_ptr<SConnection>& connection);
  cf::CRef<CFMutableDictionaryRef> Answer(SConnection& connection, CFDictionaryRef request);
  // Puts "output" (whether the client fills frames) into the answer, and the
  // memfd of the procedure's rings into *passed.
  OSStatus StartIO(const std::shared_ptr<SConnection>& connection, CFDictionaryRef request,
                   CFMutableDictionaryRef reply, int* passed);
  OSStatus StopIO(SConnection& connection, CFDictionaryRef request);
  void StopAllIO(SConnection& connection);

  CAudioHost& m_Host;
  const std::string m_Path;
  int m_Listen = -1;
  std::shared_ptr<SState> m_State;
  std::thread m_Acceptor;
};
