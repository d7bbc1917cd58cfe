// The ZVTP sender speaks the source's side of the wire format: accept, session
// announcement, heads and tails, resend answers per transport mode, confirms and
// the seeded impairment stage. A plain socket plays the application here.
#include <gtest/gtest.h>

#include <map>

#include "base/ByteReader.h"
#include "tests/common/WaitFor.h"
#include "tests/peer/FrameLine.h"
#include "tests/peer/LoopbackClient.h"
#include "tests/peer/WireWriter.h"
#include "tests/peer/ZvtpSender.h"

namespace peer {
namespace {

using namespace std::chrono_literals;

// Bound of every wait for something the sender's thread does: generous, never a
// measure of speed.
constexpr auto kDeadline = 10s;

// One message as Split reads it: the type is the low five bits of byte 0, `c` is bits 5 and 6, and
// the top bit selects the two-byte size. `sequence` stays 0 for types below 9.
struct SMsg {
  uint8_t type;
  uint8_t c;
  bool twoByteSize;
  uint64_t sequence;
  std::vector<uint8_t> payload;
};

// Reads `width` bytes at `at` as a little-endian number, folding from the last byte down. For
// example, bytes {0x34, 0x12} with width 2 give 0x1234. b.at throws std::out_of_range past the
// end, so a truncated datagram stops the test instead of reading beyond it.
uint64_t LE(const std::vector<uint8_t>& b, size_t at, size_t width) {
  uint64_t v = 0;
  for (size_t i = width; i-- > 0;) v = (v << 8) | b.at(at + i);
  return v;
}

// Splits a datagram from the source into its messages (packet sequences W1 wide).
std::vector<SMsg> Split(const std::vector<uint8_t>& d, size_t w1 = 4) {
  std::vector<SMsg> out;
  size_t at = 0;
  // Two bytes are the least a message can take: byte 0 and a one-byte size. A single leftover byte
  // ends the loop with `at` short of the end, which the check after the loop reports.
  while (d.size() - at >= 2) {
    // Example: byte 0x85 gives type 5, c 0 and a two-byte size. Byte 0x28 gives type 8 with c 1.
    SMsg m{static_cast<uint8_t>(d[at] & 0x1F), static_cast<uint8_t>((d[at] >> 5) & 3), (d[at] & 0x80) != 0, 0, {}};
    ++at;
    // Heads and tails (types 9 to 13) carry their packet sequence, `w1` bytes wide, before the
    // size field.
    if (m.type >= 9) {
      m.sequence = LE(d, at, w1);
      at += w1;
    }
    size_t size = LE(d, at, m.twoByteSize ? 2 : 1);
    at += m.twoByteSize ? 2 : 1;
    // EXPECT rather than ASSERT, so a size running past the datagram is reported and the loop
    // still returns what it read.
    EXPECT_LE(at + size, d.size());
    m.payload.assign(d.begin() + at, d.begin() + at + size);
    at += size;
    out.push_back(m);
  }
  // Every byte must belong to some message; trailing bytes fail here.
  EXPECT_EQ(at, d.size());
  return out;
}

// Plays the application over a plain loopback socket. It speaks only what the sender reads: hello,
// accept reply, echoes, resend, confirm and statistics.
class CFakeApplication : public CLoopbackClient {
 public:
  using CLoopbackClient::CLoopbackClient;
  void Hello() {
    CWireWriter w;
    // Seventeen four-byte fields, 68 bytes in all, the size of zvtp::kHelloPayload. The fourth
    // field (300) and the tenth (600) are the latencies the sender reports back through LastHello.
    w.LE(0x0001FFF7, 4).LE(zvtp::kVersionUdp1, 4).LE(1, 4).LE(300, 4).LE(1, 4).LE(100, 4).LE(150, 4).LE(150, 4);
    w.LE(50, 4).LE(600, 4).LE(2, 4).LE(1, 4).LE(5000, 4).LE(250000, 4).LE(1000, 4).LE(1000000, 4).LE(1, 4);
    // Type 0 is below 9, so Message writes no packet sequence, and 68 bytes fit the one-byte size.
    Send(zvtp::Message(zvtp::kHello, 0, w.Take()));
  }
  // Returns as soon as a datagram arrives, or an empty vector once `timeout` passes with nothing.
  // The loops in Drain and in the repeat test stop on that empty vector.
  std::vector<uint8_t> Receive(std::chrono::milliseconds timeout = kDeadline) {
    return CLoopbackClient::Receive(timeout);
  }
  // Says hello, takes the accept and replies to it.
  void Connect(CZvtpSender& sender) {
    Hello();
    auto accept = Split(Receive());
    ASSERT_EQ(accept.size(), 1u);
    ASSERT_EQ(accept[0].type, zvtp::kAccept);
    // Type 1 with size 0 is the accept reply. Only after it does the sender count itself
    // connected, which WaitConnected confirms from the sender's thread.
    Send({0x01, 0x00});
    ASSERT_TRUE(sender.WaitConnected(kDeadline));
  }
  // Messages of every datagram that arrives within `quiet` of the previous one:
  // what has been sent already, or is sent meanwhile.
  std::vector<SMsg> Drain(std::chrono::milliseconds quiet = 100ms, size_t w1 = 4) {
    std::vector<SMsg> all;
    // `quiet` bounds the gap between datagrams, not the whole drain, so a steady stream keeps it
    // going.
    for (auto d = Receive(quiet); !d.empty(); d = Receive(quiet)) {
      for (auto& m : Split(d, w1)) all.push_back(m);
    }
    return all;
  }
};

// Request ids as two-byte little-endian values, the form of the acknowledgement payloads compared
// below.
std::vector<uint8_t> Ids(std::initializer_list<uint16_t> ids) {
  CWireWriter w;
  for (auto id : ids) w.LE(id, 2);
  return w.Take();
}

TEST(ZvtpSender, AnswersEveryHelloWithAnAcceptCarryingItsConfiguration) {
  SZvtpConfig config;
  config.codec = zvtp::kCodecH265;
  config.frameNumberWidth = 2;
  config.packetSequenceWidth = 3;
  config.transportMode = 0;
  CZvtpSender sender(config);
  CFakeApplication app(sender.Port());
  // Both hellos come from the same socket with the same payload, so the sender treats them as one
  // application. It answers each one and does not restart.
  for (int round = 0; round < 2; ++round) {
    app.Hello();
    auto msgs = Split(app.Receive());
    ASSERT_EQ(msgs.size(), 1u);
    const auto& p = msgs[0].payload;
    ASSERT_EQ(p.size(), 11 * 4u);
    EXPECT_EQ(LE(p, 0, 4), 0x7DEu);
    EXPECT_EQ(LE(p, 4, 4), zvtp::kVersionUdp1);
    // W0's value minus one sits in the lowest nibble: 8−1=7, then 3−1=2, 4−1=3, 2−1=1, giving
    // 0x1327.
    EXPECT_EQ(LE(p, 8, 4), 0x1327u);  // nibbles W0 8, W1 3, W2 4, W3 2, each minus one
    EXPECT_EQ(LE(p, 12, 4), zvtp::kCodecH265);
    // From here on the fields follow SZvtpConfig in order: the video rate pair, the audio rate
    // pair, channels, transport mode (0 here) and statisticsWanted.
    EXPECT_EQ(LE(p, 16, 4), 30000u);
    EXPECT_EQ(LE(p, 20, 4), 1001u);
    EXPECT_EQ(LE(p, 24, 4), 48000u);
    EXPECT_EQ(LE(p, 28, 4), 1u);
    EXPECT_EQ(LE(p, 32, 4), 2u);
    EXPECT_EQ(LE(p, 36, 4), 0u);
    EXPECT_EQ(LE(p, 40, 4), 1u);
  }
  ASSERT_TRUE(sender.LastHello());
  EXPECT_EQ(sender.LastHello()->latencyMs, 300);
  EXPECT_EQ(sender.LastHello()->keyFrameLatencyMs, 600);
  // Hellos alone do not connect; the accept reply on the next line does.
  EXPECT_FALSE(sender.IsConnected());
  app.Send({0x01, 0x00});
  EXPECT_TRUE(sender.WaitConnected(kDeadline));
  EXPECT_EQ(sender.Counters().restarts, 0u);  // the same application greeting twice
}

TEST(ZvtpSender, StartsOverForAnotherApplication) {
  CZvtpSender sender;
  CFakeApplication first(sender.Port());
  first.Connect(sender);
  ASSERT_TRUE(sender.PushFrame(EMediaKind::Video, 0, true, {1}));
  ASSERT_TRUE(sender.PushFrame(EMediaKind::Video, 1001, false, {2}));
  // Type 4 with c 0 (video), size 4 and session id 1 as four bytes: the application echoes the
  // video session.
  first.Send({0x04, 0x04, 1, 0, 0, 0});
  ASSERT_TRUE(sender.WaitSessionEchoed(EMediaKind::Video, kDeadline));

  // A second client binds another port, so its hello comes from another address.
  CFakeApplication second(sender.Port());
  second.Connect(sender);
  ASSERT_TRUE(sender.PushFrame(EMediaKind::Video, 2002, false, {3}));
  auto msgs = second.Drain();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].type, zvtp::kStreamSession);
  // The session's start sequence is zero again after the restart.
  EXPECT_EQ(LE(msgs[0].payload, 0, 4), 0u);
  EXPECT_EQ(msgs[1].sequence, 0u);
  EXPECT_EQ(LE(msgs[1].payload, 0, 4), 0u);  // frame number
  EXPECT_EQ(sender.Counters().restarts, 1u);
  // Neither frame for the first application came after an echo, so each went as an announcement
  // plus a head: four messages.
  EXPECT_EQ(first.Drain(50ms).size(), 4u);  // its two frames, nothing after the switch
}

TEST(ZvtpSender, RefusesToSendBeforeAnyHello) {
  CZvtpSender sender;
  // No hello has given the sender a peer, so nothing is sent.
  EXPECT_FALSE(sender.PushFrame(EMediaKind::Video, 0, true, {1, 2, 3}));
}

TEST(ZvtpSender, CutsAFrameIntoAnnouncedHeadAndTails) {
  SZvtpConfig config;
  config.maxDatagram = 1000;
  CZvtpSender sender(config);
  CFakeApplication app(sender.Port());
  app.Connect(sender);
  // With maxDatagram 1000 and 7 bytes of message overhead, a head holds at most 1000−7−18 = 975
  // data bytes and a tail 1000−7−4 = 989. So 2500 bytes need a head and two tails.
  const auto payload = MakePayload(3, EMediaKind::Video, 0, 2500);
  ASSERT_TRUE(sender.PushFrame(EMediaKind::Video, 123456, true, payload));
  auto msgs = app.Drain();
  // Session announcement, head, announcement, tail, announcement, tail.
  ASSERT_EQ(msgs.size(), 6u);
  std::vector<uint8_t> frame;
  // Steps in pairs: the session is not yet echoed, so every fragment is preceded by the
  // announcement.
  for (size_t i = 0; i < msgs.size(); i += 2) {
    const SMsg& session = msgs[i];
    EXPECT_EQ(session.type, zvtp::kStreamSession);
    EXPECT_EQ(session.c, 0);  // video
    ASSERT_EQ(session.payload.size(), 4u + 12u);
    EXPECT_EQ(LE(session.payload, 0, 4), 0u);  // the session starts at the head's packet
    EXPECT_EQ(LE(session.payload, 4, 4), 1u);
    const SMsg& m = msgs[i + 1];
    EXPECT_EQ(m.sequence, i / 2);
    // The fragment payloads exceed 255 bytes, so the size field takes two bytes.
    EXPECT_TRUE(m.twoByteSize);
    EXPECT_LE(m.payload.size() + 1 + 4 + 2, config.maxDatagram);
    if (i == 0) {
      EXPECT_EQ(m.type, zvtp::kVideoKeyHead);
      EXPECT_EQ(m.c, 1);  // two-byte frame size
      EXPECT_EQ(LE(m.payload, 0, 4), 0u);
      EXPECT_EQ(LE(m.payload, 4, 8), 123456u);
      EXPECT_EQ(LE(m.payload, 12, 2), 2500u);
      EXPECT_EQ(LE(m.payload, 14, 4), 0u);
      // The head's 18 header bytes: frame number 4, time stamp 8, frame size 2 and fragment
      // sequence 4. The frame data follows them.
      frame.insert(frame.end(), m.payload.begin() + 18, m.payload.end());
    } else {
      EXPECT_EQ(m.type, zvtp::kVideoTail);
      // A tail's payload opens with its four-byte fragment sequence.
      EXPECT_EQ(LE(m.payload, 0, 4), i / 2);
      frame.insert(frame.end(), m.payload.begin() + 4, m.payload.end());
    }
  }
  EXPECT_EQ(frame, payload);

  // Once the session is echoed, fragments go alone; audio has its own session,
  // frame numbers and fragment sequences.
  app.Send({0x04, 0x04, 1, 0, 0, 0});
  ASSERT_TRUE(sender.WaitSessionEchoed(EMediaKind::Video, kDeadline));
  ASSERT_TRUE(sender.PushFrame(EMediaKind::Video, 125457, false, {9, 9}));
  ASSERT_TRUE(sender.PushFrame(EMediaKind::Audio, 1024, true, {7}));
  msgs = app.Drain();
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].type, zvtp::kVideoHead);
  EXPECT_EQ(msgs[0].c, 0);
  EXPECT_FALSE(msgs[0].twoByteSize);
  EXPECT_EQ(msgs[0].sequence, 3u);
  EXPECT_EQ(LE(msgs[0].payload, 0, 4), 1u);   // frame number
  // With c 0 the frame size takes one byte at offset 12, so the fragment sequence moves from 14 to
  // 13.
  EXPECT_EQ(LE(msgs[0].payload, 13, 4), 3u);  // fragment sequence
  EXPECT_EQ(msgs[1].type, zvtp::kStreamSession);
  EXPECT_EQ(msgs[1].c, 1);
  // Audio's announcement starts at packet 4, the audio head's own sequence, and carries the
  // configured session id 2.
  EXPECT_EQ(LE(msgs[1].payload, 0, 4), 4u);
  EXPECT_EQ(LE(msgs[1].payload, 4, 4), 2u);
  EXPECT_EQ(msgs[2].type, zvtp::kAudioHead);
  EXPECT_EQ(LE(msgs[2].payload, 0, 4), 0u);
  EXPECT_EQ(LE(msgs[2].payload, 13, 4), 0u);
}

TEST(ZvtpSender, NarrowFieldsWrap) {
  SZvtpConfig config;
  config.timeStampWidth = config.packetSequenceWidth = config.fragmentSequenceWidth = config.frameNumberWidth = 1;
  CZvtpSender sender(config);
  // BuildFrame works without any hello, since nothing is sent.
  auto datagrams = sender.BuildFrame(EMediaKind::Audio, 0x1234, true, {});
  for (int i = 1; i < 300; ++i) datagrams = sender.BuildFrame(EMediaKind::Audio, 0x1234 + i, true, {});
  auto msgs = Split(datagrams.back(), 1);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1].sequence, 299u % 256);
  // Each one-byte field keeps only its low byte: frame number 299 % 256, the time stamp's low
  // byte, frame size 0 and fragment sequence 299 % 256. Each empty frame is a single fragment.
  EXPECT_EQ(msgs[1].payload, (std::vector<uint8_t>{299 % 256, (0x1234 + 299) & 0xFF, 0, 299 % 256}));
}

struct SResendCase {
  uint32_t mode;
  std::vector<uint8_t> request;  // payload after the request id
  std::vector<uint64_t> resent;
};

class ZvtpSenderResend : public ::testing::TestWithParam<SResendCase> {};

TEST_P(ZvtpSenderResend, ResendsStoredPacketsAndAnswersPerMode) {
  SZvtpConfig config;
  config.transportMode = GetParam().mode;
  // A 100-byte datagram limit cuts the 400-byte frame into at least five fragments, as asserted
  // below.
  config.maxDatagram = 100;
  CZvtpSender sender(config);
  CFakeApplication app(sender.Port());
  app.Connect(sender);
  app.Send({0x04, 0x04, 1, 0, 0, 0});
  ASSERT_TRUE(sender.PushFrame(EMediaKind::Video, 0, true, std::vector<uint8_t>(400, 5)));
  auto sent = app.Drain();
  std::map<uint64_t, std::vector<uint8_t>> byPacket;
  for (auto& m : sent) {
    // Keeps the first-sent payload of each packet so resent copies can be compared with it.
    if (m.type >= 9) byPacket[m.sequence] = m.payload;
  }
  ASSERT_GE(byPacket.size(), 5u);

  // Resend type, a size filled in below, and request id 0x4321 little-endian.
  std::vector<uint8_t> req = {0x07, 0, 0x21, 0x43};
  req.insert(req.end(), GetParam().request.begin(), GetParam().request.end());
  // The size counts the bytes after the two-byte header. For the mode 0 case: 2 + 5 = 7.
  req[1] = static_cast<uint8_t>(req.size() - 2);
  app.Send(req);
  // The request is answered as it is counted.
  ASSERT_TRUE(test_common::WaitFor([&] { return sender.Counters().resendRequests == 1; }, test_common::Sleep(5ms),
                                   kDeadline));
  auto answer = app.Drain();
  std::vector<uint64_t> resent;
  bool acked = false;
  std::vector<uint8_t> confirmation;
  for (auto& m : answer) {
    if (m.type >= 9) {
      EXPECT_EQ(m.payload, byPacket[m.sequence]);
      resent.push_back(m.sequence);
    } else if (m.type == zvtp::kConfirm && m.c == 1) {
      EXPECT_EQ(m.payload, Ids({0x4321}));
      acked = true;
    } else if (m.type == zvtp::kConfirm) {
      confirmation = m.payload;
    }
  }
  EXPECT_EQ(resent, GetParam().resent);
  EXPECT_TRUE(acked);
  CWireWriter expected;
  if (GetParam().mode == 0) {
    for (auto s : GetParam().resent) expected.LE(s, 4);
  } else {
    // Mode 1 answers with runs under its own request id. Mode 0 lists each resent sequence as four
    // bytes with no id.
    expected.LE(0, 2).LE(1, 4).U8(1).LE(4, 4).U8(0);  // our first request id; runs 1..2 and 4
  }
  EXPECT_EQ(confirmation, expected.Take());

  // A repeated request gets only the acknowledgement again.
  app.Send(req);
  auto again = app.Drain(60ms);
  // Only confirm-type messages are allowed: the acknowledgement and copies of the still
  // unacknowledged confirmation. No fragment is sent again.
  for (auto& m : again) EXPECT_TRUE(m.type == zvtp::kConfirm) << int(m.type);
  EXPECT_EQ(sender.Counters().resendRequests, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ZvtpSenderResend,
    ::testing::Values(SResendCase{0, {1, 0, 0, 0, 2}, {1, 3}},         // first 1, then +2
                      SResendCase{1, {1, 0, 0, 0, 1, 4, 0, 0, 0, 0}, {1, 2, 4}}  // runs 1..2 and 4
                      ),
    [](const auto& info) { return "Mode" + std::to_string(info.param.mode); });

TEST(ZvtpSender, RepeatsItsResendConfirmationUntilAcknowledged) {
  CZvtpSender sender;
  CFakeApplication app(sender.Port());
  app.Connect(sender);
  ASSERT_TRUE(sender.PushFrame(EMediaKind::Video, 0, true, {1, 2, 3}));
  app.Drain();
  // Default transport mode 1: request id 0 and one run with start 0 and count 0.
  app.Send({0x07, 7, 0, 0, 0, 0, 0, 0, 0});  // request 0: packet 0
  // The first answer, then further copies of the confirmation every 50 ms.
  int copies = 0;
  for (auto d = app.Receive(); !d.empty(); d = app.Receive()) {
    // Only c 0 confirms are counted; these are the sender's confirmation copies, not
    // acknowledgements.
    for (auto& m : Split(d)) copies += m.type == zvtp::kConfirm && m.c == 0;
    if (copies >= 2) break;
  }
  EXPECT_GE(copies, 2);
  // Type 8 with c 1 acknowledges; the payload is the sender's request id 0 as two bytes.
  app.Send({0x28, 2, 0, 0});
  // Once the acknowledgement is counted, no copy follows those sent already.
  ASSERT_TRUE(test_common::WaitFor([&] { return sender.Counters().acknowledgements == 1; }, test_common::Sleep(5ms),
                                   kDeadline));
  app.Drain(60ms);
  // 200 ms of silence covers several 50 ms repeat intervals.
  EXPECT_TRUE(app.Receive(200ms).empty());
}

TEST(ZvtpSender, ConfirmedPacketsAreNoLongerResent) {
  CZvtpSender sender;
  CFakeApplication app(sender.Port());
  app.Connect(sender);
  ASSERT_TRUE(sender.PushFrame(EMediaKind::Video, 0, true, {1}));
  ASSERT_TRUE(sender.PushFrame(EMediaKind::Video, 1001, false, {2}));
  app.Drain();
  // Each one-byte frame is a single head, so the two frames took packets 0 and 1.
  app.Send({0x08, 7, 5, 0, 0, 0, 0, 0, 1});  // confirm 5: packets 0..1
  ASSERT_TRUE(
      test_common::WaitFor([&] { return sender.Counters().confirms == 1; }, test_common::Sleep(5ms), kDeadline));
  auto ack = app.Drain();
  // The only reply to a confirm is its acknowledgement; fragments are not resent.
  ASSERT_EQ(ack.size(), 1u);
  EXPECT_EQ(ack[0].payload, Ids({5}));
  app.Send({0x07, 7, 6, 0, 0, 0, 0, 0, 1});  // resend 0..1
  ASSERT_TRUE(test_common::WaitFor([&] { return sender.Counters().resendRequests == 1; }, test_common::Sleep(5ms),
                                   kDeadline));
  for (auto& m : app.Drain()) EXPECT_LT(m.type, 9) << "confirmed packet resent";
  EXPECT_EQ(sender.Counters().packetsConfirmed, 2u);
}

TEST(ZvtpSender, RecordsTheApplicationsStatistics) {
  CZvtpSender sender;
  CFakeApplication app(sender.Port());
  app.Connect(sender);
  CWireWriter w;
  // Two four-byte fields, then the six eight-byte counters in SZvtpReceiverStatistics order: 4 + 4
  // + 48 = 56 bytes, zvtp::kStatisticsPayload.
  w.LE(0x3F, 4).LE(0, 4).LE(10, 8).LE(2, 8).LE(1, 8).LE(3, 8).LE(400, 8).LE(9000, 8);
  app.Send(zvtp::Message(zvtp::kStatistics, 0, w.Take()));
  // Its result is not checked here; the ASSERT after it catches a timeout.
  test_common::WaitFor([&] { return bool(sender.LastStatistics()); }, test_common::Sleep(5ms), kDeadline);
  ASSERT_TRUE(sender.LastStatistics());
  EXPECT_EQ(sender.LastStatistics()->packetsReceived, 10u);
  EXPECT_EQ(sender.LastStatistics()->packetsRequested, 3u);
  EXPECT_EQ(sender.LastStatistics()->videoBytes, 9000u);
}

TEST(ZvtpSender, SkipsMalformedMessagesFromTheApplication) {
  CZvtpSender sender;
  CFakeApplication app(sender.Port());
  const std::vector<std::vector<uint8_t>> bad = {
      {0x00, 0x44, 1, 2, 3},         // hello running past the datagram
      {0x00, 0x02, 1, 2},            // hello too short
      {0x07, 0x01, 1},               // resend without its id
      {0x85, 0xFF, 0xFF, 0, 0, 0},   // two-byte size past the end
  };
  // These arrive before any hello, and a proper hello is answered after them.
  for (const auto& d : bad) app.Send(d);
  app.Connect(sender);  // still answers a proper hello
  test_common::WaitFor([&] { return sender.Counters().malformed >= bad.size(); }, test_common::Sleep(5ms), kDeadline);
  // Equality shows each bad message counted once and the proper hello not counted.
  EXPECT_EQ(sender.Counters().malformed, bad.size());
}

TEST(ZvtpSender, ImpairmentFollowsTheSeed) {
  auto run = [](uint64_t seed) {
    CZvtpSender sender;
    CFakeApplication app(sender.Port());
    app.Connect(sender);
    EXPECT_TRUE(sender.PushFrame(EMediaKind::Video, 0, true, {0}));
    // After the echo each later frame goes alone as one fragment, so the received order is the
    // order of packet sequences.
    app.Send({0x04, 0x04, 1, 0, 0, 0});
    EXPECT_TRUE(sender.WaitSessionEchoed(EMediaKind::Video, kDeadline));
    app.Drain();
    // A held datagram waits for the next frame however long the test takes to push it.
    sender.SetImpairment({0.2, 0.2, 0.2, seed, std::chrono::hours(1)});
    std::vector<uint64_t> order;
    for (int i = 1; i <= 60; ++i) {
      EXPECT_TRUE(sender.PushFrame(EMediaKind::Video, i, false, {static_cast<uint8_t>(i)}));
    }
    // An unimpaired frame lets the last one held out.
    sender.SetImpairment({0, 0, 0, seed, std::chrono::hours(1)});
    EXPECT_TRUE(sender.PushFrame(EMediaKind::Video, 61, false, {61}));
    for (auto& m : app.Drain()) order.push_back(m.sequence);
    return order;
  };
  auto a = run(11);
  // A fresh sender per run: the same seed must give the same order, and another seed a different
  // one.
  EXPECT_EQ(a, run(11));
  EXPECT_NE(a, run(12));
  // 61 fragments were sent after the echo; the bound limits how many duplicates can arrive.
  EXPECT_LT(a.size(), 70u);
  bool reordered = false;
  // Any drop in sequence between neighbours shows a datagram held back behind the next.
  for (size_t i = 1; i < a.size(); ++i) reordered |= a[i] < a[i - 1];
  EXPECT_TRUE(reordered);
}

}  // namespace
}  // namespace peer
