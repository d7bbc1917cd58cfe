// The clock-sync responder answers like a camera: reply layout, clock mapping,
// drops and malformed requests.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/ByteReader.h"
#include "tests/common/WaitFor.h"
#include "tests/peer/CmrpResponder.h"
#include "tests/peer/LoopbackClient.h"
#include "tests/peer/WireWriter.h"

namespace peer {
namespace {

using namespace std::chrono_literals;

// The application's sync input, asking for the camera's time.
class CClient : public CLoopbackClient {
 public:
  using CLoopbackClient::CLoopbackClient;
  void Request(uint32_t value, uint64_t id) {
    ASSERT_TRUE(Send(CWireWriter().LE(CCmrpResponder::kMagic, 4).LE(value, 4).LE(id, 8).Take()));
  }
};

TEST(CmrpResponder, RepliesWithCameraTimeAndPacketId) {
  CCmrpResponder responder;
  constexpr int64_t kOffset = 5000000000;  // about 87 minutes of 960 kHz ticks
  responder.SetClock(kOffset, 0);
  CClient client(responder.Port());
  uint64_t before = HostNowNs();
  client.Request(0xABCD1234, 42);
  auto reply = client.Receive(2s);
  ASSERT_EQ(reply.size(), 24u);
  uint64_t after = HostNowNs();
  base::CByteReader r(reply.data(), reply.size());
  EXPECT_EQ(r.U32LE(), CCmrpResponder::kMagic);
  EXPECT_EQ(r.U32LE(), 0xABCD1234u);
  uint64_t camera = r.U64LE();
  EXPECT_EQ(r.U64LE(), 42u);
  EXPECT_GE(camera, responder.CameraTicksAt(before));
  EXPECT_LE(camera, responder.CameraTicksAt(after));
  EXPECT_EQ(responder.LastRequest().packetId, 42u);
}

TEST(CmrpResponder, ClockMapsHostTimeThroughOffsetAndDrift) {
  CCmrpResponder responder;
  struct {
    int64_t offset;
    double ppm;
    uint64_t hostNs;
    uint64_t ticks;
  } cases[] = {
      {0, 0, 1000000000, 960000},            // one second
      {100, 0, 3125, 103},                   // 3125 ns are 3 ticks
      {0, 100, 1000000000, 960096},          // 100 ppm fast
      {0, -50, 10000000000ull, 9599520},     // 50 ppm slow over ten seconds
      {-960000, 0, 2000000000, 960000},      // negative offset
  };
  for (const auto& c : cases) {
    responder.SetClock(c.offset, c.ppm);
    EXPECT_EQ(responder.CameraTicksAt(c.hostNs), c.ticks) << c.offset << " " << c.ppm;
  }
}

TEST(CmrpResponder, DelayedReplyIsStampedMidway) {
  CCmrpResponder responder;
  responder.SetDelay(std::chrono::milliseconds(20));
  CClient client(responder.Port());
  uint64_t sent = HostNowNs();
  client.Request(1, 7);
  auto reply = client.Receive(2s);
  ASSERT_EQ(reply.size(), 24u);
  uint64_t received = HostNowNs();
  EXPECT_GE(received - sent, 20000000u);
  base::CByteReader r(reply.data() + 8, 8);
  uint64_t camera = r.U64LE();
  EXPECT_GE(camera, responder.CameraTicksAt(sent + 10000000));
  EXPECT_LE(camera, responder.CameraTicksAt(received - 10000000 + 1000000));
}

TEST(CmrpResponder, MalformedRequestsGetNoReply) {
  CCmrpResponder responder;
  CClient client(responder.Port());
  const std::vector<std::vector<uint8_t>> bad = {
      {},                                                            // empty
      CWireWriter().LE(CCmrpResponder::kMagic, 4).LE(1, 4).Take(),    // short
      CWireWriter().LE(0x50524D44, 4).LE(1, 4).LE(2, 8).Take(),       // wrong magic
      CWireWriter().LE(CCmrpResponder::kMagic, 4).LE(1, 4).LE(2, 8).LE(0, 1).Take(),  // 17 bytes
  };
  for (const auto& d : bad) ASSERT_TRUE(client.Send(d));
  // The responder's thread may take its time on a busy machine: all of them are
  // read first, then no reply may follow.
  test_common::WaitFor([&] { return responder.MalformedReceived() >= bad.size(); }, test_common::Sleep(1ms), 5s);
  EXPECT_TRUE(client.Receive(100ms).empty());
  EXPECT_EQ(responder.MalformedReceived(), bad.size());
  EXPECT_EQ(responder.RepliesSent(), 0u);
}

TEST(CmrpResponder, DropsAreSeededAndDeterministic) {
  // Which of 24 requests are answered, whenever the answers come: once the
  // responder has drawn for the last, drops end, and a marker request is
  // answered behind every reply before it.
  constexpr uint64_t kRequests = 24, kMarker = 1000;
  auto pattern = [](uint64_t seed) {
    CCmrpResponder responder;
    responder.SetDrop(0.5, seed);
    CClient client(responder.Port());
    for (uint64_t i = 0; i < kRequests; ++i) client.Request(0, i);
    EXPECT_TRUE(test_common::WaitFor([&] { return responder.LastRequest().packetId == kRequests - 1; },
                                     test_common::Sleep(1ms), 10s));
    responder.SetDrop(0);
    client.Request(0, kMarker);
    std::string answered(kRequests, '0');
    for (auto reply = client.Receive(10s); reply.size() == 24; reply = client.Receive(10s)) {
      base::CByteReader r(reply.data() + 16, 8);
      const uint64_t id = r.U64LE();
      if (id == kMarker) return answered;
      if (id < kRequests) answered[id] = '1';
    }
    ADD_FAILURE() << "no answer to the marker";
    return answered;
  };
  std::string a = pattern(7);
  EXPECT_EQ(a, pattern(7));
  EXPECT_NE(a.find('0'), std::string::npos);
  EXPECT_NE(a.find('1'), std::string::npos);
}

TEST(CmrpResponder, InjectsRawDatagramsToTheRequester) {
  CCmrpResponder responder;
  EXPECT_FALSE(responder.InjectRaw({1, 2, 3}));
  CClient client(responder.Port());
  client.Request(0, 1);
  ASSERT_EQ(client.Receive(2s).size(), 24u);
  ASSERT_TRUE(responder.InjectRaw(std::vector<uint8_t>(30, 0xFF)));
  EXPECT_EQ(client.Receive(2s).size(), 30u);
}

}  // namespace
}  // namespace peer
