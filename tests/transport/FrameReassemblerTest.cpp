// Frame reassembly of one stream: heads and tails in any order, release in frame
// order within the latency budget, and the defences against hostile fragments.
#include "transport/FrameReassembler.h"

#include <gtest/gtest.h>

#include "tests/common/LogCapture.h"
#include "tests/transport/ZvtpCraft.h"

namespace {

using zvtp_craft::Bytes;
using zvtp_craft::Head;
using zvtp_craft::Pattern;
using zvtp_craft::Tail;

using zvtp_craft::kMs;
constexpr uint32_t kRate = 1000;  // time stamps in milliseconds keep deadlines readable

class FrameReassemblerTest : public ::testing::Test {
 protected:
  FrameReassemblerTest() : m_Stream("ZVTP:UDPReceiver", kRate, {100, 200}) { m_Stream.AddSession(0, 7); }

  // Feeds one crafted fragment the way the receiver does.
  uint64_t Feed(const Bytes& bytes, int64_t nowNs = 0, bool recovered = false) {
    zvtp::CMessageReader reader(bytes.data(), bytes.size());
    zvtp::SMessage m;
    EXPECT_TRUE(reader.Next(4, &m));
    const bool head = m.type == 9 || m.type == 11 || m.type == 13;
    if (head) return m_Stream.CollectFrameHead(m, zvtp::SWidths(), m.packetSequence, recovered, m.type == 13, nowNs);
    return m_Stream.CollectFrameTail(m, 4, recovered);
  }

  std::vector<CFrameReassembler::Handover> Ready() {
    std::vector<CFrameReassembler::Handover> out;
    m_Stream.TakeReady(&out);
    return out;
  }

  // A frame of `size` bytes in fragments of at most 100 bytes: head at `fragment`,
  // packets from `packet`.
  static std::vector<Bytes> Fragments(uint64_t number, uint64_t timestamp, const Bytes& data, uint64_t fragment,
                                      uint64_t packet, uint8_t type = 9) {
    std::vector<Bytes> out;
    const size_t headData = std::min<size_t>(data.size(), 100);
    out.push_back(Head(type, packet, number, timestamp, data.size(), fragment, Bytes(data.begin(), data.begin() + headData)));
    for (size_t offset = headData; offset < data.size(); offset += 100) {
      const size_t n = std::min<size_t>(100, data.size() - offset);
      out.push_back(Tail(type + 1, ++packet, ++fragment, Bytes(data.begin() + offset, data.begin() + offset + n)));
    }
    return out;
  }

  CFrameReassembler m_Stream;
};

TEST_F(FrameReassemblerTest, HeadAndTailsInOrderMakeOneFrame) {
  const Bytes data = Pattern(350, 3);
  const auto fragments = Fragments(0, 500, data, 10, 1);
  EXPECT_EQ(Feed(fragments[0]), 100u);
  for (size_t i = 1; i < fragments.size(); ++i) EXPECT_EQ(Feed(fragments[i]), 0u) << "tails into their frame count nothing";
  m_Stream.OutputFrames(0);
  const auto ready = Ready();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].sessionId, 7u);
  EXPECT_EQ(*ready[0].frame->payload, data);
  EXPECT_EQ(ready[0].frame->timestamp, 500u);
  EXPECT_FALSE(ready[0].frame->keyFrame);
}

TEST_F(FrameReassemblerTest, ReverseOrderMakesTheSameFrame) {
  const Bytes data = Pattern(350, 4);
  auto fragments = Fragments(0, 500, data, 10, 1);
  uint64_t counted = 0;
  for (auto it = fragments.rbegin(); it != fragments.rend(); ++it) counted += Feed(*it);
  EXPECT_EQ(counted, data.size()) << "waiting tails and the head count their data";
  m_Stream.OutputFrames(0);
  const auto ready = Ready();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(*ready[0].frame->payload, data);
}

TEST_F(FrameReassemblerTest, WholeFrameInItsHeadIsReadyAtOnce) {
  Feed(Head(11, 1, 0, 20, 3, 1, {1, 2, 3}));
  EXPECT_TRUE(m_Stream.HasReady());
  EXPECT_EQ(m_Stream.NextFrameNumber(), 1u);
}

TEST_F(FrameReassemblerTest, MissingFrameIsWaitedForThenCountedLost) {
  // Frames 0, 1 and 3 complete, frame 2 never arrives; stream time = arrival time.
  Feed(Head(9, 1, 0, 0, 2, 1, {0, 0}), 0);
  Feed(Head(9, 2, 1, 10, 2, 2, {1, 1}), 10 * kMs);
  Feed(Head(9, 4, 3, 30, 2, 4, {3, 3}), 30 * kMs);
  m_Stream.OutputFrames(30 * kMs);
  EXPECT_EQ(Ready().size(), 2u);
  EXPECT_EQ(m_Stream.LostFrames(), 0u);
  // Frame 3 is due once its time stamp falls below now - 100 ms.
  m_Stream.OutputFrames(125 * kMs);
  EXPECT_TRUE(Ready().empty());
  m_Stream.OutputFrames(140 * kMs);
  const auto ready = Ready();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].frame->timestamp, 30u);
  EXPECT_EQ(m_Stream.LostFrames(), 1u);
  EXPECT_EQ(m_Stream.NextFrameNumber(), 4u);
}

TEST_F(FrameReassemblerTest, KeyFramesWaitTheKeyFrameBudget) {
  Feed(Head(13, 1, 1, 0, 2, 1, {1, 1}), 0);
  m_Stream.SetFrameFlags(1, 4, 1, 0);
  m_Stream.OutputFrames(150 * kMs);
  EXPECT_TRUE(Ready().empty()) << "a flagged key frame has 200 ms";
  m_Stream.OutputFrames(250 * kMs);
  const auto ready = Ready();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_TRUE(ready[0].frame->keyFrame);
}

TEST_F(FrameReassemblerTest, FrameFlagsOverrideTheHeadType) {
  m_Stream.SetFrameFlags(0, 4, 0, 0);
  Feed(Head(13, 1, 0, 0, 1, 1, {5}));
  auto ready = Ready();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_FALSE(ready[0].frame->keyFrame);
  Feed(Head(13, 2, 1, 0, 1, 2, {6}));
  ready = Ready();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_TRUE(ready[0].frame->keyFrame);
}

TEST_F(FrameReassemblerTest, RepeatedFragmentsChangeNothing) {
  const Bytes data = Pattern(250, 5);
  auto fragments = Fragments(0, 0, data, 1, 1);
  Feed(fragments[0]);
  Feed(fragments[1]);
  EXPECT_EQ(Feed(fragments[1]), 0u);
  // A second head for the frame, under a new fragment sequence, is refused.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Feed(Head(9, 9, 0, 0, 250, 40, Bytes(100, 0xEE))), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "(ERROR) [CORE] ZVTP:UDPReceiver: CollectFrameHead: Frame already exists\r\n");
  Feed(fragments[2]);
  m_Stream.OutputFrames(0);
  const auto ready = Ready();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(*ready[0].frame->payload, data);
}

TEST_F(FrameReassemblerTest, HeadWithoutSessionIsIgnored) {
  CFrameReassembler stream("ZVTP:UDPReceiver", kRate, {100, 200});
  const Bytes head = Head(9, 1, 0, 0, 1, 1, {1});
  zvtp::CMessageReader r(head.data(), head.size());
  zvtp::SMessage m;
  ASSERT_TRUE(r.Next(4, &m));
  testing::internal::CaptureStderr();
  EXPECT_EQ(stream.CollectFrameHead(m, zvtp::SWidths(), 1, false, false, 0), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "(ERROR) [CORE] ZVTP:UDPReceiver: CollectFrameHead: Invalid session\r\n");
  EXPECT_FALSE(stream.HasReady());
}

TEST_F(FrameReassemblerTest, TailShorterThanItsSequenceIsLogged) {
  test_common::CLogCapture log;
  EXPECT_EQ(Feed(zvtp_craft::Message(0x0A, {1, 2, 3}, true, 1)), 0u);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 2u);
  EXPECT_EQ(lines[0].text, "ZVTP:UDPReceiver: Invalid Tail size");
}

TEST_F(FrameReassemblerTest, OversizedOrOverfullHeadsAreDropped) {
  // A four-byte frame size of 4 GiB - 1 allocates nothing and is not held.
  EXPECT_EQ(Feed(Head(9, 1, 0, 0, 0xFFFFFFFF, 1, {1, 2, 3}, 4)), 0u);
  EXPECT_EQ(Feed(Head(9, 2, 0, 0, CFrameReassembler::kMaxFrameSize + 1, 2, {1}, 4)), 0u);
  // More data than the frame it announces.
  EXPECT_EQ(Feed(Head(9, 3, 0, 0, 2, 3, {1, 2, 3})), 0u);
  EXPECT_EQ(m_Stream.HeldFrames(), 0u);
  EXPECT_FALSE(m_Stream.HasReady());
  // The stream goes on.
  Feed(Head(9, 4, 0, 0, 2, 4, {1, 2}));
  EXPECT_TRUE(m_Stream.HasReady());
}

TEST_F(FrameReassemblerTest, TailsOverrunningTheFrameNeverCompleteIt) {
  // Head announces 10 bytes and brings 6; the next tail brings 8.
  Feed(Head(9, 1, 0, 0, 10, 1, Bytes(6, 1)), 0);
  Feed(Tail(10, 2, 2, Bytes(8, 2)), 0);
  Feed(Tail(10, 3, 3, Bytes(8, 3)), 0);
  // Waiting tails that would overrun are bounded the same way.
  Feed(Tail(10, 7, 7, Bytes(9, 7)), 0);
  Feed(Head(9, 5, 1, 1, 10, 5, Bytes(6, 5)), 0);
  Feed(Tail(10, 6, 6, Bytes(3, 6)), 0);
  Feed(Head(9, 8, 2, 2, 1, 8, {8}), 0);
  m_Stream.OutputFrames(0);
  EXPECT_TRUE(Ready().empty());
  // Overdue, not the newest: both dropped as lost, frame 2 goes out.
  m_Stream.OutputFrames(200 * kMs);
  const auto ready = Ready();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].frame->timestamp, 2u);
  EXPECT_EQ(m_Stream.LostFrames(), 2u);
}

// An incomplete frame given up on takes the frames before it that never came
// along: delivered and lost still add up to the frames passed.
TEST_F(FrameReassemblerTest, FramesNeverSeenBeforeAnIncompleteOneGivenUpOnAreLost) {
  Feed(Head(9, 1, 0, 0, 1, 1, {0}), 0);
  Feed(Head(9, 4, 3, 3, 5, 4, {3}), 0);  // frames 1 and 2 never come, frame 3's tails neither
  Feed(Head(9, 9, 4, 4, 1, 9, {4}), 0);
  m_Stream.OutputFrames(500 * kMs);
  EXPECT_EQ(Ready().size(), 2u);
  EXPECT_EQ(m_Stream.LostFrames(), 3u);
  EXPECT_EQ(m_Stream.NextFrameNumber(), 5u);
}

TEST_F(FrameReassemblerTest, LateHeadNeverMovesTheExpectedNumberBack) {
  Feed(Head(9, 1, 0, 0, 1, 1, {0}), 0);
  Feed(Head(9, 2, 1, 1, 1, 2, {1}), 0);
  Feed(Head(9, 3, 2, 2, 1, 3, {2}), 0);
  ASSERT_EQ(m_Stream.NextFrameNumber(), 3u);
  Ready();
  // Frame 0 again, incomplete and overdue, behind a newer frame.
  Feed(Head(9, 10, 0, 0, 5, 10, {0}), 0);
  Feed(Head(9, 11, 4, 4, 5, 11, {4}), 0);
  m_Stream.OutputFrames(500 * kMs);
  EXPECT_EQ(m_Stream.NextFrameNumber(), 3u);
  EXPECT_EQ(m_Stream.LostFrames(), 0u) << "frame 0 was delivered: its late head loses nothing";
  Feed(Head(9, 12, 3, 3, 1, 12, {3}), 0);
  EXPECT_EQ(Ready().size(), 1u) << "frame 3 is still the one expected";
}

TEST_F(FrameReassemblerTest, StrayFarFrameNumberDoesNotStopTheStream) {
  Feed(Head(9, 1, 0, 0, 1, 1, {0}), 0);
  Ready();
  // A complete frame a million numbers ahead, alone in a datagram.
  EXPECT_EQ(Feed(Head(9, 2, 1000000, 1, 1, 2, {9}), 1 * kMs), 0u);
  m_Stream.SetFrameFlags(2000000, 4, 1, 1 * kMs);
  for (uint64_t n = 1; n < 5; ++n) Feed(Head(9, 2 + n, n, n, 1, 2 + n, {uint8_t(n)}), int64_t(n) * kMs);
  m_Stream.OutputFrames(1000 * kMs);
  EXPECT_EQ(Ready().size(), 4u);
  EXPECT_EQ(m_Stream.NextFrameNumber(), 5u);
  EXPECT_EQ(m_Stream.LostFrames(), 0u);
  // After the key-frame budget without any head the stream may really have jumped.
  Feed(Head(9, 50, 5000, 5000, 1, 50, {1}), 1000 * kMs);
  m_Stream.OutputFrames(5000 * kMs);
  EXPECT_EQ(Ready().size(), 1u);
  EXPECT_EQ(m_Stream.NextFrameNumber(), 5001u);
  // It went on from there: the frames it skipped were lost.
  Feed(Head(9, 51, 5001, 5001, 1, 51, {2}), 5001 * kMs);
  EXPECT_EQ(Ready().size(), 1u);
  EXPECT_EQ(m_Stream.LostFrames(), 4995u);
}

// A real jump whose first frame never completes: once the stream goes on from
// it, the frames skipped count as lost as after a complete one.
TEST_F(FrameReassemblerTest, FramesSkippedByAJumpToAFrameGivenUpOnAreLostOnceTheStreamGoesOn) {
  Feed(Head(9, 1, 0, 0, 1, 1, {0}), 0);
  Ready();
  // After the key-frame budget without any head: frame 5000, its tail never comes.
  Feed(Head(9, 2, 5000, 5000, 2, 2, {1}), 1000 * kMs);
  Feed(Head(9, 3, 5001, 5001, 1, 3, {2}), 1001 * kMs);
  m_Stream.OutputFrames(6000 * kMs);
  EXPECT_EQ(Ready().size(), 1u);
  EXPECT_EQ(m_Stream.NextFrameNumber(), 5002u);
  EXPECT_EQ(m_Stream.LostFrames(), 5000u);  // 1 to 4999 never came, 5000 given up
}

struct StrayFirstHead {
  const char* name;
  uint64_t strayNumber;
  uint64_t streamStart;
};
void PrintTo(const StrayFirstHead& row, std::ostream* os) { *os << row.name; }

class StrayFirstHeadTest : public FrameReassemblerTest, public ::testing::WithParamInterface<StrayFirstHead> {};

// A complete one-byte head far ahead arrives before the stream; the stream then
// sends a one-byte frame every 10 ms and the receiver runs its output pass after each.
TEST_P(StrayFirstHeadTest, StreamIsDeliveredAgainWithinTheKeyFrameBudget) {
  const StrayFirstHead& row = GetParam();
  constexpr uint64_t kFrames = 100;
  EXPECT_EQ(Feed(Head(9, 1, row.strayNumber, 0, 1, 1, {0xEE}), 0), 1u);
  std::vector<bool> delivered(kFrames, false);
  uint64_t deliveredCount = 0;
  uint64_t nextIndex = 0;
  for (uint64_t i = 0; i < kFrames; ++i) {
    const int64_t now = int64_t(i + 1) * 10 * kMs;
    Feed(Head(9, 2 + i, row.streamStart + i, (i + 1) * 10, 1, 2 + i, {uint8_t(i)}), now);
    m_Stream.OutputFrames(now);
    for (const auto& handover : Ready()) {
      if (handover.frame->timestamp == 0) continue;  // the stray head itself
      const uint64_t index = handover.frame->timestamp / 10 - 1;
      EXPECT_GE(index, nextIndex) << "out of order";
      nextIndex = index + 1;
      delivered[index] = true;
      ++deliveredCount;
    }
    // The numbers before the stream's first count as lost, as for any stream.
    ASSERT_LE(m_Stream.LostFrames(), row.streamStart + i + 1 - deliveredCount)
        << "more lost than not delivered after frame " << i;
  }
  EXPECT_TRUE(delivered.back());
  std::vector<uint64_t> missing;
  for (uint64_t i = 0; i < kFrames; ++i)
    if (!delivered[i]) missing.push_back(i);
  if (!missing.empty()) {
    EXPECT_LE((missing.back() - missing.front()) * 10, 200u) << missing.size() << " frames missing";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StrayFirstHeadTest,
    ::testing::Values(StrayFirstHead{"StreamBehindTheStray", 1000000000, 0},
                      StrayFirstHead{"StreamPastHalfTheCounterBehind", 3000000000, 0},
                      StrayFirstHead{"StreamStartingElsewhere", 1000000000, 5000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameReassemblerTest, RecoveredFragmentsMakeARecoveredFrame) {
  const Bytes data = Pattern(150, 6);
  auto fragments = Fragments(0, 0, data, 1, 1);
  Feed(fragments[1], 0, /*recovered=*/true);
  Feed(fragments[0]);
  m_Stream.OutputFrames(0);
  const auto ready = Ready();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_TRUE(ready[0].frame->recovered);
  EXPECT_EQ(m_Stream.RecoveredFrames(), 1u);
}

TEST_F(FrameReassemblerTest, SessionsNoFrameCanReachAreDropped) {
  m_Stream.AddSession(100, 8);
  m_Stream.AddSession(200, 9);
  Feed(Head(9, 150, 0, 0, 2, 1, {1}), 0);  // held, incomplete, in session 8
  m_Stream.TrimSessions(250);
  EXPECT_EQ(m_Stream.SessionCount(), 2u) << "session 7 goes, session 8 still holds a frame";
  m_Stream.OutputFrames(500 * kMs);
  m_Stream.AgeStream();
  Feed(Head(9, 260, 1, 10, 1, 2, {1}), 0);
  m_Stream.OutputFrames(500 * kMs);
  m_Stream.TrimSessions(260);
  EXPECT_EQ(m_Stream.SessionCount(), 1u);
  const auto ready = Ready();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].sessionId, 9u);
}

// One frame missing while the newer ones keep coming faster than the budget
// runs out: at the cap the stream moves on past it instead of dropping the
// oldest held frames unseen.
TEST_F(FrameReassemblerTest, FramesBeyondTheCapMoveTheStreamOnPastAMissingFrame) {
  Feed(Head(9, 1, 0, 0, 1, 1, {0}), 0);
  Ready();
  const uint64_t held = CFrameReassembler::kMaxFrames + 8;
  for (uint64_t n = 2; n < 2 + held; ++n) Feed(Head(9, n, n, n, 1, n, {uint8_t(n)}), 0);  // frame 1 never comes
  EXPECT_EQ(m_Stream.LostFrames(), 1u);
  m_Stream.OutputFrames(0);
  const auto ready = Ready();
  ASSERT_EQ(ready.size(), held);
  for (uint64_t i = 0; i < held; ++i) EXPECT_EQ(ready[i].frame->timestamp, i + 2) << "in order, none left out";
  EXPECT_EQ(m_Stream.NextFrameNumber(), held + 2);
}

TEST_F(FrameReassemblerTest, TablesStayBounded) {
  for (uint64_t i = 0; i < 600; ++i) Feed(Tail(10, 1000 + i, 1000 + 2 * i, {1}));
  for (uint64_t i = 0; i < 40; ++i) Feed(Head(9, 2000 + i, 10 + i, i, 5, 3000 + 3 * i, {1}));
  EXPECT_EQ(m_Stream.HeldFrames(), CFrameReassembler::kMaxFrames) << "bounded before any ageing";
}

}  // namespace
