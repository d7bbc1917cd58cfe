// ZVTP messages: what the application writes reads back field by field, and the
// source's messages are read without ever stepping outside their datagram.
#include <gtest/gtest.h>

#include <string>

#include "base/ByteReader.h"
#include "tests/transport/ZvtpCraft.h"
#include "transport/ZvtpMessages.h"

namespace {

using zvtp_craft::Bytes;

// w1 is the packet sequence width the reader uses for fragment messages.
std::vector<zvtp::SMessage> ReadAll(const Bytes& datagram, unsigned w1 = 4) {
  return zvtp_craft::ReadMessages(datagram.data(), datagram.size(), w1);
}

zvtp::SMessage One(const Bytes& datagram, unsigned w1 = 4) {
  // The datagram must hold exactly one message. If there is none, a default message is returned,
  // so the parser that follows sees an empty one.
  auto messages = ReadAll(datagram, w1);
  EXPECT_EQ(messages.size(), 1u);
  return messages.empty() ? zvtp::SMessage() : messages[0];
}

TEST(ZvtpMessages, HelloCarriesConfigurationInItsOrder) {
  SUDPReceiverConfig config;
  config.latencyMs = 101;
  config.keyFrameLatencyMs = 102;
  config.halfLatency1Ms = 103;
  config.halfLatency2Ms = 104;
  config.confirmIntervalMs = 105;
  config.repeatIntervalMs = 106;
  config.thirdLatencyMs = 107;
  config.statisticsIntervalMs = 108;
  // The writer is sized for exactly one hello.
  zvtp::CDatagramWriter writer(zvtp::kHelloSize);
  zvtp::WriteHello(writer, config, 7);
  ASSERT_EQ(writer.Size(), 70u);
  const Bytes bytes(writer.Data(), writer.Data() + writer.Size());
  const zvtp::SMessage m = One(bytes);
  EXPECT_EQ(m.type, zvtp::kHello);
  ASSERT_EQ(m.size, 68u);
  base::CByteReader r(m.payload, m.size);
  // 17 words. 7 is the counter argument, and the configuration values follow in the order latency,
  // third latency, the two half latencies, repeat interval and key-frame latency. The confirm and
  // statistics intervals (105 and 108) do not appear. The remaining words are fixed.
  const uint32_t expected[] = {0x0001FFF7, 0x31504455, 7, 101, 1, 107, 103, 104, 106, 102,
                               2, 1, 5000, 250000, 1000, 1000000, 1};
  for (uint32_t value : expected) EXPECT_EQ(r.U32LE(), value);
  EXPECT_EQ(r.left(), 0u);
}

TEST(ZvtpMessages, RepliesEchoesAndStatisticsReadBack) {
  zvtp::CDatagramWriter writer;
  zvtp::WriteAcceptReply(writer);
  zvtp::WriteSessionEcho(writer, -5, 3);
  const uint64_t counters[6] = {1, 2, 3, 4, 0x1122334455667788ull, 6};
  zvtp::WriteStatistics(writer, counters);
  // The three messages sit back to back: the 2-byte accept reply, the 6-byte session echo (byte 0,
  // size, 4-byte id), and the statistics message of 58 bytes.
  ASSERT_EQ(writer.Size(), 2u + 6u + 58u);
  EXPECT_EQ(writer.Data()[0], 0x01);
  EXPECT_EQ(writer.Data()[1], 0x00);
  const Bytes bytes(writer.Data(), writer.Data() + writer.Size());
  const auto messages = ReadAll(bytes);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].type, zvtp::kStreamSession);
  // The echo keeps the c it was given. Its payload starts with the session id as a signed 32-bit
  // value.
  EXPECT_EQ(messages[1].c, 3);
  base::CByteReader echo(messages[1].payload, messages[1].size);
  EXPECT_EQ(static_cast<int32_t>(echo.U32LE()), -5);
  EXPECT_EQ(messages[2].type, zvtp::kFrameFlags);
  ASSERT_EQ(messages[2].size, 56u);
  base::CByteReader stats(messages[2].payload, messages[2].size);
  // The statistics payload is 4 + 4 + 6 × 8 = 56 bytes. The first word has one bit set for each of
  // the six counters. The second word is skipped, and the counters follow as 64-bit values.
  EXPECT_EQ(stats.U32LE(), 0x3Fu);
  stats.U32LE();
  for (uint64_t counter : counters) EXPECT_EQ(stats.U64LE(), counter);
}

// An accept as the source writes it, and its fields read back: those its flags
// leave out keep their defaults.
struct SAcceptCase {
  const char* name;
  zvtp_craft::AcceptFields written;
  bool hasWidths;
  uint32_t codec, videoRate, videoDenominator, audioRate, audioDenominator, channels, transportMode, statistics;
  // The expected byte widths decoded from the accept's widths word.
  uint32_t timestampWidth, packetSequenceWidth, fragmentSequenceWidth, frameNumberWidth;
};

zvtp_craft::AcceptFields EveryField() {
  zvtp_craft::AcceptFields fields;
  // 0x7FE sets bits 1 to 10, so the crafted accept writes all ten optional fields. Each width is
  // its nibble plus one, low nibble first. So 0x1203 gives timestamp 4, packet 1, fragment 3,
  // frame 2.
  fields.flags = 0x7FE;
  fields.widths = 0x1203;
  fields.codec = zvtp::kCodecH265;
  fields.videoRate = 90000;
  fields.videoDenominator = 3;
  fields.audioRate = 44100;
  fields.audioDenominator = 2;
  fields.channels = 1;
  fields.transportMode = 1;
  fields.statistics = 9;
  return fields;
}

zvtp_craft::AcceptFields WidthsOnly() {
  zvtp_craft::AcceptFields fields;
  // Bit 1 alone writes just the default widths word 0x3337: timestamp 8 and the other three 4.
  // Every other field is absent and must come back with the parser's defaults.
  fields.flags = 0x2;
  return fields;
}

class ZvtpAccept : public testing::TestWithParam<SAcceptCase> {};

TEST_P(ZvtpAccept, FieldsFollowTheirFlags) {
  const SAcceptCase& c = GetParam();
  zvtp::SAccept a;
  ASSERT_TRUE(zvtp::ParseAccept(One(zvtp_craft::Accept(c.written)), &a));
  EXPECT_EQ(a.hasWidths, c.hasWidths);
  EXPECT_EQ(a.codec, c.codec);
  EXPECT_EQ(a.videoRateNumerator, c.videoRate);
  EXPECT_EQ(a.videoRateDenominator, c.videoDenominator);
  EXPECT_EQ(a.audioRate, c.audioRate);
  EXPECT_EQ(a.audioRateDenominator, c.audioDenominator);
  EXPECT_EQ(a.channels, c.channels);
  EXPECT_EQ(a.transportMode, c.transportMode);
  EXPECT_EQ(a.statisticsWanted, c.statistics);
  zvtp::SWidths w;
  // The widths word from the accept must decode too.
  ASSERT_TRUE(zvtp::SWidths::FromWord(a.widths, &w));
  EXPECT_EQ(w.timestamp, c.timestampWidth);
  EXPECT_EQ(w.packetSequence, c.packetSequenceWidth);
  EXPECT_EQ(w.fragmentSequence, c.fragmentSequenceWidth);
  EXPECT_EQ(w.frameNumber, c.frameNumberWidth);
}

const SAcceptCase kAcceptCases[] = {
    {"EveryField", EveryField(), true, zvtp::kCodecH265, 90000, 3, 44100, 2, 1, 1, 9, 4, 1, 3, 2},
    // The widths alone, the craft's default word 0x3337.
    {"Defaults", WidthsOnly(), true, zvtp::kCodecH264, 30000, 1001, 48000, 1, 2, 0, 0, 8, 4, 4, 4},
};

INSTANTIATE_TEST_SUITE_P(Flags, ZvtpAccept, testing::ValuesIn(kAcceptCases),
                         [](const testing::TestParamInfo<SAcceptCase>& i) { return std::string(i.param.name); });

TEST(ZvtpMessages, WidthWords) {
  zvtp::SWidths w;
  ASSERT_TRUE(zvtp::SWidths::FromWord(0x0000, &w));
  // Each nibble of zero means one byte, so the four widths add up to 4.
  EXPECT_EQ(w.timestamp + w.packetSequence + w.fragmentSequence + w.frameNumber, 4u);
  // Up to 16 bytes fit the nibbles; wider than 8 cannot fill a 64-bit field.
  for (uint32_t word : {0x0008u, 0x0080u, 0x0800u, 0x8000u, 0xFFFFu}) EXPECT_FALSE(zvtp::SWidths::FromWord(word, &w));
}

TEST(ZvtpMessages, HeadsTailsAndTwoByteSizes) {
  const Bytes data = zvtp_craft::Pattern(300, 1);
  // c = 1: a two-byte frame size; a 300-byte payload needs the two-byte size form.
  Bytes head = zvtp_craft::Head(9, 77, 5, 1234, 4000, 9, data, 2);
  ASSERT_EQ(head[0], 0x29);
  // Setting 0x80 selects the two-byte size form. The type stays 9 and c stays 1.
  head[0] |= 0x80;
  // Re-write the size in two bytes.
  Bytes twoByte(head.begin(), head.begin() + 5);
  zvtp_craft::PutLE(twoByte, 4 + 8 + 2 + 4 + 300, 2);
  twoByte.insert(twoByte.end(), head.begin() + 6, head.end());
  const zvtp::SMessage m = One(twoByte);
  EXPECT_EQ(m.type, zvtp::kVideoHead);
  EXPECT_EQ(m.c, 1);
  EXPECT_EQ(m.packetSequence, 77u);
  zvtp::SHead h;
  // Default widths: frame 4, timestamp 8, fragment 4. The size width of 2 comes from c.
  ASSERT_TRUE(zvtp::ParseHead(m, zvtp::SWidths(), &h));
  EXPECT_EQ(h.frameNumber, 5u);
  EXPECT_EQ(h.timestamp, 1234u);
  EXPECT_EQ(h.frameSize, 4000u);
  EXPECT_EQ(h.fragmentSequence, 9u);
  EXPECT_EQ(Bytes(h.data, h.data + h.dataSize), data);

  zvtp::STail t;
  // The tail carries a 4-byte fragment sequence, and then 3 data bytes.
  ASSERT_TRUE(zvtp::ParseTail(One(zvtp_craft::Tail(10, 78, 10, {1, 2, 3})), 4, &t));
  EXPECT_EQ(t.fragmentSequence, 10u);
  EXPECT_EQ(t.dataSize, 3u);
}

TEST(ZvtpMessages, SourceControlMessages) {
  uint16_t id = 0;
  std::vector<zvtp::SFrameFlag> flags;
  // Each entry is a frame number of width 4 followed by 2 flag bytes, after a 2-byte request id.
  ASSERT_TRUE(zvtp::ParseFrameFlags(One(zvtp_craft::FrameFlags(3, {{10, 1}, {11, 0}})), 4, &id, &flags));
  EXPECT_EQ(id, 3);
  ASSERT_EQ(flags.size(), 2u);
  EXPECT_EQ(flags[0].frameNumber, 10u);
  EXPECT_EQ(flags[0].flags, 1);

  std::vector<zvtp::SRun> runs;
  // Run lengths are stored minus one in a single byte, so 256 is written as 255 and still reads
  // back as 256.
  ASSERT_TRUE(zvtp::ParseRuns(One(zvtp_craft::ResendConfirmation(4, {{100, 256}, {500, 1}})), 4, &id, &runs));
  EXPECT_EQ(id, 4);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].first, 100u);
  EXPECT_EQ(runs[0].length, 256u);
  EXPECT_EQ(runs[1].length, 1u);

  // c = 1 (byte 0x28) carries 2-byte request ids. c = 0 carries released values of the given
  // width, here 8, which is enough to hold 0x1FFFFFFFF.
  EXPECT_EQ(zvtp::ParseRequestIds(One(zvtp_craft::Control(1, {7, 8}, 2))), (std::vector<uint16_t>{7, 8}));
  EXPECT_EQ(zvtp::ParseValues(One(zvtp_craft::Control(0, {0x1FFFFFFFFull}, 8)), 8),
            (std::vector<uint64_t>{0x1FFFFFFFFull}));

  zvtp::SStreamSession session;
  // The payload is a 4-byte start, a 4-byte signed id and 8 zero bytes: 16 bytes, which is w1 +
  // 12.
  EXPECT_TRUE(zvtp::ParseStreamSession(One(zvtp_craft::StreamSession(1, 42, -3)), 4, &session));
  EXPECT_EQ(session.startSequence, 42u);
  EXPECT_EQ(session.sessionId, -3);
}

// Datagrams as they may arrive; the types read back, in order.
struct DatagramCase {
  const char* name;
  Bytes datagram;
  std::vector<uint8_t> types;
};

TEST(ZvtpMessages, HostileDatagramsStayInsideTheirBytes) {
  const Bytes tail = zvtp_craft::Tail(10, 1, 2, {9, 9});
  const DatagramCase cases[] = {
      {"empty", {}, {}},
      {"one byte", {0x0A}, {}},
      {"ignored type then a tail", zvtp_craft::Join({zvtp_craft::Message(0x06, {1, 2, 3}), tail}), {6, 10}},
      {"lone last byte after a message", zvtp_craft::Join({tail, {0x0A}}), {10}},
      {"size past the end", {0x04, 0x10, 1, 2, 3}, {}},
      {"two-byte size cut", {0x84, 0x10}, {}},
      {"fragment cut inside its sequence", {0x0A, 1, 2}, {}},
      {"good message then one running past the end", zvtp_craft::Join({tail, {0x0C, 1, 0, 0, 0, 50, 1}}), {10}},
      {"zero-size messages", {0x06, 0x00, 0x07, 0x00}, {6, 7}},
  };
  for (const DatagramCase& c : cases) {
    std::vector<uint8_t> types;
    for (const zvtp::SMessage& m : ReadAll(c.datagram)) types.push_back(m.type);
    EXPECT_EQ(types, c.types) << c.name;
  }
}

TEST(ZvtpMessages, ShortPayloadsAreRefused) {
  zvtp::SWidths w;
  zvtp::SHead head;
  zvtp::STail tail;
  zvtp::SAccept accept;
  zvtp::SStreamSession session;
  uint16_t id;
  std::vector<zvtp::SFrameFlag> flags;
  std::vector<zvtp::SRun> runs;
  // One byte short of the head's fixed fields (4 + 8 + 1 + 4).
  EXPECT_FALSE(zvtp::ParseHead(One(zvtp_craft::Message(0x09, Bytes(16), true, 1)), w, &head));
  EXPECT_TRUE(zvtp::ParseHead(One(zvtp_craft::Message(0x09, Bytes(17), true, 1)), w, &head));
  EXPECT_FALSE(zvtp::ParseTail(One(zvtp_craft::Message(0x0A, Bytes(3), true, 1)), 4, &tail));
  EXPECT_FALSE(zvtp::ParseAccept(One(zvtp_craft::Message(0x01, Bytes(7))), &accept));
  // Flags announce a widths word that is not there.
  EXPECT_FALSE(zvtp::ParseAccept(One(zvtp_craft::Message(0x01, {2, 0, 0, 0, 0x55, 0x44, 0x50, 0x31})), &accept));
  // A stream session must be exactly 16 bytes: both 15 and 17 are refused.
  EXPECT_FALSE(zvtp::ParseStreamSession(One(zvtp_craft::Message(0x04, Bytes(15))), 4, &session));
  EXPECT_FALSE(zvtp::ParseStreamSession(One(zvtp_craft::Message(0x04, Bytes(17))), 4, &session));
  // One byte cannot hold the 2-byte request id.
  EXPECT_FALSE(zvtp::ParseFrameFlags(One(zvtp_craft::Message(0x05, Bytes(1))), 4, &id, &flags));
  EXPECT_FALSE(zvtp::ParseRuns(One(zvtp_craft::Message(0x08, Bytes(1))), 4, &id, &runs));
  // Trailing bytes too short for an entry are left alone.
  ASSERT_TRUE(zvtp::ParseFrameFlags(One(zvtp_craft::Message(0x05, Bytes(2 + 6 + 5))), 4, &id, &flags));
  EXPECT_EQ(flags.size(), 1u);
  // Runs take 4 + 1 bytes each, so 4 trailing bytes make no second run.
  ASSERT_TRUE(zvtp::ParseRuns(One(zvtp_craft::Message(0x08, Bytes(2 + 5 + 4))), 4, &id, &runs));
  EXPECT_EQ(runs.size(), 1u);
  // c = 1 reads 2-byte ids, so 5 bytes give two ids and one byte left over.
  EXPECT_EQ(zvtp::ParseRequestIds(One(zvtp_craft::Message(0x28, Bytes(5)))).size(), 2u);
}

}  // namespace
