// The receiver's protocol side fed with crafted datagrams: accept handling,
// session echoes, control datagrams, and a stream that survives bad input.
#include "transport/ZvtpReceiverCore.h"

#include <gtest/gtest.h>

#include "base/ByteReader.h"
#include "tests/transport/ZvtpCraft.h"

namespace {

using zvtp_craft::Bytes;
using zvtp_craft::Head;
using zvtp_craft::Tail;

using zvtp_craft::kMs;

// Keeps the order of host calls by name, and the codec and accept from the last ZvtpAccepted.
class FakeHost : public CZvtpReceiverCore::IHost {
 public:
  void ZvtpUnknownCodec() override { events.push_back("unknown codec"); }
  void ZvtpAccepted(uint32_t codec, const zvtp::SAccept& accept) override {
    events.push_back("accepted");
    this->codec = codec;
    this->accept = accept;
  }
  void ZvtpSendAcceptReply() override { events.push_back("reply"); }

  std::vector<std::string> events;
  uint32_t codec = 0;
  zvtp::SAccept accept;
};

class ZvtpReceiverCoreTest : public ::testing::Test {
 protected:
  // m_Host and m_Accepted are declared before m_Core, so they already exist when the core takes
  // their addresses.
  ZvtpReceiverCoreTest() : m_Core("ZVTP:UDPReceiver", zvtp_craft::ConfigForLatency(100), &m_Host, &m_Accepted, 0) {}

  void Feed(const Bytes& datagram, int64_t nowNs = 0) { m_Core.ParseDatagram(datagram.data(), datagram.size(), nowNs); }

  std::vector<zvtp::SMessage> Control(int64_t nowNs) {
    m_Core.BuildControl(m_Writer, nowNs);
    // The bytes are copied into m_Control, and the returned payloads point there. They stay
    // meaningful only until the next Control call.
    m_Control.assign(m_Writer.Data(), m_Writer.Data() + m_Writer.Size());
    return zvtp_craft::ReadMessages(m_Control.data(), m_Control.size());
  }

  std::vector<CFrameReassembler::Handover> Video(int64_t nowNs = 0) {
    // Hands out what is due at nowNs. Audio frames are taken too, but dropped.
    m_Core.OutputFrames(nowNs);
    std::vector<CFrameReassembler::Handover> audio, video;
    m_Core.TakeReady(&audio, &video);
    return video;
  }

  void AcceptWith(uint32_t flags, uint32_t widths, uint32_t mode = 0, uint32_t statistics = 0) {
    zvtp_craft::AcceptFields fields;
    fields.flags = flags;
    fields.widths = widths;
    fields.transportMode = mode;
    fields.statistics = statistics;
    Feed(zvtp_craft::Accept(fields));
  }

  FakeHost m_Host;
  std::atomic<bool> m_Accepted{false};
  CZvtpReceiverCore m_Core;
  zvtp::CDatagramWriter m_Writer;
  Bytes m_Control;
};

TEST_F(ZvtpReceiverCoreTest, FirstValidAcceptFixesTheSession) {
  // A widths word of 0 makes every width one byte. No codec flag is set, so the codec defaults to
  // H.264.
  AcceptWith(zvtp::kAcceptWidths | zvtp::kAcceptTransportMode, 0x0000, 1);
  EXPECT_TRUE(m_Accepted);
  EXPECT_EQ(m_Host.events, (std::vector<std::string>{"accepted", "reply"}));
  EXPECT_EQ(m_Host.codec, zvtp::kCodecH264);
  EXPECT_EQ(m_Core.Widths().packetSequence, 1u);
  EXPECT_EQ(m_Core.TransportMode(), 1u);
  // A second accept only gets the reply.
  AcceptWith(zvtp::kAcceptWidths, 0x3337);
  EXPECT_EQ(m_Host.events, (std::vector<std::string>{"accepted", "reply", "reply"}));
  EXPECT_EQ(m_Core.Widths().packetSequence, 1u);
}

struct RefusedAccept {
  const char* name;
  zvtp_craft::AcceptFields fields;
  const char* line;
};

TEST_F(ZvtpReceiverCoreTest, RefusedAcceptsLeaveTheHelloGoing) {
  std::vector<RefusedAccept> cases(4);
  cases[0] = {"wrong version", {}, "(ERROR) [CORE] ZVTP:UDPReceiver:: Invalid ZunoUDP version 31504456\r\n"};
  cases[0].fields.version = 0x31504456;
  // 0x3338 has a low nibble of 8, which means a 9-byte width.
  cases[1] = {"width above 8", {}, "(ERROR) [CORE] ZVTP:UDPReceiver:: Invalid ZunoUDP field widths 3338\r\n"};
  cases[1].fields.flags = zvtp::kAcceptWidths;
  cases[1].fields.widths = 0x3338;
  cases[2] = {"video clock rate 0", {}, "(ERROR) [CORE] ZVTP:UDPReceiver:: Invalid ZunoUDP clock rate 0/48000\r\n"};
  cases[2].fields.flags = zvtp::kAcceptVideoRate;
  cases[2].fields.videoRate = 0;
  cases[3] = {"audio clock rate 0", {}, "(ERROR) [CORE] ZVTP:UDPReceiver:: Invalid ZunoUDP clock rate 30000/0\r\n"};
  cases[3].fields.flags = zvtp::kAcceptAudioRate;
  cases[3].fields.audioRate = 0;
  for (const RefusedAccept& c : cases) {
    testing::internal::CaptureStderr();
    // A refused accept logs exactly one line, gets no reply, and leaves no host call behind.
    Feed(zvtp_craft::Accept(c.fields));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.name;
    EXPECT_FALSE(m_Accepted) << c.name;
    EXPECT_TRUE(m_Host.events.empty()) << c.name;
  }
  // Flags 0 carry only the flags and version, and that accept is taken.
  AcceptWith(0, 0);
  EXPECT_TRUE(m_Accepted);
}

TEST_F(ZvtpReceiverCoreTest, CodecsTheReceiverDoesNotKnow) {
  zvtp_craft::AcceptFields fields;
  fields.flags = zvtp::kAcceptCodec;
  fields.codec = 0x31637661;
  Feed(zvtp_craft::Accept(fields));
  // The host hears about the unknown codec before the accept, which then carries kCodecUnknown.
  EXPECT_EQ(m_Host.events, (std::vector<std::string>{"unknown codec", "accepted", "reply"}));
  EXPECT_EQ(m_Host.codec, zvtp::kCodecUnknown);
}

TEST_F(ZvtpReceiverCoreTest, OneByteSequencesWrapForward) {
  AcceptWith(zvtp::kAcceptWidths, 0x0000);
  const zvtp_craft::Widths w{1, 1, 1, 1};
  // All widths are one byte, and the session starts at packet 254.
  Feed(zvtp_craft::StreamSession(0, 254, 1, 1));
  for (uint64_t p : {254, 255, 0, 1}) Feed(Tail(10, p, p, {1}, w));
  // With 254, 255, 256, 257 nothing is missing; read wrongly 0..255 would miss 252.
  EXPECT_EQ(Control(0).size(), 1u) << "only the session echo";
}

TEST_F(ZvtpReceiverCoreTest, StreamSessionsAreEchoedOnceAndExactlySized) {
  Bytes shortSession = zvtp_craft::StreamSession(2, 1, 9);
  shortSession.pop_back();
  // Dropping the last byte and writing 15 into the size byte gives a 15-byte session.
  shortSession[1] = 15;
  Feed(shortSession);
  EXPECT_TRUE(Control(0).empty()) << "W1 + 11 bytes: ignored, not echoed";
  Feed(zvtp_craft::Join({zvtp_craft::StreamSession(2, 1, 9), zvtp_craft::StreamSession(0, 1, 9)}));
  const auto messages = Control(0);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(m_Control[0], 0x04);
  // Echoes are 6 bytes each, so the second starts at byte 6. The c = 0 echo comes first even
  // though it was fed second. 0x44 is c = 2 over type 4.
  EXPECT_EQ(m_Control[6], 0x44);
  EXPECT_TRUE(Control(0).empty());
}

TEST_F(ZvtpReceiverCoreTest, ManyEchoesSpreadOverRounds) {
  for (int id = 0; id < 300; ++id) Feed(zvtp_craft::StreamSession(0, 1, id));
  // 241 echoes of 6 bytes fill 1446 bytes. The remaining 59 go out in the next round.
  EXPECT_EQ(Control(0).size(), 241u);
  EXPECT_EQ(m_Control.size(), 1446u);
  EXPECT_EQ(Control(0).size(), 59u);
}

TEST_F(ZvtpReceiverCoreTest, StatisticsGoToTheSourceAtTheirInterval) {
  AcceptWith(zvtp::kAcceptStatisticsWanted | zvtp::kAcceptTransportMode, 0, 1, 1);
  auto statistics = [](const std::vector<zvtp::SMessage>& ms) {
    size_t n = 0;
    for (const auto& m : ms) n += m.type == zvtp::kFrameFlags && m.size == 56;
    return n;
  };
  // The interval is 250 ms. There is none at 100 ms, one at 250 ms, and none again at 400 ms,
  // before the next one is due.
  EXPECT_EQ(statistics(Control(100 * kMs)), 0u);
  EXPECT_EQ(statistics(Control(250 * kMs)), 1u);
  EXPECT_EQ(statistics(Control(400 * kMs)), 0u);
  // Never into a datagram already holding 1395 bytes: 233 echoes make 1398.
  for (int id = 0; id < 233; ++id) Feed(zvtp_craft::StreamSession(0, 1, id));
  EXPECT_EQ(statistics(Control(600 * kMs)), 0u);
  // Once the echoes have gone, the held-back report goes out at the same time.
  EXPECT_EQ(statistics(Control(600 * kMs)), 1u);
}

TEST_F(ZvtpReceiverCoreTest, ReleasedPacketsAreWidenedAgainstTheHighestSequence) {
  // Packet sequences 8 bytes wide, released values only 4: the release must still
  // find the packet above 2^32.
  AcceptWith(zvtp::kAcceptWidths, 0x3377);
  const uint64_t base = 0x100000000ull;
  const zvtp_craft::Widths w{8, 8, 4, 4};
  // Packets base+10 and base+12 leave base+11 missing, so it is requested.
  Feed(zvtp_craft::Join({Tail(10, base + 10, 1, {1}, w), Tail(10, base + 12, 2, {1}, w)}));
  auto requested = Control(0);
  ASSERT_EQ(requested.size(), 1u);
  // The released value 11 is four bytes wide. Widened against the highest sequence, base+12, it
  // becomes base+11.
  Feed(zvtp_craft::Control(0, {11}, 4));
  // No longer pending: asked again.
  const auto again = Control(1 * kMs);
  ASSERT_EQ(again.size(), 1u);
  base::CByteReader r(again[0].payload, again[0].size);
  // The request starts with its 2-byte id, followed by the 8-byte packet sequence.
  r.U16LE();
  EXPECT_EQ(r.U64LE(), base + 11);
}

TEST_F(ZvtpReceiverCoreTest, FrameFlagsAreAcknowledgedInModeOne) {
  AcceptWith(zvtp::kAcceptTransportMode, 0, 1);
  Feed(zvtp_craft::FrameFlags(17, {{0, 1}}));
  Feed(zvtp_craft::FrameFlags(17, {{0, 1}}));
  // The repeated request id 17 is acknowledged in one message that lists it once.
  const auto messages = Control(0);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(zvtp::ParseRequestIds(messages[0]), (std::vector<uint16_t>{17}));
}

TEST_F(ZvtpReceiverCoreTest, StreamGoesOnAfterMalformedInput) {
  Feed(zvtp_craft::StreamSession(0, 0, 3));
  const Bytes garbage[] = {
      {0x09, 1, 0, 0, 0, 200, 1, 2},                               // head running past its datagram
      zvtp_craft::Message(0x09, Bytes(5), true, 1),                // head shorter than its fields
      Head(9, 2, 0, 0, 0xFFFFFFFF, 1, {1}, 4),                     // 4 GiB frame
      zvtp_craft::Message(0x05, {1}),                              // frame flags without request id
      zvtp_craft::Message(0x01, {0xFF, 0xFF}),                     // accept without version
      {0xFF, 0xFF, 0xFF},                                          // two-byte size cut short
  };
  testing::internal::CaptureStderr();
  for (const Bytes& g : garbage) Feed(g);
  testing::internal::GetCapturedStderr();
  // Head 3 and tail 4 carry two bytes each of the 4-byte frame announced by the head.
  Feed(zvtp_craft::Join({Head(9, 3, 0, 5, 4, 2, {1, 2}), Tail(10, 4, 3, {3, 4})}));
  const auto video = Video();
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(*video[0].frame->payload, (Bytes{1, 2, 3, 4}));
  // The frame carries id 3, from the session fed before the garbage.
  EXPECT_EQ(video[0].sessionId, 3u);
}

TEST_F(ZvtpReceiverCoreTest, ByteCountersCountHeadsAndWaitingTails) {
  Feed(zvtp_craft::StreamSession(0, 0, 1));
  Feed(zvtp_craft::StreamSession(1, 0, 1));
  Feed(Tail(10, 2, 2, {1, 1, 1}));
  Feed(Head(9, 1, 0, 0, 5, 1, {1, 1}));
  Feed(Head(11, 3, 0, 0, 4, 10, {1, 1}));
  Feed(Tail(12, 4, 11, {1, 1}));
  // Video bytes are 3 from the tail that arrived before its head, plus 2 from the head. For audio
  // only the head's 2 bytes count, because its tail arrived after it. All four data packets count
  // as received.
  EXPECT_EQ(m_Core.Tracker().Counter(CResendTracker::kVideoBytes), 5u);
  EXPECT_EQ(m_Core.Tracker().Counter(CResendTracker::kAudioBytes), 2u);
  EXPECT_EQ(m_Core.Tracker().Counter(CResendTracker::kReceived), 4u);
}

}  // namespace
