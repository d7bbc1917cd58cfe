// The probe's discover mode, and its connect mode by name, against the simulated
// source announced through avahi-daemon in a namespace of its own; and without a
// daemon to ask.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/dnssd/DnsSd.h"
#include "tests/peer/MdnsFixture.h"
#include "tests/peer/SourceKinds.h"
#include "tests/probe/ProbeLines.h"
#include "tests/probe/ProgramRun.h"

namespace {

// One test parameter per source kind: an index into peer::kSourceKinds, plus text that must appear
// in that kind's "added" line.
struct SKindCase {
  int kind;
  const char* fieldsRead;  // kind-specific fields as the record line shows them
};

// gtest uses this to name the parameter by its kind in failure messages.
void PrintTo(const SKindCase& c, std::ostream* os) { *os << peer::kSourceKinds[c.kind].name; }

// Kind 0 shows camera_type and model, while kinds 1 and 2 show source_id and os, matching the
// branches in RecordText; the values are those the simulated source announces.
const SKindCase kKinds[] = {
    {0, "camera_type=0 model=\"Zuno\""},
    {1, "source_id=\"pl-1\" os=\"Linux\""},
    {2, "source_id=\"os-1\" os=\"Linux\""},
};

class ProbeDiscover : public CMdnsTest, public ::testing::WithParamInterface<SKindCase> {};

TEST_P(ProbeDiscover, PrintsTheSourceAddedAndRemovedAndConnectsByItsName) {
  const SKindCase& c = GetParam();
  const std::string kind = peer::kSourceKinds[c.kind].name;
  std::string error;
  // The peer daemon must run before the source starts, because the source announces through it
  // over the bus address given below.
  ASSERT_TRUE(m_Network->StartPeerDaemon(&error)) << error;
  CProgramRun discover({ZUNO_PROBE_PATH, "discover"});
  CProgramRun source({ZUNO_SOURCE_PATH, "--name", "Desk Cam", "--kind", kind, "--password", "secret", "--address",
                      peer::CMdnsNetwork::kPeerAddress},
                     {"DBUS_SYSTEM_BUS_ADDRESS=" + m_Network->PeerBusAddress()}, m_Network.get());
  // The control port comes from the source's own output, so the discover and connect lines can be
  // checked against it.
  const std::string port = Field(source.Await("control port="), "port");
  ASSERT_EQ(std::string("announced name=Desk Cam type=") + peer::kSourceKinds[c.kind].serviceType,
            source.Await("announced"))
      << source.Output();

  const std::string added = discover.Await("added ");
  // Position 0 means the line begins with this text, which fixes the order of kind, name and
  // display.
  EXPECT_EQ(0u, added.find("added kind=" + kind + " name=\"Desk Cam\" display=\"Desk Cam\"")) << added;
  EXPECT_EQ(peer::CMdnsNetwork::kPeerAddress, Field(added, "address"));
  // "local" is the client-side address the record was seen from, not the source's address.
  EXPECT_EQ(peer::CMdnsNetwork::kClientAddress, Field(added, "local"));
  EXPECT_EQ(port, Field(added, "port"));
  EXPECT_EQ("1", Field(added, "password_protected"));
  EXPECT_EQ("0", Field(added, "busy"));
  EXPECT_EQ("\"Ready\"", Field(added, "status"));
  EXPECT_NE(std::string::npos, added.find(c.fieldsRead)) << added;

  CProgramRun connect({ZUNO_PROBE_PATH, "connect", "--name", "Desk Cam", "--password", "secret", "--duration-ms", "300"});
  // substr(6) drops "added " and "found ", which are six characters each, so connect's found
  // record must match discover's record field for field.
  EXPECT_EQ(added.substr(6), connect.Await("found ").substr(6));
  EXPECT_EQ("connecting kind=" + kind + " address=" + peer::CMdnsNetwork::kPeerAddress + " port=" + port,
            connect.Await("connecting"));
  // The 300 ms duration bounds connect's session, and it must end with status 0.
  EXPECT_FALSE(connect.Await("session started").empty());
  EXPECT_EQ(0, connect.ExitStatus()) << connect.Output();

  source.End();
  // Ending the source withdraws its announcement, so discover reports the removal with the record
  // it stored.
  EXPECT_EQ(0u, discover.Await("removed ").find("removed kind=" + kind + " name=\"Desk Cam\"")) << discover.Output();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProbeDiscover, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<SKindCase>& info) {
                           // Test names carry the kind's name, e.g.
                           // ProbeDiscover.PrintsTheSource…/zuno.
                           return std::string(peer::kSourceKinds[info.param.kind].name);
                         });

TEST(ProbeDiscoverAlone, ReportsEachKindThatCannotBrowse) {
  // The bus path does not exist, so no daemon answers and each kind's browser fails with
  // ServiceNotRunning, one error line per kind in kSourceKinds order.
  CProgramRun discover({ZUNO_PROBE_PATH, "discover"}, {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/zuno-bus"});
  for (const auto& kind : peer::kSourceKinds)
    EXPECT_EQ(std::string("error kind=") + kind.name + " code=" + std::to_string(kDNSServiceErr_ServiceNotRunning),
              discover.Await("error"))
        << discover.Output();
}

}  // namespace
