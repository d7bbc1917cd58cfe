// The probe's connect mode against the simulated source over loopback: each kind's
// control sequence up to a media session on the ports the source opened for it,
// and a refused password.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/peer/SourceKinds.h"
#include "tests/probe/ProbeLines.h"
#include "tests/probe/ProgramRun.h"

namespace {

class ProbeConnectTest : public ::testing::Test {
 protected:
  // Starts a source of `kind` asking for a password; its control port.
  std::string StartSource(int kind) {
    // The source asks for password "secret", which the tests pass or withhold.
    source = std::make_unique<CProgramRun>(
        std::vector<std::string>{ZUNO_SOURCE_PATH, "--kind", peer::kSourceKinds[kind].name, "--password", "secret"});
    // The source prints its control port on startup; an empty result means it never did.
    return Field(source->Await("control port="), "port");
  }

  std::unique_ptr<CProgramRun> source;
};

// Parameterized by the index into peer::kSourceKinds.
class ProbeConnectOfEachKind : public ProbeConnectTest, public ::testing::WithParamInterface<int> {};

TEST_P(ProbeConnectOfEachKind, StartsAMediaSessionOnThePortsTheSourceOpened) {
  const std::string kind = peer::kSourceKinds[GetParam()].name;
  const std::string port = StartSource(GetParam());
  ASSERT_FALSE(port.empty()) << source->Output();

  // A 300 ms duration makes the probe stop the session itself, which is what lets it exit with
  // status 0.
  CProgramRun probe({ZUNO_PROBE_PATH, "connect", "--port", port, "--kind", kind, "--password", "secret",
                     "--duration-ms", "300"});
  EXPECT_EQ("connecting kind=" + kind + " address=127.0.0.1 port=" + port, probe.Await("connecting"));
  EXPECT_EQ("authorize code=0 text=\"\"", probe.Await("authorize"));
  EXPECT_EQ("connected", probe.Await("connected"));
  const std::string session = probe.Await("session started");
  EXPECT_EQ("session stopped", probe.Await("session stopped"));
  EXPECT_EQ(0, probe.ExitStatus()) << probe.Output();

  // The source's own report of the media session, compared against what the probe was told.
  const std::string media = source->Await("media started");
  ASSERT_FALSE(media.empty()) << source->Output();
  // The ports the probe printed must match the ones the source opened.
  EXPECT_EQ(Field(media, "zvtp_port"), Field(session, "zvtp_port"));
  EXPECT_EQ(Field(media, "sync_port"), Field(session, "sync_port"));
  // 960000 is the 960 kHz tick rate the source reports for clock sync.
  EXPECT_EQ("960000", Field(session, "sync_timescale"));
  EXPECT_EQ("2", Field(session, "sync_session_id"));
  EXPECT_EQ("\"h.264\"", Field(session, "encoder"));
  EXPECT_EQ("media stopped", source->Await("media stopped"));
}

// One test per kind, named after the kind so failures show which source failed.
INSTANTIATE_TEST_SUITE_P(Kinds, ProbeConnectOfEachKind, ::testing::Range(0, peer::kSourceKindCount),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(peer::kSourceKinds[info.param].name);
                         });

TEST_F(ProbeConnectTest, RefusedPasswordEndsTheRun) {
  const std::string port = StartSource(0);
  ASSERT_FALSE(port.empty()) << source->Output();
  // The wrong password and no --duration-ms: the run has to end through the refusal alone.
  CProgramRun probe({ZUNO_PROBE_PATH, "connect", "--port", port, "--password", "guess"});
  EXPECT_EQ("authorize code=2 text=\"Incorrect password\"", probe.Await("authorize"));
  EXPECT_EQ(1, probe.ExitStatus()) << probe.Output();
  // An empty line means the probe never printed connected.
  EXPECT_EQ("", probe.Await("connected"));
}

}  // namespace
