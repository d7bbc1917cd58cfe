// Discovery of simulated sources of each kind, announced through avahi-daemon and
// through python3-zeroconf in a namespace of their own.
#include <net/if.h>

#include <QStringList>
#include <string>
#include <vector>

#include "bonjour/BonjourBrowser.h"
#include "tests/common/LogCapture.h"
#include "tests/peer/MdnsFixture.h"

using test_common::CLogCapture;

namespace bonjour {
namespace {

using peer::EMdnsStack;

// One announced source kind: its service type and TXT items, the display name and state the
// browser should derive from them, then a second TXT set with the name and state expected after
// the change.
struct SKindCase {
  int kind;
  const char* type;
  std::vector<std::string> txt;
  const char* displayName;
  uint32_t state;
  std::vector<std::string> changedTxt;
  const char* changedName;
  uint32_t changedState;
};

// Each kind takes its display name from a different TXT key; each changed set alters both the name
// and the state-related items.
const SKindCase kKinds[] = {
    {kZunoCamera, "_vl-cameraman._tcp",
     {"camera_name=Cam One", "serial_number=AB002XYZ", "webcam_protocol_version=2", "features=1024", "streaming=true"},
     "Cam One", 0x02,
     {"camera_name=Cam Renamed", "serial_number=AB002XYZ", "webcam_protocol_version=2", "recording=true"},
     "Cam Renamed", 0x01},
    {kPolyloom, "_zuno-polyloom._tcp", {"polyloom_name=Desk", "activity=8", "polyloom_os=macOS", "enc_type=2"}, "Desk",
     0x08, {"polyloom_name=Desk Two", "activity=0"}, "Desk Two", 0},
    {kOstrel, "_quil-cameraman._tcp", {"broadcaster_name=Studio", "busy=true", "broadcaster_os=iOS", "enc_type=2"},
     "Studio", 0x02, {"broadcaster_name=Studio Two", "busy=false"}, "Studio Two", 0},
};

class DiscoveryTest : public CMdnsTest {
 protected:
  // Records every signal as "added", "updated" or "removed" plus the service name, in arrival
  // order, so tests can check both presence and order.
  void Watch(QBonjourBrowser& browser) {
    QObject::connect(&browser, &QBonjourBrowser::ServiceAdded, [this](QString name, QString display) {
      m_Events << QStringLiteral("added ") + name;
      m_DisplayNames << display;
    });
    QObject::connect(&browser, &QBonjourBrowser::ServiceUpdated,
                     [this](QString name) { m_Events << QStringLiteral("updated ") + name; });
    QObject::connect(&browser, &QBonjourBrowser::ServiceRemoved,
                     [this](QString name) { m_Events << QStringLiteral("removed ") + name; });
  }
  bool Seen(const QString& event) const { return m_Events.contains(event); }
  bool Announce(const std::string& name, const char* type, std::vector<std::string> txt, const std::string& host = "",
                const std::string& address = "") {
    // Every source is announced on port 4433; host and address stay empty unless a test gives
    // them, as the Elsewhere source does.
    const bool ok = m_Announcer.Add({name, type, 4433, std::move(txt), host, address});
    EXPECT_TRUE(ok) << m_Announcer.LastError();
    return ok;
  }

  CLogCapture m_Log;
  QStringList m_Events;
  QStringList m_DisplayNames;
};

// Resolutions of an instance that never answers: the removal from the interface the
// resolution runs on, Stop and the time-out each end it and free the resolver.
class DiscoveryResolution : public DiscoveryTest {
 protected:
  void SetUp() override {
    DiscoveryTest::SetUp();
    // Stops here when the base SetUp skipped the test or failed fatally, so no browse starts.
    if (IsSkipped() || HasFatalFailure()) return;
    m_Interface = if_nametoindex(peer::CMdnsNetwork::kClientInterface);
    ASSERT_NE(0u, m_Interface);
    Watch(m_Browser);
    m_Browser.Browse(QString::fromUtf8(kType), kZunoCamera);
  }
  void Reply(DNSServiceFlags flags, uint32_t interfaceIndex) {
    QBonjourBrowser::BrowseReply(nullptr, flags, interfaceIndex, kDNSServiceErr_NoError, "Ghost", "_vl-cameraman._tcp.",
                                 "local.", &m_Browser);
    // BrowseReply is called as the daemon would call it, with the browser as context; delivering
    // deferred deletions now lets Destroyed count ended resolvers at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Counts level-0 log lines from the resolver destructor, one per destroyed resolver.
  int Destroyed() { return m_Log.Count("QBonjourResolver::~QBonjourResolver()"); }

  static constexpr const char* kType = "_vl-cameraman._tcp";
  uint32_t m_Interface = 0;
  QBonjourBrowser m_Browser{nullptr};
};

TEST_F(DiscoveryResolution, EndsOnRemovalFromItsOwnInterfaceOnly) {
  Reply(kDNSServiceFlagsAdd, m_Interface);
  // A removal from the loopback interface still reports Ghost as removed, but the resolution
  // started on the client interface goes on until the removal arrives on that interface.
  Reply(0, if_nametoindex("lo"));
  EXPECT_EQ(0, Destroyed());
  EXPECT_TRUE(Seen(QStringLiteral("removed Ghost")));
  Reply(0, m_Interface);
  EXPECT_EQ(1, Destroyed());
}

TEST_F(DiscoveryResolution, EndsOnStop) {
  Reply(kDNSServiceFlagsAdd, m_Interface);
  m_Browser.Stop();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(1, Destroyed());
}

TEST_F(DiscoveryResolution, TimedOutResolverIsDropped) {
  Reply(kDNSServiceFlagsAdd, m_Interface);
  // Ghost never answers, so the resolution ends by its time-out: one error line and one destroyed
  // resolver.
  EXPECT_TRUE(WaitUntil([&] { return m_Log.Count("[QBonjourResolver::ResolveReply]: '' error!") == 1 && Destroyed() == 1; }));
}

class DiscoveryOfEachKind : public DiscoveryTest,
                            public ::testing::WithParamInterface<std::tuple<EMdnsStack, SKindCase>> {};

// Runs for each stack and kind: the source is found with every record field filled, then a TXT
// change, a port change and the withdrawal each reach the browser.
TEST_P(DiscoveryOfEachKind, AddUpdatePortAndWithdrawal) {
  const EMdnsStack stack = std::get<0>(GetParam());
  const SKindCase& c = std::get<1>(GetParam());
  StartPeer(stack);
  QBonjourBrowser browser(nullptr);
  Watch(browser);
  browser.Browse(QString::fromUtf8(c.type), c.kind);
  ASSERT_TRUE(Announce("Source One", c.type, c.txt));

  const QString name = QStringLiteral("Source One");
  ASSERT_TRUE(WaitUntil([&] { return Seen(QStringLiteral("added ") + name); })) << m_Events.join(", ").toStdString();
  EXPECT_EQ(QStringList{QString::fromUtf8(c.displayName)}, m_DisplayNames);
  QCameraService record = browser.GetService(name);
  ASSERT_FALSE(record.isNull());
  EXPECT_EQ(name, record->m_ServiceName);
  EXPECT_EQ(QString::fromUtf8(c.displayName), record->m_DisplayName);
  EXPECT_EQ(QString::fromUtf8(c.type) + QStringLiteral("."), record->m_ServiceType);
  EXPECT_EQ(QStringLiteral("local."), record->m_Domain);
  EXPECT_EQ(if_nametoindex(peer::CMdnsNetwork::kClientInterface), record->m_InterfaceIndex);
  // The space in the instance name appears as \032, the DNS-SD decimal escape.
  EXPECT_EQ(QStringLiteral("Source\\032One.") + QString::fromUtf8(c.type) + QStringLiteral(".local."),
            record->m_FullName);
  // Each stack announces from its own host name.
  EXPECT_EQ(stack == EMdnsStack::Avahi ? QStringLiteral("zuno-peer.local.") : QStringLiteral("zuno-peer-zc.local."),
            record->m_HostName);
  EXPECT_EQ(4433, record->m_Port);
  EXPECT_EQ(QHostAddress(QString::fromUtf8(peer::CMdnsNetwork::kPeerAddress)), record->m_CameraAddress);
  EXPECT_EQ(QHostAddress(QString::fromUtf8(peer::CMdnsNetwork::kClientAddress)), record->m_LocalAddress);
  EXPECT_EQ(c.state, record->m_State);
  EXPECT_EQ(c.kind == kZunoCamera ? 1u : 3u, record->m_CameraType);
  EXPECT_EQ(1, record->IsHevcCapable());

  // The monitor first reports the records it finds (TXT and SRV); a change made while
  // the old TXT record is still cached could be read before it.
  EXPECT_TRUE(WaitUntil([&] { return m_Events.count(QStringLiteral("updated ") + name) >= 2; }));
  m_Events.clear();
  // Events are cleared so only updates caused by the new TXT set count.
  ASSERT_TRUE(m_Announcer.SetTxt("Source One", c.changedTxt)) << m_Announcer.LastError();
  EXPECT_TRUE(WaitUntil([&] {
    return Seen(QStringLiteral("updated ") + name) && record->m_DisplayName == QString::fromUtf8(c.changedName);
  }));
  EXPECT_EQ(c.changedState, record->m_State);

  m_Events.clear();
  ASSERT_TRUE(m_Announcer.SetPort("Source One", 5544)) << m_Announcer.LastError();
  EXPECT_TRUE(WaitUntil([&] { return Seen(QStringLiteral("updated ") + name) && record->m_Port == 5544; }));

  ASSERT_TRUE(m_Announcer.Remove("Source One")) << m_Announcer.LastError();
  EXPECT_TRUE(WaitUntil([&] { return Seen(QStringLiteral("removed ") + name); }));
  EXPECT_TRUE(browser.GetService(name).isNull());
  // The port the withdrawn SRV record named never comes back.
  EXPECT_EQ(5544, record->m_Port);
}

// Names each of the six instances after its stack and kind number.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<EMdnsStack, SKindCase>>& info) {
  return std::string(peer::StackName(std::get<0>(info.param))) + "_kind" + std::to_string(std::get<1>(info.param).kind);
}

INSTANTIATE_TEST_SUITE_P(Stacks, DiscoveryOfEachKind,
                         ::testing::Combine(::testing::Values(EMdnsStack::Avahi, EMdnsStack::Zeroconf),
                                            ::testing::ValuesIn(kKinds)),
                         CaseName);

class DiscoveryFilter : public DiscoveryTest, public ::testing::WithParamInterface<EMdnsStack> {};

TEST_P(DiscoveryFilter, StoresOnlyNamedSourcesOnLocalSubnetsAndStopRemovesInKeyOrder) {
  StartPeer(GetParam());
  QBonjourBrowser browser(nullptr);
  Watch(browser);
  const char* type = "_vl-cameraman._tcp";
  browser.Browse(QString::fromUtf8(type), kZunoCamera);
  // Nameless lacks camera_name and Elsewhere is announced from an address outside the client's
  // subnets; both must be refused, each with a log line, while the three named sources are added.
  ASSERT_TRUE(Announce("Nameless", type, {"serial_number=AB001", "recording=true"}));
  ASSERT_TRUE(Announce("Elsewhere", type, {"camera_name=Far"}, "elsewhere.local", "10.99.0.5"));
  for (const char* name : {"Cam B", "Cam A", "Cam C"}) ASSERT_TRUE(Announce(name, type, {std::string("camera_name=") + name}));

  // The wait includes both refusal lines, so the absence checks below are made only after the
  // refusals happened.
  ASSERT_TRUE(WaitUntil([&] {
    return Seen(QStringLiteral("added Cam A")) && Seen(QStringLiteral("added Cam B")) &&
           Seen(QStringLiteral("added Cam C")) &&
           m_Log.Count("[QBonjourResolver::ResolveReply]: QZunoServiceData::UpdateTxtRecord: 'camera_name' is empty, "
                       "serial=AB001, name=Nameless.",
                       2) > 0 &&
           m_Log.Count("QBonjourAddressNotifier::AddressReply network configuration invalidservice=Elsewhere, "
                       "interface=zc0 zuno_ip=10.99.0.5") > 0;
  })) << m_Events.join(", ").toStdString();
  EXPECT_FALSE(Seen(QStringLiteral("added Nameless")));
  EXPECT_FALSE(Seen(QStringLiteral("added Elsewhere")));
  EXPECT_TRUE(browser.GetService(QStringLiteral("Nameless")).isNull());
  EXPECT_TRUE(browser.GetService(QStringLiteral("Elsewhere")).isNull());
  ASSERT_FALSE(browser.GetService(QStringLiteral("Cam A")).isNull());

  m_Events.clear();
  browser.Stop();
  // Stop removes the stored sources in name order, not in the B, A, C order they were announced
  // in, and emits all removals before it returns.
  EXPECT_EQ((QStringList{QStringLiteral("removed Cam A"), QStringLiteral("removed Cam B"), QStringLiteral("removed Cam C")}),
            m_Events);
  for (const char* name : {"Cam A", "Cam B", "Cam C"}) EXPECT_TRUE(browser.GetService(QString::fromUtf8(name)).isNull());
}

INSTANTIATE_TEST_SUITE_P(Stacks, DiscoveryFilter, ::testing::Values(EMdnsStack::Avahi, EMdnsStack::Zeroconf),
                         [](const ::testing::TestParamInfo<EMdnsStack>& info) {
                           return std::string(peer::StackName(info.param));
                         });

// The client's avahi-daemon goes away and comes back, under a running browse or
// before the browse starts: an error line, then the source is found again.
struct SOutageCase {
  const char* name;
  bool foundBefore;  // the browse runs and has found the source when the daemon goes
};

class DiscoveryOutage : public DiscoveryTest, public ::testing::WithParamInterface<SOutageCase> {};

TEST_P(DiscoveryOutage, LogsTheErrorAndBrowsesAgainOnceTheDaemonIsBack) {
  const SOutageCase& c = GetParam();
  StartPeer(EMdnsStack::Avahi);
  const char* type = "_vl-cameraman._tcp";
  ASSERT_TRUE(Announce("Cam A", type, {"camera_name=Cam A"}));
  QBonjourBrowser browser(nullptr);
  Watch(browser);
  // A running browse meets the outage when reading the daemon's socket, a new browse when it
  // starts; both lines are logged at level 2.
  const std::string error = c.foundBefore ? "QBonjourBrowser::SocketReadyRead error: -65563"
                                          : "QBonjourBrowser::Browse error: -65563";
  if (c.foundBefore) {
    browser.Browse(QString::fromUtf8(type), kZunoCamera);
    ASSERT_TRUE(WaitUntil([&] { return Seen(QStringLiteral("added Cam A")); })) << m_Log.Text();
  }
  m_Network->StopClientDaemon();
  if (!c.foundBefore) browser.Browse(QString::fromUtf8(type), kZunoCamera);
  ASSERT_TRUE(WaitUntil([&] { return m_Log.Count(error, 2) == 1; })) << m_Log.Text();
  // A source already found is withdrawn with the daemon; in the other case nothing had been added.
  EXPECT_EQ(c.foundBefore, Seen(QStringLiteral("removed Cam A")));
  EXPECT_TRUE(browser.GetService(QStringLiteral("Cam A")).isNull());

  m_Events.clear();
  std::string startError;
  ASSERT_TRUE(m_Network->StartClientDaemon(&startError)) << startError;
  // No Browse call follows the restart: the browser starts again by itself once the daemon is
  // back.
  EXPECT_TRUE(WaitUntil([&] { return Seen(QStringLiteral("added Cam A")); })) << m_Log.Text();
  EXPECT_FALSE(browser.GetService(QStringLiteral("Cam A")).isNull());
  // One error line for the whole outage, however often the browse was tried.
  EXPECT_EQ(1, m_Log.Count(error, 2));
}

INSTANTIATE_TEST_SUITE_P(Outages, DiscoveryOutage,
                         ::testing::Values(SOutageCase{"LostUnderARunningBrowse", true},
                                           SOutageCase{"MissingWhenBrowsingStarts", false}),
                         [](const ::testing::TestParamInfo<SOutageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bonjour
