// The discovery objects' callbacks fed directly with replies that a daemon rarely or
// never gives: other record types, short or removed records, failed address replies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <QNetworkInterface>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

#include "bonjour/BonjourBrowser.h"
#include "tests/common/LogCapture.h"

using test_common::CLogCapture;

namespace bonjour {
namespace {

class DiscoveryCallbacks : public ::testing::Test {
 protected:
  // The record starts with a known name, display name and port, so any change a reply makes is
  // visible; the signals fill m_Updated and m_Removed.
  DiscoveryCallbacks() : m_Browser(nullptr) {
    QObject::connect(&m_Browser, &QBonjourBrowser::ServiceUpdated, [this](QString name) { m_Updated << name; });
    QObject::connect(&m_Browser, &QBonjourBrowser::ServiceRemoved, [this](QString name) { m_Removed << name; });
    m_Record = MakeServiceRecord(kZunoCamera);
    m_Record->m_ServiceName = QStringLiteral("Cam");
    m_Record->m_DisplayName = QStringLiteral("Shown");
    m_Record->m_Port = 1000;
  }

  void Reply(DNSServiceFlags flags, uint16_t type, const std::string& data) {
    // A fresh monitor per reply, so no record state carries from one reply to the next; an empty
    // payload is passed as a null pointer.
    QBonjourRecordMonitor monitor(&m_Browser, m_Record, nullptr);
    QBonjourRecordMonitor::QueryRecordReply(nullptr, flags, 1, 0, "Cam._vl-cameraman._tcp.local.", type,
                                            kDNSServiceClass_IN, static_cast<uint16_t>(data.size()),
                                            data.empty() ? nullptr : data.data(), 0, &monitor);
  }

  CLogCapture m_Log;
  QBonjourBrowser m_Browser;
  QCameraService m_Record;
  QStringList m_Updated;
  QStringList m_Removed;
};

TEST_F(DiscoveryCallbacks, OtherRecordTypeIsOnlyLogged) {
  // A record type the monitor does not handle is logged with its type number and changes nothing.
  Reply(kDNSServiceFlagsAdd, 47, std::string("\x00\x01", 2));
  EXPECT_EQ(1, m_Log.Count("[47] [QBonjourRecordMonitor::]: "));
  EXPECT_TRUE(m_Updated.isEmpty());
}

TEST_F(DiscoveryCallbacks, SrvRecords) {
  // SRV data holds priority, weight and port, two bytes each in network order, then the target;
  // 0x11 0x5C gives 4444 and 0x00 0x50 gives 80, while five bytes end inside the port, so it stays
  // 1000 and nothing is signalled.
  const struct {
    const char* name;
    DNSServiceFlags flags;
    std::string data;
    uint16_t port;  // 0: no update
  } cases[] = {
      {"new record", kDNSServiceFlagsAdd, std::string("\x00\x00\x00\x00\x11\x5c\x00", 7), 4444},
      {"six bytes are enough", kDNSServiceFlagsAdd, std::string("\x00\x01\x00\x02\x00\x50", 6), 80},
      {"five bytes carry no port", kDNSServiceFlagsAdd, std::string("\x00\x00\x00\x00\x11", 5), 0},
      {"no data", kDNSServiceFlagsAdd, std::string(), 0},
      {"removal names the old port", 0, std::string("\x00\x00\x00\x00\x22\x22\x00", 7), 0},
  };
  // Port and signals are reset per case; a reply with flags 0 is a removal and leaves the port as
  // it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_Record->m_Port = 1000;
    m_Updated.clear();
    Reply(c.flags, kDNSServiceType_SRV, c.data);
    EXPECT_EQ(c.port ? c.port : 1000, m_Record->m_Port);
    EXPECT_EQ(c.port ? QStringList{QStringLiteral("Cam")} : QStringList{}, m_Updated);
  }
  // The port change is logged under the display name, not the service name.
  EXPECT_EQ(1, m_Log.Count("[QBonjourRecordMonitor::QueryRecordReply]: Shown Updated port : 4444."));
}

TEST_F(DiscoveryCallbacks, TxtRecords) {
  // TXT data is a length byte followed by that many characters: 14 and "camera_name=Up" make 15
  // bytes.
  Reply(kDNSServiceFlagsAdd, kDNSServiceType_TXT, std::string("\x0e" "camera_name=Up", 15));
  EXPECT_EQ(QStringLiteral("Up"), m_Record->m_DisplayName);
  EXPECT_EQ(QStringList{QStringLiteral("Cam")}, m_Updated);

  m_Updated.clear();
  // The removal is ignored. Only the last two replies log, at level 2: one has no camera_name
  // item, and one declares nine bytes while five follow the length byte, which also reads as an
  // empty name.
  Reply(0, kDNSServiceType_TXT, std::string("\x0f" "camera_name=Old", 16));  // removal
  Reply(kDNSServiceFlagsAdd, kDNSServiceType_TXT, std::string("\x09" "recording", 10));  // no name
  Reply(kDNSServiceFlagsAdd, kDNSServiceType_TXT, std::string("\x09" "camera_na", 6));  // truncated
  EXPECT_EQ(QStringLiteral("Up"), m_Record->m_DisplayName);
  EXPECT_TRUE(m_Updated.isEmpty());
  EXPECT_EQ(2, m_Log.Count("[QBonjourResolver::QueryRecordReply]: QZunoServiceData::UpdateTxtRecord: 'camera_name' "
                           "is empty, serial=, name=Cam.",
                           2));
}

// One monitor through a run of adds and removals of records named by their
// camera_name: the service shows the newest record the daemon still holds.
TEST_F(DiscoveryCallbacks, TheNewestTxtRecordHeldIsTheServicesRecord) {
  // Builds one length-prefixed camera_name item.
  const auto txt = [](const std::string& name) {
    const std::string item = "camera_name=" + name;
    return std::string(1, char(item.size())) + item;
  };
  // An add makes its record shown and signals; removing the shown record falls back to the newest
  // one still held and signals, removing another does nothing, and removing the only one keeps its
  // values silently. For A, B, A, −A: A (1), B (2), A again is not a second copy but the newest
  // (3), and its removal falls back to B (4).
  const struct {
    const char* name;
    std::vector<std::pair<bool, const char*>> replies;  // added?, camera_name
    const char* shown;
    int updates;
  } cases[] = {
      {"the replaced record goes", {{true, "A"}, {true, "B"}, {false, "A"}}, "B", 2},
      {"the cache gave the old one last", {{true, "B"}, {true, "A"}, {false, "A"}}, "B", 3},
      {"a record that came back while its replacement was cached", {{true, "A"}, {true, "B"}, {false, "B"}}, "A", 3},
      {"the same record added twice is one", {{true, "A"}, {true, "B"}, {true, "A"}, {false, "A"}}, "B", 4},
      {"the last record's removal leaves its values", {{true, "A"}, {false, "A"}}, "A", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_Updated.clear();
    QBonjourRecordMonitor monitor(&m_Browser, m_Record, nullptr);
    for (const auto& [added, name] : c.replies) {
      const std::string data = txt(name);
      QBonjourRecordMonitor::QueryRecordReply(nullptr, added ? kDNSServiceFlagsAdd : 0, 1, 0,
                                              "Cam._vl-cameraman._tcp.local.", kDNSServiceType_TXT,
                                              kDNSServiceClass_IN, static_cast<uint16_t>(data.size()), data.data(), 0,
                                              &monitor);
    }
    EXPECT_EQ(QString::fromUtf8(c.shown), m_Record->m_DisplayName);
    EXPECT_EQ(c.updates, m_Updated.size());
  }
}

sockaddr_in Ipv4(const char* text) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, text, &address.sin_addr);
  return address;
}

TEST_F(DiscoveryCallbacks, AddressReplies) {
  const uint32_t loopback = static_cast<uint32_t>(QNetworkInterface::interfaceIndexFromName(QStringLiteral("lo")));
  ASSERT_NE(0u, loopback);
  // The notifier is built on a resolver for the same record, so an address it accepts is written
  // into m_Record.
  QBonjourResolver resolver(&m_Browser, m_Record, nullptr);
  QBonjourAddressNotifier notifier(&resolver, m_Record, nullptr);
  QStringList added;
  QObject::connect(&notifier, &QBonjourAddressNotifier::ServiceAdded,
                   [&](QString name, QCameraService) { added << name; });

  const sockaddr_in inside = Ipv4("127.0.0.5");
  const sockaddr_in foreign = Ipv4("10.99.0.5");
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  auto reply = [&](DNSServiceErrorType error, const void* address) {
    QBonjourAddressNotifier::AddressReply(nullptr, kDNSServiceFlagsAdd, loopback, error, "h.local.",
                                          static_cast<const sockaddr*>(address), 0, &notifier);
  };
  // A time-out error, a missing address and an IPv6 address are each passed over: no address is
  // set and nothing is added.
  reply(kDNSServiceErr_Timeout, &inside);
  reply(kDNSServiceErr_NoError, nullptr);
  reply(kDNSServiceErr_NoError, &v6);
  EXPECT_TRUE(m_Record->m_CameraAddress.isNull());
  EXPECT_TRUE(added.isEmpty());

  reply(kDNSServiceErr_NoError, &foreign);
  EXPECT_TRUE(added.isEmpty());
  EXPECT_EQ(1, m_Log.Count("QBonjourAddressNotifier::AddressReply network configuration invalidservice=Cam, "
                           "interface=lo zuno_ip=10.99.0.5"));

  reply(kDNSServiceErr_NoError, &inside);
  EXPECT_EQ(QStringList{QStringLiteral("Cam")}, added);
  EXPECT_EQ(QHostAddress(QStringLiteral("127.0.0.5")), m_Record->m_CameraAddress);
  EXPECT_EQ(QHostAddress(QStringLiteral("127.0.0.1")), m_Record->m_LocalAddress);
}

TEST_F(DiscoveryCallbacks, RemovalOfUnknownNameIsStillSignalled) {
  // A removal for a name never added is still signalled and logged, and nothing is stored for it.
  QBonjourBrowser::BrowseReply(nullptr, 0, 1, 0, "Never", "_vl-cameraman._tcp.", "local.", &m_Browser);
  EXPECT_EQ(QStringList{QStringLiteral("Never")}, m_Removed);
  EXPECT_EQ(1, m_Log.Count("Remove Never"));
  EXPECT_TRUE(m_Browser.GetService(QStringLiteral("Never")).isNull());
}

}  // namespace
}  // namespace bonjour
