// The two programs against each other: zuno-probe prints the frame lines
// zuno-peer printed for the frames it sent, over a lossy link.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/FileText.h"
#include "tests/common/ProgramFolder.h"
#include "tests/common/WaitFor.h"
#include "tests/probe/ProgramRun.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Kind(const std::vector<std::string>& lines, const std::string& kind) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.rfind(kind + " ", 0) == 0) out.push_back(l);
  }
  return out;
}

// Whether the probe has printed a frame sent after `first`: delivered in order,
// every frame of `first` is then printed or given up.
bool Past(const std::vector<std::string>& first, const std::vector<std::string>& received) {
  return std::any_of(received.begin(), received.end(),
                     [&](const std::string& line) { return std::find(first.begin(), first.end(), line) == first.end(); });
}

TEST(Programs, ProbePrintsTheFramesThePeerSent) {
  constexpr int kPictures = 60;
  const std::string err = test_common::NewFolder("e2e") + "/peer.err";
  // Its first pictures and the audio sent with them, which the test follows,
  // are followed by more (fewer than its output pipe holds), and it answers
  // until it is ended: how long anything takes decides no end.
  CProgramRun peer({ZUNO_PEER_PATH, "--zvtp-port", "0", "--sync-port", "0", "--frames", std::to_string(10 * kPictures),
                    "--fps", "60", "--linger-ms", "3600000", "--loss", "0.05", "--reorder", "0.05", "--duplicate",
                    "0.05", "--seed", "3", "--offset", "960000000", "--drift", "20"},
                   {}, nullptr, err);

  // The peer names its ports on standard error.
  std::smatch ports;
  const std::regex portsLine("zvtp port ([0-9]+), sync port ([0-9]+)");
  std::string text;
  ASSERT_TRUE(test_common::WaitFor([&] { return std::regex_search(text = test_common::ReadFile(err), ports, portsLine); },
                                   test_common::Sleep(10ms), 30s))
      << text;
  CProgramRun probe({ZUNO_PROBE_PATH, "--zvtp-port", ports[1].str(), "--sync-port", ports[2].str()});

  for (int n = 0; n < kPictures; ++n) ASSERT_FALSE(peer.Await("video ").empty()) << peer.Output();
  const auto sentVideo = Kind(Lines(peer.Output()), "video"), sentAudio = Kind(Lines(peer.Output()), "audio");
  ASSERT_GE(sentAudio.size(), 40u);  // 1 s of 1024-sample frames
  while (!Past(sentVideo, Kind(Lines(probe.Output()), "video")) || !Past(sentAudio, Kind(Lines(probe.Output()), "audio")))
    ASSERT_FALSE(probe.Await("").empty()) << probe.Output();
  // Then half a second of frames arriving without a break: clock-sync rounds
  // (one each 100 ms) with both programs running, however long either was held
  // up before.
  for (auto last = std::chrono::steady_clock::now(), since = last; last - since < 500ms;) {
    ASSERT_FALSE(probe.Await("").empty()) << probe.Output();
    const auto now = std::chrono::steady_clock::now();
    if (now - last > 150ms) since = now;
    last = now;
  }
  probe.Signal(SIGTERM);
  probe.Await(std::string(1, '\0'));  // no line starts so: reads to the end
  EXPECT_EQ(probe.ExitStatus(), 0);
  peer.Signal(SIGTERM);
  peer.Await(std::string(1, '\0'));
  EXPECT_EQ(peer.ExitStatus(), 0);

  // What arrives is what the peer sent, intact, in order and once. The receiver
  // gives up a frame that waited longer than its latency for a resend: a program
  // held up that long loses frames here (TransportE2ETest counts each one lost).
  for (const std::string kind : {"video", "audio"}) {
    const auto s = Kind(Lines(peer.Output()), kind);
    auto from = s.begin();
    for (const auto& line : Kind(Lines(probe.Output()), kind)) {
      from = std::find(from, s.end(), line);
      ASSERT_NE(from, s.end()) << kind << " not sent, out of order or twice: " << line;
      ++from;
    }
  }
  bool clock = false;
  for (const auto& l : Lines(probe.Output())) clock |= l.rfind("clock points=", 0) == 0;
  EXPECT_TRUE(clock) << "no fitted clock";
}

}  // namespace
