#pragma once
// Two network namespaces joined by a veth pair, each mDNS stack with its own D-Bus,
// so discovery tests never touch the host's network or daemons:
// - the calling thread moves into a new "client" namespace (kClientAddress on "zc0")
//   with its own dbus-daemon and avahi-daemon; DBUS_SYSTEM_BUS_ADDRESS points there;
// - a "peer" namespace (kPeerAddress on "zp0") where the simulated source announces,
//   through its own avahi-daemon (StartPeerDaemon) or python3-zeroconf.
// Needs root. Children are ended, and the files removed, by the destructor.
#include <sys/types.h>

#include <string>
#include <vector>

namespace peer {

class CMdnsNetwork {
 public:
  static constexpr const char* kClientAddress = "10.77.0.1";
  static constexpr const char* kPeerAddress = "10.77.0.2";
  // Another address on the peer's network, as a new lease would give the source.
  static constexpr const char* kSecondPeerAddress = "10.77.0.3";
  static constexpr const char* kClientInterface = "zc0";

  CMdnsNetwork() = default;
  ~CMdnsNetwork();
  CMdnsNetwork(const CMdnsNetwork&) = delete;
  CMdnsNetwork& operator=(const CMdnsNetwork&) = delete;

  // False with the reason on failure; `unavailable` tells that this machine cannot
  // make namespaces at all (not root, or no permission).
  bool Start(std::string* error, bool* unavailable);
  bool StartPeerDaemon(std::string* error);
  // One more address of the peer's interface, beside kPeerAddress.
  bool AddPeerAddress(const std::string& address, std::string* error);
  // Ends the client's avahi-daemon, as when the daemon dies, and starts it again.
  void StopClientDaemon();
  bool StartClientDaemon(std::string* error);

  pid_t PeerNamespacePid() const { return m_PeerHolder; }
  std::string PeerBusAddress() const;
  std::string ClientBusAddress() const;
  const std::string& Dir() const { return m_Dir; }

  // Starts a program with extra environment entries and optional standard streams.
  static pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdinFd,
                     int stdoutFd, const std::string& logFile);
  // The same program run in the peer namespace.
  pid_t SpawnInPeer(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdinFd,
                    int stdoutFd, const std::string& logFile) const;
  static void End(pid_t pid);

 private:
  bool Run(const std::vector<std::string>& argv, std::string* error);
  std::string BusSocket(const std::string& name) const;
  bool StartBus(const std::string& name, std::string* error);
  pid_t StartAvahi(const std::string& name, const std::string& interface, bool inPeer, std::string* error);

  std::string m_Dir;
  pid_t m_PeerHolder = -1;
  pid_t m_ClientAvahi = -1;
  std::vector<pid_t> m_Children;
};

}  // namespace peer
