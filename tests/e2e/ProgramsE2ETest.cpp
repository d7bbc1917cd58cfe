// The two programs against each other: zuno-probe prints the same frame lines
// zuno-peer printed for the frames it sent, over a lossy link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> ReadAll(std::FILE* f) {
  std::vector<std::string> lines;
  char buf[512];
  while (std::fgets(buf, sizeof(buf), f)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> Kind(const std::vector<std::string>& lines, const std::string& kind) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.rfind(kind + " ", 0) == 0) out.push_back(l);
  }
  return out;
}

TEST(Programs, ProbePrintsTheFramesThePeerSent) {
  char dir[] = "/tmp/zuno-e2e-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string err = std::string(dir) + "/peer.err";
  const std::string peerCommand = std::string(ZUNO_PEER_PATH) +
                                  " --zvtp-port 0 --sync-port 0 --frames 60 --fps 60 --linger-ms 2500"
                                  " --loss 0.05 --reorder 0.05 --duplicate 0.05 --seed 3"
                                  " --offset 960000000 --drift 20 2>" + err;
  std::FILE* peer = ::popen(peerCommand.c_str(), "r");
  ASSERT_NE(peer, nullptr);

  // The peer names its ports on standard error.
  std::smatch ports;
  const std::regex portsLine("zvtp port ([0-9]+), sync port ([0-9]+)");
  std::string text;
  for (int i = 0; i < 500 && !std::regex_search(text, ports, portsLine); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(err);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_TRUE(std::regex_search(text, ports, portsLine)) << text;

  const std::string probeCommand = std::string(ZUNO_PROBE_PATH) + " --zvtp-port " + ports[1].str() +
                                   " --sync-port " + ports[2].str() + " --idle-ms 1500 --duration-ms 20000";
  std::FILE* probe = ::popen(probeCommand.c_str(), "r");
  ASSERT_NE(probe, nullptr);
  const auto received = ReadAll(probe);
  EXPECT_EQ(::pclose(probe), 0);
  const auto sent = ReadAll(peer);
  EXPECT_EQ(::pclose(peer), 0);
  ::unlink(err.c_str());
  ::rmdir(dir);

  // Every frame arrives, in order and intact. Only the frames behind the last
  // packet that got through can go missing unnoticed: nothing follows them for the
  // receiver to see the gap, so at most the last one of a stream may lack.
  for (const std::string kind : {"video", "audio"}) {
    const auto s = Kind(sent, kind);
    const auto r = Kind(received, kind);
    ASSERT_GE(s.size(), kind == "video" ? 60u : 40u);  // audio: 1 s of 1024-sample frames
    ASSERT_LE(r.size(), s.size());
    EXPECT_GE(r.size() + 1, s.size()) << kind;
    EXPECT_EQ(r, std::vector<std::string>(s.begin(), s.begin() + r.size())) << kind;
  }
  bool clock = false;
  for (const auto& l : received) clock |= l.rfind("clock points=", 0) == 0;
  EXPECT_TRUE(clock) << "no fitted clock";
}

}  // namespace
