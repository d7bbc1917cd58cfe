#pragma once
// Announces services of the simulated source through avahi-daemon, one entry group
// per service, so each can change its TXT record and port or be withdrawn alone.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/peer/mdns_service.h"

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiThreadedPoll;

namespace peer {

class CAvahiAnnouncer {
 public:
  CAvahiAnnouncer();
  ~CAvahiAnnouncer();
  CAvahiAnnouncer(const CAvahiAnnouncer&) = delete;
  CAvahiAnnouncer& operator=(const CAvahiAnnouncer&) = delete;

  // Connects to the daemon on the system bus and waits until it runs; with
  // `waitForDaemon` false it fails at once when no daemon is there.
  bool Start(std::string* error, bool waitForDaemon = true);
  // Returns once the service is established (probed and announced).
  bool Add(const SMdnsService& service, std::string* error);
  bool SetTxt(const std::string& name, const std::vector<std::string>& txt, std::string* error);
  bool SetPort(const std::string& name, uint16_t port, std::string* error);
  bool Remove(const std::string& name, std::string* error);

 private:
  struct SGroup;
  bool Publish(SGroup& group, std::string* error);
  bool Commit(SGroup& group, std::string* error);
  bool WaitFor(const std::function<bool()>& done);
  static void ClientChanged(AvahiClient* client, int state, void* userdata);
  static void GroupChanged(AvahiEntryGroup* group, int state, void* userdata);

  AvahiThreadedPoll* m_Poll = nullptr;
  AvahiClient* m_Client = nullptr;
  std::map<std::string, std::unique_ptr<SGroup>> m_Groups;
  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  int m_ClientState = 0;
};

}  // namespace peer
