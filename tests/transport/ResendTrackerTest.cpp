// Resend requests, confirms, acknowledgements and repeats as they go on the wire,
// and the packet bookkeeping behind them.
#include "transport/ResendTracker.h"

#include <gtest/gtest.h>

#include "base/ByteReader.h"
#include "tests/transport/ZvtpCraft.h"

namespace {

using zvtp_craft::kMs;

// Decodes every message the writer has buffered, in order.
std::vector<zvtp::SMessage> Messages(const zvtp::CDatagramWriter& writer) {
  return zvtp_craft::ReadMessages(writer.Data(), writer.Size());
}

// Mode-0 request: first sequence and byte differences, expanded.
std::vector<uint64_t> RequestedByDifferences(const zvtp::SMessage& m, unsigned w1, uint16_t* id) {
  // The payload is a 16-bit little-endian request id, then the first sequence in a w1-byte field,
  // then one byte per further sequence giving its distance from that first one rather than from
  // the previous one, so one message reaches at most 255 past its first.
  base::CByteReader r(m.payload, m.size);
  *id = r.U16LE();
  const uint64_t first = zvtp::ReadField(r, w1);
  std::vector<uint64_t> out{first};
  while (r.left()) out.push_back(first + r.U8());
  return out;
}

// The mode-1 payload is the request id, then pairs of a w1-byte first sequence and a byte holding
// the run length less one, so each run covers 1 to 256 sequences.
std::vector<uint64_t> ExpandRuns(const zvtp::SMessage& m, unsigned w1, uint16_t* id) {
  base::CByteReader r(m.payload, m.size);
  *id = r.U16LE();
  std::vector<uint64_t> out;
  while (r.left()) {
    const uint64_t first = zvtp::ReadField(r, w1);
    const unsigned length = r.U8() + 1u;
    for (unsigned i = 0; i < length; ++i) out.push_back(first + i);
  }
  return out;
}

class ResendTrackerTest : public ::testing::Test {
 protected:
  ResendTrackerTest() : m_Tracker({100, 50, 50}, 0) {}
  void Receive(std::initializer_list<uint64_t> sequences, int64_t nowNs = 0) {
    for (uint64_t s : sequences) m_Tracker.OnPacket(s, nowNs);
  }
  CResendTracker m_Tracker;
  zvtp::CDatagramWriter m_Writer;
};

TEST_F(ResendTrackerTest, RequestsTheGapsByDifferences) {
  // The gaps are 3, 4, 6, 7 and 8, so the message carries 3 and then the distances 1, 3, 4 and 5.
  Receive({1, 2, 5, 9});
  m_Tracker.WriteResend(m_Writer, 4, 0);
  const auto messages = Messages(m_Writer);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, zvtp::kResendRequest);
  uint16_t id = 99;
  EXPECT_EQ(RequestedByDifferences(messages[0], 4, &id), (std::vector<uint64_t>{3, 4, 6, 7, 8}));
  EXPECT_EQ(id, 0);
  EXPECT_TRUE(m_Tracker.IsPendingResend(3));
  EXPECT_EQ(m_Tracker.Counter(CResendTracker::kRequested), 0u) << "mode 0 does not count requests";
  // Pending now: nothing new to ask.
  m_Writer.Clear();
  m_Tracker.WriteResend(m_Writer, 4, 0);
  EXPECT_EQ(m_Writer.Size(), 0u);
}

TEST_F(ResendTrackerTest, DifferencesNeverExceedAByteNorMessagesTheirSize) {
  // Sequences 1 to 599 are missing, and each message reaches at most 255 past its first, so at
  // least three messages are needed, with request ids counted up from 0.
  Receive({0, 600});
  m_Tracker.WriteResend(m_Writer, 4, 0);
  std::vector<uint64_t> all;
  uint16_t expectedId = 0;
  for (const auto& m : Messages(m_Writer)) {
    EXPECT_LE(m.size, zvtp::kMaxPayload);
    uint16_t id;
    const auto requested = RequestedByDifferences(m, 4, &id);
    EXPECT_EQ(id, expectedId++);
    EXPECT_LE(requested.back() - requested.front(), 255u);
    all.insert(all.end(), requested.begin(), requested.end());
  }
  ASSERT_EQ(all.size(), 599u);
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], i + 1);
  EXPECT_EQ(m_Tracker.OutstandingRequests(), expectedId);
}

TEST_F(ResendTrackerTest, RequestsRunsInModeOne) {
  // Missing are 12 to 299 (288 of them) and 301, 289 in all; a run holds at most 256, so the first
  // gap is split in two.
  Receive({10, 11, 300, 302});
  m_Tracker.WriteResendRuns(m_Writer, 2, 0);
  const auto messages = Messages(m_Writer);
  ASSERT_EQ(messages.size(), 1u);
  base::CByteReader r(messages[0].payload, messages[0].size);
  EXPECT_EQ(r.U16LE(), 0);
  // 12..267 (256), 268..299 (32), 301 (1)
  const std::pair<uint64_t, unsigned> runs[] = {{12, 256}, {268, 32}, {301, 1}};
  for (const auto& run : runs) {
    EXPECT_EQ(zvtp::ReadField(r, 2), run.first);
    EXPECT_EQ(r.U8() + 1u, run.second);
  }
  EXPECT_EQ(r.left(), 0u);
  EXPECT_EQ(m_Tracker.Counter(CResendTracker::kRequested), 289u);
}

TEST_F(ResendTrackerTest, AJumpOfTheCounterIsNotALoss) {
  // One stray packet far ahead must not make the receiver ask for everything between.
  Receive({1, 3, 1000000});
  m_Tracker.WriteResendRuns(m_Writer, 4, 0);
  uint16_t id;
  const auto messages = Messages(m_Writer);
  ASSERT_EQ(messages.size(), 1u);
  // Only 2, between 1 and 3, is asked for, and nothing between 3 and the stray 1000000.
  EXPECT_EQ(ExpandRuns(messages[0], 4, &id), (std::vector<uint64_t>{2}));
}

TEST_F(ResendTrackerTest, ArrivalOfARequestedPacketIsRecovered) {
  Receive({1, 3});
  m_Tracker.WriteResend(m_Writer, 4, 0);
  // True marks a packet that had been requested; 4 was never asked for, so the call returns false.
  EXPECT_TRUE(m_Tracker.OnPacket(2, 10 * kMs));
  EXPECT_EQ(m_Tracker.Counter(CResendTracker::kRecovered), 1u);
  EXPECT_EQ(m_Tracker.Counter(CResendTracker::kReceived), 3u);
  EXPECT_FALSE(m_Tracker.OnPacket(4, 10 * kMs));
}

TEST_F(ResendTrackerTest, ConfirmsRunsOfWhatArrived) {
  Receive({1, 2, 3, 7});
  m_Tracker.WriteConfirm(m_Writer, 4, 10 * kMs);
  EXPECT_EQ(m_Writer.Size(), 0u) << "an empty datagram waits for the confirm interval";
  m_Tracker.WriteConfirm(m_Writer, 4, 50 * kMs);
  const auto messages = Messages(m_Writer);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, zvtp::kControl);
  EXPECT_EQ(messages[0].c, 0);
  uint16_t id;
  EXPECT_EQ(ExpandRuns(messages[0], 4, &id), (std::vector<uint64_t>{1, 2, 3, 7}));
  // All confirmed: the interval starts again from now.
  Receive({8});
  m_Writer.Clear();
  m_Tracker.WriteConfirm(m_Writer, 4, 60 * kMs);
  EXPECT_EQ(m_Writer.Size(), 0u);
}

TEST_F(ResendTrackerTest, ConfirmsOfManyPacketsSplitIntoMessages) {
  // Only even sequences arrive, so no two are adjacent and each confirm run is a single sequence:
  // 200 runs that must be split across messages to keep each within kMaxPayload.
  for (uint64_t s = 0; s < 200; ++s) m_Tracker.OnPacket(s * 2, 0);
  m_Tracker.WriteConfirm(m_Writer, 4, 100 * kMs);
  std::vector<uint64_t> confirmed;
  for (const auto& m : Messages(m_Writer)) {
    EXPECT_LE(m.size, zvtp::kMaxPayload);
    uint16_t id;
    const auto part = ExpandRuns(m, 4, &id);
    confirmed.insert(confirmed.end(), part.begin(), part.end());
  }
  EXPECT_EQ(confirmed.size(), 200u);
}

TEST_F(ResendTrackerTest, AcknowledgesSourceRequestsOnce) {
  // A repeated id is refused, so the acknowledgement lists each id once, in ascending order.
  EXPECT_TRUE(m_Tracker.OnSourceRequest(5, 0));
  EXPECT_FALSE(m_Tracker.OnSourceRequest(5, 0));
  EXPECT_TRUE(m_Tracker.OnSourceRequest(2, 0));
  m_Tracker.WriteAcknowledgements(m_Writer);
  const auto messages = Messages(m_Writer);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(m_Writer.Data()[0], 0x28);
  EXPECT_EQ(zvtp::ParseRequestIds(messages[0]), (std::vector<uint16_t>{2, 5}));
  EXPECT_EQ(m_Tracker.AcknowledgementsDue(), 0u);
  // Seen requests are forgotten after four latencies.
  m_Tracker.AgeOut(401 * kMs);
  EXPECT_TRUE(m_Tracker.OnSourceRequest(5, 401 * kMs));
}

TEST_F(ResendTrackerTest, AcknowledgementsAreBoundedAndSplit) {
  // Ids beyond kMaxAcknowledgementsDue are dropped rather than queued for later, so exactly that
  // many are written, split across messages.
  for (uint16_t id = 0; id < 400; ++id) m_Tracker.OnSourceRequest(id, 0);
  EXPECT_EQ(m_Tracker.AcknowledgementsDue(), CResendTracker::kMaxAcknowledgementsDue);
  m_Tracker.WriteAcknowledgements(m_Writer);
  size_t ids = 0;
  for (const auto& m : Messages(m_Writer)) {
    EXPECT_LE(m.size, zvtp::kMaxPayload);
    ids += zvtp::ParseRequestIds(m).size();
  }
  EXPECT_EQ(ids, CResendTracker::kMaxAcknowledgementsDue);
}

TEST_F(ResendTrackerTest, RepeatsUntilAcknowledgedOrGivenUp) {
  Receive({1, 3});
  m_Tracker.WriteResend(m_Writer, 4, 0);
  const std::vector<uint8_t> first(m_Writer.Data(), m_Writer.Data() + m_Writer.Size());
  m_Writer.Clear();
  // A repeat falls due 50 ms after the request and resends the same bytes, request id included.
  m_Tracker.WriteRepeats(m_Writer, 49 * kMs);
  EXPECT_EQ(m_Writer.Size(), 0u);
  m_Tracker.WriteRepeats(m_Writer, 50 * kMs);
  EXPECT_EQ(std::vector<uint8_t>(m_Writer.Data(), m_Writer.Data() + m_Writer.Size()), first);
  m_Tracker.AgeOut(101 * kMs);
  EXPECT_EQ(m_Tracker.OutstandingRequests(), 0u);

  Receive({5, 7}, 200 * kMs);
  m_Writer.Clear();
  m_Tracker.WriteResend(m_Writer, 4, 200 * kMs);
  // Acknowledging id 1, the id this second request took after the first took 0, stops its repeat
  // at 260 ms.
  m_Tracker.Acknowledged(1);
  m_Writer.Clear();
  m_Tracker.WriteRepeats(m_Writer, 260 * kMs);
  EXPECT_EQ(m_Writer.Size(), 0u);
}

TEST_F(ResendTrackerTest, PacketsNeverArrivingAreCountedLost) {
  Receive({1, 4});
  // The request made at 10 ms covers 2 and 3, and then 2 arrives.
  m_Tracker.WriteResend(m_Writer, 4, 10 * kMs);
  m_Tracker.OnPacket(2, 20 * kMs);
  m_Tracker.AgeOut(105 * kMs);
  EXPECT_EQ(m_Tracker.Counter(CResendTracker::kLost), 0u) << "received ones age out first";
  // Between 105 and 111 ms the request made at 10 ms runs out.
  m_Tracker.AgeOut(111 * kMs);
  EXPECT_EQ(m_Tracker.Counter(CResendTracker::kLost), 1u) << "3 was requested and never came";
  EXPECT_FALSE(m_Tracker.IsPendingResend(3));
  EXPECT_EQ(m_Tracker.OldestPacket(), UINT64_MAX) << "nothing left to track";
}

TEST_F(ResendTrackerTest, ConfirmedResendOfAMissingPacketMayBeAskedAgain) {
  Receive({1, 3});
  m_Tracker.WriteResendRuns(m_Writer, 4, 0);
  // This clears the pending mark of 2, which still has not arrived, so the next runs pass asks for
  // it again.
  m_Tracker.ReopenIfMissing(2);
  EXPECT_FALSE(m_Tracker.IsPendingResend(2));
  m_Writer.Clear();
  m_Tracker.WriteResendRuns(m_Writer, 4, 0);
  EXPECT_EQ(Messages(m_Writer).size(), 1u);
}

}  // namespace
