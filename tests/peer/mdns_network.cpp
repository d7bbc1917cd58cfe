/*
 * Builds and tears down the two-namespace mDNS test network by running system tools (unshare,
 * nsenter, ip, dbus-daemon, avahi-daemon) as child processes. Start moves the calling thread into
 * a fresh network namespace, starts a sleeping holder process in a second one, and links the two
 * with a veth pair. It then brings up the client's bus and avahi-daemon; StartPeerDaemon adds the
 * peer's bus and daemon later. Long-lived children go through Spawn, which wraps them in setpriv
 * so they die with this process, and are recorded in m_Children so the destructor can end them.
 * Configs and logs live under m_Dir, which the destructor removes.
 */
#include "tests/peer/mdns_network.h"

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/common/ProgramFolder.h"

extern char** environ;

namespace peer {

namespace {

using Clock = std::chrono::steady_clock;
// One limit shared by every wait for a daemon or namespace to appear.
constexpr auto kDeadline = std::chrono::seconds(15);

// Target of a symbolic link such as /proc/.../ns/net, at most 255 bytes; empty when readlink fails
// or reads nothing.
std::string ReadLink(const std::string& path) {
  char buffer[256];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// True only if the file opened and the whole write succeeded.
bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Anything may talk to this private bus: it only serves the test's own daemons.
std::string BusConfig(const std::string& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>system</type>\n"
         "  <listen>unix:path=" + socket + "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow user=\"*\"/>\n"
         "    <allow own=\"*\"/>\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow receive_sender=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// Restricts the daemon to the one given interface and turns off wide-area, reflector and the extra
// host records, so it publishes only the services it is asked to.
std::string AvahiConfig(const std::string& hostName, const std::string& interface) {
  return "[server]\n"
         "host-name=" + hostName + "\n"
         "use-ipv4=yes\n"
         "use-ipv6=yes\n"
         "allow-interfaces=" + interface + "\n"
         "enable-dbus=yes\n"
         "[wide-area]\n"
         "enable-wide-area=no\n"
         "[publish]\n"
         "publish-hinfo=no\n"
         "publish-workstation=no\n"
         "publish-domain=no\n"
         "publish-aaaa-on-ipv4=no\n"
         "[reflector]\n"
         "enable-reflector=no\n";
}

// Waits until the avahi-daemon on this process's system bus has settled its host name.
bool WaitForAvahi(std::string* error) {
  // Each round builds a fresh client. With AVAHI_CLIENT_NO_FAIL it waits in the connecting state
  // instead of failing while no daemon is there, and the inner loop polls in 100 ms steps until it
  // is running, has failed or the deadline passes. A client that is not running is freed and the
  // round retried after 100 ms.
  const auto deadline = Clock::now() + kDeadline;
  while (Clock::now() < deadline) {
    AvahiSimplePoll* poll = avahi_simple_poll_new();
    AvahiClientState state = AVAHI_CLIENT_CONNECTING;
    int code = 0;
    AvahiClient* client = avahi_client_new(
        avahi_simple_poll_get(poll), AVAHI_CLIENT_NO_FAIL,
        [](AvahiClient*, AvahiClientState s, void* userdata) { *static_cast<AvahiClientState*>(userdata) = s; },
        &state, &code);
    while (client && state != AVAHI_CLIENT_S_RUNNING && state != AVAHI_CLIENT_FAILURE && Clock::now() < deadline)
      avahi_simple_poll_iterate(poll, 100);
    const bool running = client && state == AVAHI_CLIENT_S_RUNNING;
    if (client) avahi_client_free(client);
    avahi_simple_poll_free(poll);
    if (running) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  *error = "avahi-daemon did not come up";
  return false;
}

}  // namespace

pid_t CMdnsNetwork::Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdinFd,
                          int stdoutFd, const std::string& logFile) {
  // Nothing outlives a test that dies: the child is killed with this process.
  std::vector<std::string> command{"setpriv", "--pdeathsig", "KILL", "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Merges the environments: an inherited entry is kept unless an entry of env starts with the
  // same "KEY=" prefix, so passing DBUS_SYSTEM_BUS_ADDRESS=x replaces the inherited address.
  std::vector<std::string> environment(env);
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& own : env) replaced = replaced || own.compare(0, key.size(), key) == 0;
    if (!replaced) environment.push_back(entry);
  }
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  // Without a log file, output goes to /dev/null. Stderr always goes to the log, and stdout does
  // too unless a descriptor was given; both are appended, so several children can share one file.
  const std::string log = logFile.empty() ? "/dev/null" : logFile;
  if (stdoutFd < 0) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  // posix_spawnp looks up setpriv on PATH, so -1 means only that setpriv itself could not start; a
  // failure after that shows up in the child's exit status.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

pid_t CMdnsNetwork::SpawnInPeer(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                int stdinFd, int stdoutFd, const std::string& logFile) const {
  // nsenter -n joins the network namespace of the holder process, where every peer-side command
  // runs.
  std::vector<std::string> command{"nsenter", "-t", std::to_string(m_PeerHolder), "-n", "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  return Spawn(command, env, stdinFd, stdoutFd, logFile);
}

// Unset pids (-1) are ignored. The child gets 5 s after SIGTERM, polled every 10 ms, and ECHILD
// means there is nothing left to reap; otherwise SIGKILL and a blocking wait leave no zombie.
void CMdnsNetwork::End(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    const pid_t done = waitpid(pid, nullptr, WNOHANG);
    if (done == pid || (done < 0 && errno == ECHILD)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

bool CMdnsNetwork::Run(const std::vector<std::string>& argv, std::string* error) {
  // Runs a setup command to completion, with its output appended to setup.log. A spawn failure, a
  // signal or a nonzero exit all count as failure, and the error names the whole command.
  const pid_t pid = Spawn(argv, {}, -1, -1, m_Dir + "/setup.log");
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "failed: ";
    for (const std::string& a : argv) *error += a + " ";
    return false;
  }
  return true;
}

// The client's is the program's system bus: libdbus reads its address only once per process.
std::string CMdnsNetwork::BusSocket(const std::string& name) const {
  return name == "client" ? test_common::ProgramSystemBus() : m_Dir + "/" + name + ".bus";
}
std::string CMdnsNetwork::ClientBusAddress() const { return "unix:path=" + BusSocket("client"); }
std::string CMdnsNetwork::PeerBusAddress() const { return "unix:path=" + BusSocket("peer"); }

bool CMdnsNetwork::StartBus(const std::string& name, std::string* error) {
  const std::string socket = BusSocket(name);
  const std::string config = m_Dir + "/" + name + "-bus.conf";
  std::error_code ignored;
  std::filesystem::remove(socket, ignored);  // one a killed bus left would pass for this one
  if (!WriteFile(config, BusConfig(socket))) {
    *error = "cannot write " + config;
    return false;
  }
  const pid_t pid =
      Spawn({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"}, {}, -1, -1, m_Dir + "/" + name + "-bus.log");
  if (pid < 0) {
    *error = "cannot start dbus-daemon";
    return false;
  }
  // Recorded before the wait, so the destructor ends the bus even if its socket never appears.
  m_Children.push_back(pid);
  const auto deadline = Clock::now() + kDeadline;
  // The appearance of the socket file is taken as the bus being ready.
  while (!Exists(socket)) {
    if (Clock::now() > deadline) {
      *error = "dbus-daemon did not come up";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// avahi-daemon keeps its pid file and socket under /run/avahi-daemon: each daemon gets
// a private /run in a mount namespace of its own.
pid_t CMdnsNetwork::StartAvahi(const std::string& name, const std::string& interface, bool inPeer,
                               std::string* error) {
  const std::string config = m_Dir + "/" + name + "-avahi.conf";
  if (!WriteFile(config, AvahiConfig("zuno-" + name, interface))) {
    *error = "cannot write " + config;
    return -1;
  }
  // setpriv runs unshare into a private mount namespace. There a shell mounts a tmpfs over /run
  // and execs the daemon in its place, so the host's /run is never touched.
  const std::vector<std::string> command{
      "unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
      "mount -t tmpfs tmpfs /run && mkdir -p /run/avahi-daemon && "
      "exec avahi-daemon --no-chroot --no-drop-root --no-rlimits -f " + config};
  // Points the daemon at the bus of the same name; Spawn's merge makes this override the inherited
  // address.
  const std::vector<std::string> env{"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + BusSocket(name)};
  const std::string log = m_Dir + "/" + name + "-avahi.log";
  // The peer daemon runs inside the peer namespace. The client's daemon stays in the namespace
  // this thread moved into, which spawned children inherit.
  const pid_t pid = inPeer ? SpawnInPeer(command, env, -1, -1, log) : Spawn(command, env, -1, -1, log);
  if (pid < 0) {
    *error = "cannot start avahi-daemon";
    return -1;
  }
  m_Children.push_back(pid);
  return pid;
}

bool CMdnsNetwork::Start(std::string* error, bool* unavailable) {
  *unavailable = false;
  // Without root this counts as unavailable rather than as a failure.
  if (geteuid() != 0) {
    *unavailable = true;
    *error = "network namespaces need root";
    return false;
  }
  m_Dir = test_common::ProgramFolder() + "/mdns";
  std::error_code ignored;
  // Clears what an earlier run left before any file is written.
  std::filesystem::remove_all(m_Dir, ignored);
  std::filesystem::create_directories(m_Dir, ignored);
  // Only the calling thread changes namespace, which is why its own namespace is read through
  // /proc/thread-self.
  if (unshare(CLONE_NEWNET) != 0) {
    *unavailable = errno == EPERM || errno == EINVAL || errno == ENOSYS;
    *error = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    return false;
  }
  const std::string ownNamespace = ReadLink("/proc/thread-self/ns/net");
  // The holder is spawned from this thread, so it starts in the client namespace and switches only
  // when its unshare runs. The loop waits until its namespace link is readable and differs from
  // ours.
  m_PeerHolder = Spawn({"unshare", "--net", "--", "sleep", "100000"}, {}, -1, -1, "");
  if (m_PeerHolder < 0) {
    *error = "cannot start the peer namespace";
    return false;
  }
  const std::string holderLink = "/proc/" + std::to_string(m_PeerHolder) + "/ns/net";
  const auto deadline = Clock::now() + kDeadline;
  while (ReadLink(holderLink) == ownNamespace || ReadLink(holderLink).empty()) {
    if (Clock::now() > deadline) {
      *error = "peer namespace did not come up";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string peer = std::to_string(m_PeerHolder);
  const std::string client = std::string(kClientAddress) + "/24";
  const std::string remote = std::string(kPeerAddress) + "/24";
  // Creates the veth pair with zp0 placed straight into the peer namespace. Each side then gets a
  // /24 address, and its link and loopback come up with multicast on, which mDNS needs. The first
  // failing command stops the chain.
  if (!Run({"ip", "link", "add", kClientInterface, "type", "veth", "peer", "name", "zp0", "netns", peer}, error) ||
      !Run({"ip", "addr", "add", client, "dev", kClientInterface}, error) ||
      !Run({"ip", "link", "set", kClientInterface, "up", "multicast", "on"}, error) ||
      !Run({"ip", "link", "set", "lo", "up", "multicast", "on"}, error) ||
      !Run({"nsenter", "-t", peer, "-n", "ip", "addr", "add", remote, "dev", "zp0"}, error) ||
      !Run({"nsenter", "-t", peer, "-n", "ip", "link", "set", "zp0", "up", "multicast", "on"}, error) ||
      !Run({"nsenter", "-t", peer, "-n", "ip", "link", "set", "lo", "up", "multicast", "on"}, error))
    return false;
  // The client bus must exist before its address is exported and before the client daemon connects
  // to it.
  if (!StartBus("client", error)) return false;
  // A test program names it before its first thread.
  if (const char* named = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); !named || named != ClientBusAddress())
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ClientBusAddress().c_str(), 1);
  return StartClientDaemon(error);
}

bool CMdnsNetwork::StartClientDaemon(std::string* error) {
  m_ClientAvahi = StartAvahi("client", kClientInterface, false, error);
  // WaitForAvahi connects through this process's DBUS_SYSTEM_BUS_ADDRESS, which Start set to the
  // client bus.
  return m_ClientAvahi > 0 && WaitForAvahi(error);
}

bool CMdnsNetwork::StartPeerDaemon(std::string* error) {
  // Returns without waiting for the peer daemon to reach running; its pid is kept only in
  // m_Children.
  return StartBus("peer", error) && StartAvahi("peer", "zp0", true, error) > 0;
}

bool CMdnsNetwork::AddPeerAddress(const std::string& address, std::string* error) {
  return Run({"nsenter", "-t", std::to_string(m_PeerHolder), "-n", "ip", "addr", "add", address + "/24", "dev", "zp0"},
             error);
}

void CMdnsNetwork::StopClientDaemon() {
  End(m_ClientAvahi);
  // Taken out of m_Children so the destructor does not signal this pid again once it may have been
  // reused; -1 makes a second call do nothing.
  m_Children.erase(std::remove(m_Children.begin(), m_Children.end(), m_ClientAvahi), m_Children.end());
  m_ClientAvahi = -1;
}

CMdnsNetwork::~CMdnsNetwork() {
  // Reverse start order ends each avahi-daemon before the bus it uses, and the holder is ended
  // last. The folder is removed only if Start set it.
  for (auto it = m_Children.rbegin(); it != m_Children.rend(); ++it) End(*it);
  End(m_PeerHolder);
  if (!m_Dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_Dir, ignored);
  }
}

}  // namespace peer
