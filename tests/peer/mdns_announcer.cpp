/*
 * Drives an announcer child process from the test side. Start spawns it in the peer namespace
 * through CMdnsNetwork with one pipe to its stdin and one from its stdout, then waits for its
 * "ready" line. Each public call sends one command line and blocks on one reply line, so calls
 * must come one at a time. Any reply other than "ok" becomes LastError().
 */
#include "tests/peer/mdns_announcer.h"

#include <fcntl.h>
#include <unistd.h>

namespace peer {

const char* StackName(EMdnsStack stack) { return stack == EMdnsStack::Avahi ? "Avahi" : "Zeroconf"; }

CMdnsAnnouncer::~CMdnsAnnouncer() {
  // Closing the write end first gives the child end-of-file on its input, which ends its command
  // loop before End is called on its pid.
  if (m_In >= 0) close(m_In);
  CMdnsNetwork::End(m_Pid);
  if (m_Out >= 0) close(m_Out);
}

bool CMdnsAnnouncer::Start(CMdnsNetwork& network, EMdnsStack stack) {
  int toChild[2];
  int fromChild[2];
  // O_CLOEXEC keeps these pipe ends from being inherited across exec by other spawned programs.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
    m_Error = "pipe";
    return false;
  }
  std::vector<std::string> argv;
  std::vector<std::string> env;
  if (stack == EMdnsStack::Avahi) {
    if (!network.StartPeerDaemon(&m_Error)) return false;
    // The avahi variant needs the peer's own daemon, reached through the peer's system bus
    // address. The zeroconf variant is a python script that is given the peer address.
    argv = {ZUNO_PEER_MDNS_PROGRAM};
    env = {"DBUS_SYSTEM_BUS_ADDRESS=" + network.PeerBusAddress()};
  } else {
    argv = {"/usr/bin/python3", ZUNO_PEER_MDNS_SCRIPT, CMdnsNetwork::kPeerAddress};
  }
  m_Pid = network.SpawnInPeer(argv, env, toChild[0], fromChild[1],
                              network.Dir() + "/announcer-" + StackName(stack) + ".log");
  // The parent closes the child's ends so that the child exiting gives end-of-file on m_Out, and
  // closing m_In gives end-of-file to the child.
  close(toChild[0]);
  close(fromChild[1]);
  m_In = toChild[1];
  m_Out = fromChild[0];
  m_Reader = CLineReader(m_Out);
  std::string line;
  // A failed spawn or a closed pipe leaves line empty, so the error then reads "announcer not
  // ready: ".
  if (m_Pid < 0 || !m_Reader.ReadLine(&line) || line != "ready") {
    m_Error = "announcer not ready: " + line;
    return false;
  }
  return true;
}

bool CMdnsAnnouncer::Command(const std::vector<std::string>& fields) {
  const std::string line = JoinFields(fields) + "\n";
  std::string reply;
  // A short write or no reply line both count as the child having gone away.
  if (write(m_In, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || !m_Reader.ReadLine(&reply)) {
    m_Error = "announcer gone";
    return false;
  }
  if (reply == "ok") return true;
  // The whole reply line, for example "error no service cam", becomes the error.
  m_Error = reply;
  return false;
}

bool CMdnsAnnouncer::Add(const SMdnsService& s) {
  std::vector<std::string> fields{"add", s.name, s.type, std::to_string(s.port), s.host, s.address};
  // TXT items come after the five fixed fields, matching the order the announcer program reads
  // them in.
  fields.insert(fields.end(), s.txt.begin(), s.txt.end());
  return Command(fields);
}

bool CMdnsAnnouncer::SetTxt(const std::string& name, const std::vector<std::string>& txt) {
  std::vector<std::string> fields{"txt", name};
  fields.insert(fields.end(), txt.begin(), txt.end());
  return Command(fields);
}

bool CMdnsAnnouncer::SetPort(const std::string& name, uint16_t port) {
  return Command({"port", name, std::to_string(port)});
}

bool CMdnsAnnouncer::Remove(const std::string& name) { return Command({"remove", name}); }

}  // namespace peer
