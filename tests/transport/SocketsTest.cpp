// UDP sockets made from a local address: descriptor family, bind and connect on
// loopback (v4 and v6), link-local scope from the interface carrying the local
// address, and the option setters.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transport/UDPSocket.h"

namespace {

int Family(int fd) {
  int domain = 0;
  socklen_t len = sizeof domain;
  getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len);
  return domain;
}

// A plain socket standing for the camera end, bound to `host` on a free port.
struct Peer {
  explicit Peer(const std::string& host, const std::string& ifname = "") {
    sockaddr_storage ss{};
    socklen_t len;
    if (host.find(':') != std::string::npos) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
      if (!ifname.empty()) a->sin6_scope_id = if_nametoindex(ifname.c_str());
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      inet_pton(AF_INET, host.c_str(), &a->sin_addr);
      len = sizeof *a;
    }
    fd = socket(ss.ss_family, SOCK_DGRAM, 0);
    ok = bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0 &&
         getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0;
    port = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~Peer() { close(fd); }
  // Receives one datagram (waiting up to a generous deadline); returns its text.
  std::string Receive(sockaddr_storage* from = nullptr) const { return ReceiveOn(fd, from); }
  static std::string ReceiveOn(int s, sockaddr_storage* from = nullptr) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return "<nothing>";
    char buf[64];
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    long n = recvfrom(s, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&ss), &len);
    if (from) *from = ss;
    return n < 0 ? "<error>" : std::string(buf, static_cast<size_t>(n));
  }
  int fd = -1;
  uint16_t port = 0;
  bool ok = false;
};

TEST(UDPSocketTest, SecondCreateDescriptorKeepsTheFirst) {
  UDPSocket s("127.0.0.1", 0);
  ASSERT_TRUE(s.createDescriptor());
  int fd = s.getDescriptor();
  EXPECT_FALSE(s.createDescriptor());
  EXPECT_EQ(s.getDescriptor(), fd);
}

TEST(UDPSocketTest, DescriptorTakesTheLocalAddressFamilyAgainAfterClose) {
  UDPSocket s("::1", 0);
  ASSERT_TRUE(s.createDescriptor());
  EXPECT_EQ(Family(s.getDescriptor()), AF_INET6);
  s.close();
  EXPECT_EQ(s.getDescriptor(), -1);
  ASSERT_TRUE(s.createDescriptor());
  EXPECT_EQ(Family(s.getDescriptor()), AF_INET6);
}

TEST(UDPSocketTest, EmptyHostGivesAnIPv6DescriptorThatCannotConnect) {
  UDPSocket s("", 0);
  ASSERT_TRUE(s.createDescriptor());
  EXPECT_EQ(Family(s.getDescriptor()), AF_INET6);
  // No local address: neither family nor scope to connect with.
  EXPECT_FALSE(s.connectRemote("::1", 9, ""));
}

TEST(UDPSocketTest, HostThatIsNoNumericAddressFailsWithTheLookupLine) {
  UDPSocket s("camera.local", 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(s.createDescriptor());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, testing::StartsWith("(ERROR) [CORE] Socket::Failed to createDescriptor():getaddrinfo() socket: "));
  EXPECT_THAT(err, testing::EndsWith("\r\n"));
  EXPECT_EQ(s.getDescriptor(), -1);
}

TEST(UDPSocketTest, EveryCallNeedingADescriptorFailsWithoutOne) {
  UDPSocket s("127.0.0.1", 0);
  EXPECT_FALSE(s.bindLocal("127.0.0.1", 0));
  EXPECT_FALSE(s.connectRemote("127.0.0.1", 9, ""));
  EXPECT_FALSE(s.setNonBlockMode());
  EXPECT_FALSE(s.setReuseAddress(1));
  EXPECT_FALSE(s.setNetServiceType(NET_SERVICE_TYPE_VO));
  EXPECT_FALSE(s.setSendLowWatermark(1));
  EXPECT_FALSE(s.setReceiveLowWatermark(1));
}

TEST(UDPSocketTest, OptionSettersSucceedOnAFreshSocket) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    UDPSocket s(host, 0);
    ASSERT_TRUE(s.createDescriptor());
    EXPECT_TRUE(s.setNetServiceType(NET_SERVICE_TYPE_VO));
    EXPECT_TRUE(s.setReuseAddress(1));
    // The mark is 1 already: read, found equal, nothing set (the send side cannot be set here).
    EXPECT_TRUE(s.setSendLowWatermark(1));
    EXPECT_TRUE(s.setReceiveLowWatermark(1));
    EXPECT_TRUE(s.setReceiveLowWatermark(24));
    EXPECT_TRUE(s.setNonBlockMode());
  }
}

TEST(UDPSocketTest, IPv6HostNoInterfaceCarriesIsNotBound) {
  UDPSocket s("2001:db8::1", 0);
  ASSERT_TRUE(s.createDescriptor());
  EXPECT_FALSE(s.bindLocal("2001:db8::1", 0));
}

// The clock-sync input's order of calls, on loopback of both families.
class LoopbackTest : public ::testing::TestWithParam<const char*> {};

TEST_P(LoopbackTest, BoundAndConnectedSocketTalksOnlyToItsPeer) {
  const std::string host = GetParam();
  Peer camera(host);
  ASSERT_TRUE(camera.ok);
  UDPSocket s(host, 0);
  ASSERT_TRUE(s.createDescriptor());
  EXPECT_TRUE(s.setNetServiceType(NET_SERVICE_TYPE_VO));
  ASSERT_TRUE(s.bindLocal(host, 0));
  ASSERT_TRUE(s.connectRemote(host, camera.port, ""));
  ASSERT_TRUE(s.setNonBlockMode());
  ASSERT_TRUE(s.setReuseAddress(1));

  ASSERT_EQ(send(s.getDescriptor(), "ping", 4, 0), 4);
  sockaddr_storage from{};
  EXPECT_EQ(camera.Receive(&from), "ping");
  char text[64] = {};
  if (from.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&from)->sin6_addr, text, sizeof text);
  else
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, text, sizeof text);
  EXPECT_EQ(std::string(text), host);  // it left from the local address

  // A stranger's datagram is filtered out by the connection; the peer's arrives.
  Peer stranger(host);
  sendto(stranger.fd, "noise", 5, 0, reinterpret_cast<sockaddr*>(&from), from.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
  sendto(camera.fd, "pong", 4, 0, reinterpret_cast<sockaddr*>(&from), from.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
  EXPECT_EQ(Peer::ReceiveOn(s.getDescriptor()), "pong");
}

TEST_P(LoopbackTest, ReceiverOrderConnectsWithoutBind) {
  const std::string host = GetParam();
  Peer camera(host);
  UDPSocket s(host, 0);
  ASSERT_TRUE(s.createDescriptor());
  ASSERT_TRUE(s.connectRemote(host, camera.port, ""));
  ASSERT_TRUE(s.setNonBlockMode());
  EXPECT_TRUE(s.setSendLowWatermark(1));
  EXPECT_TRUE(s.setReceiveLowWatermark(1));
  ASSERT_EQ(send(s.getDescriptor(), "hello", 5, 0), 5);
  EXPECT_EQ(camera.Receive(), "hello");
}

TEST_P(LoopbackTest, ConnectAddressReplacesTheDescriptor) {
  const std::string host = GetParam();
  Peer camera(host);
  UDPSocket s(host, 0);
  ASSERT_TRUE(s.createDescriptor());
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ASSERT_EQ(getsockname(camera.fd, reinterpret_cast<sockaddr*>(&ss), &len), 0);
  ASSERT_TRUE(s.connectAddress(reinterpret_cast<sockaddr*>(&ss), camera.port));
  ASSERT_EQ(send(s.getDescriptor(), "via address", 11, 0), 11);
  EXPECT_EQ(camera.Receive(), "via address");
}

INSTANTIATE_TEST_SUITE_P(Families, LoopbackTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) { return std::string(info.param)[0] == ':' ? "IPv6" : "IPv4"; });

// A link-local destination needs the scope of the interface carrying our own
// address. Runs in a network namespace of its own (a child process), where the
// loopback interface gets a link-local address.
TEST(UDPSocketLinkLocalTest, ConnectTakesTheScopeOfTheLocalAddressInterface) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    if (system("ip link set lo up && ip -6 addr add fe80::1/64 dev lo nodad") != 0) _exit(77);
    // The kernel adds the address's local route a moment later, on a loaded machine
    // after the command has returned; until then datagrams to it are lost.
    if (system("for i in $(seq 100); do ip -6 route show table local fe80::1 | grep -q . && exit 0; "
               "sleep 0.05; done; exit 1") != 0)
      _exit(9);
    Peer camera("fe80::1", "lo");
    if (!camera.ok) _exit(2);
    // Without a scope the kernel refuses a link-local destination on an unbound socket.
    int raw = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 dest{};
    dest.sin6_family = AF_INET6;
    dest.sin6_port = htons(camera.port);
    inet_pton(AF_INET6, "fe80::1", &dest.sin6_addr);
    if (connect(raw, reinterpret_cast<sockaddr*>(&dest), sizeof dest) == 0) _exit(8);
    // The receiver's order: no bind, so the scope can only come from the interface table.
    UDPSocket s("fe80::1", 0);
    if (!s.createDescriptor()) _exit(3);
    if (!s.connectRemote("fe80::1", camera.port, "")) _exit(4);
    if (send(s.getDescriptor(), "scoped", 6, 0) != 6) _exit(5);
    if (camera.Receive() != "scoped") _exit(6);
    // A named interface is taken as it is.
    UDPSocket t("fe80::1", 0);
    if (!t.createDescriptor() || !t.connectRemote("fe80::1", camera.port, "lo")) _exit(7);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace available";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
