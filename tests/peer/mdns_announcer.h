#pragma once
// Drives an announcer program in the peer namespace of a CMdnsNetwork: through the
// peer's own avahi-daemon, or through python3-zeroconf.
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/peer/LineReader.h"
#include "tests/peer/mdns_network.h"
#include "tests/peer/mdns_service.h"

namespace peer {

enum class EMdnsStack { Avahi, Zeroconf };

const char* StackName(EMdnsStack stack);

class CMdnsAnnouncer {
 public:
  CMdnsAnnouncer() = default;
  ~CMdnsAnnouncer();
  CMdnsAnnouncer(const CMdnsAnnouncer&) = delete;
  CMdnsAnnouncer& operator=(const CMdnsAnnouncer&) = delete;

  // Starts the announcer (and, for avahi, the peer's daemon) and waits until it is ready.
  bool Start(CMdnsNetwork& network, EMdnsStack stack);
  // Each returns once the announcer has done it; false with LastError() otherwise.
  bool Add(const SMdnsService& service);
  bool SetTxt(const std::string& name, const std::vector<std::string>& txt);
  bool SetPort(const std::string& name, uint16_t port);
  bool Remove(const std::string& name);
  const std::string& LastError() const { return m_Error; }

 private:
  bool Command(const std::vector<std::string>& fields);

  pid_t m_Pid = -1;
  int m_In = -1;
  int m_Out = -1;
  CLineReader m_Reader;
  std::string m_Error;
};

}  // namespace peer
