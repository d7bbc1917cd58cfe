#pragma once
// One stream (video or audio) of a ZVTP receiver: joins heads and tails into
// frames, keeps the stream's media sessions and releases frames in frame order
// within the latency budget. Receive thread only.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "transport/SequenceExtender.h"
#include "transport/StreamClockWindow.h"
#include "transport/ZvtpMessages.h"

class CFrameReassembler {
 public:
  struct FrameInfo {
    // Grows as fragments arrive, up to the announced size.
    std::shared_ptr<std::vector<uint8_t>> payload;
    uint64_t frameSize = 0;
    uint64_t firstPacketSequence = 0;
    uint64_t timestamp = 0;
    uint64_t nextFragmentSequence = 0;
    // Counts every fragment's full length, so fragments overrunning the announced
    // size leave the frame incomplete for good.
    uint64_t bytesReceived = 0;
    bool recovered = false;
    bool keyFrame = false;

    bool Complete() const { return bytesReceived == frameSize; }
  };
  using FramePtr = std::shared_ptr<FrameInfo>;

  struct Handover {
    uint32_t sessionId;
    FramePtr frame;
  };

  struct Budget {
    int32_t latencyMs;
    int32_t keyFrameLatencyMs;
  };

  // Larger heads are dropped; far above any real frame, a 2160p key frame included.
  static constexpr uint64_t kMaxFrameSize = 32u << 20;
  // A head further ahead of the highest frame number is taken for a stray datagram,
  // unless the stream has brought no other head for the key-frame budget. Heads
  // further behind the expected number are followed once they keep coming for the
  // key-frame budget with no frame delivered. A jump that far counts as lost
  // frames only once the stream goes on from it.
  static constexpr uint64_t kMaxFrameJump = 256;
  // Most frames fit at once; only announced sizes actually filled cost memory.
  static constexpr uint64_t kInitialReserve = 1u << 20;
  static constexpr size_t kMaxFrames = 32;
  static constexpr size_t kMaxPendingTails = 256;
  static constexpr size_t kMaxFrameFlags = 512;
  static constexpr size_t kMaxSeenFragments = 256;
  static constexpr size_t kMaxRecoveredFragments = 256;
  static constexpr size_t kMaxSessions = 64;

  CFrameReassembler(const char* logName, uint32_t clockRate, Budget budget)
      : m_LogName(logName), m_ClockRate(clockRate), m_Budget(budget) {}

  void SetClockRate(uint32_t clockRate) { m_ClockRate = clockRate; }
  // A media session starting at `startSequence` (extended); a known start changes nothing.
  void AddSession(uint64_t startSequence, int32_t sessionId);

  // Results are the bytes the statistics count for the fragment.
  uint64_t CollectFrameHead(const zvtp::SMessage& message, const zvtp::SWidths& widths, uint64_t packetSequence,
                            bool recovered, bool keyFrame, int64_t nowNs);
  uint64_t CollectFrameTail(const zvtp::SMessage& message, unsigned fragmentSequenceWidth, bool recovered);
  void SetFrameFlags(uint64_t rawFrameNumber, unsigned frameNumberWidth, uint16_t flags, int64_t nowNs);

  void OutputFrames(int64_t nowNs);
  void AgeStream();
  // Drops media sessions that no held frame and no packet from `oldestPacket` on can reach.
  void TrimSessions(uint64_t oldestPacket);
  // Moves ready frames out with their session ids; frames without a session are dropped.
  void TakeReady(std::vector<Handover>* out);

  bool HasReady() const { return !m_Ready.empty(); }
  uint32_t LostFrames() const { return m_LostFrames; }
  uint32_t RecoveredFrames() const { return m_RecoveredFrames; }
  uint64_t NextFrameNumber() const { return m_NextFrameNumber; }
  size_t SessionCount() const { return m_Sessions.size(); }
  size_t HeldFrames() const { return m_Frames.size(); }

 private:
  CStreamClockWindow* FindSession(uint64_t packetSequence);
  bool KeyFrameBudgetPassed(int64_t sinceNs, int64_t nowNs) const;
  bool WithinJump(uint64_t frameNumber, int64_t nowNs) const;
  void FollowFarBehind(uint64_t frameNumber, int64_t nowNs);
  void Deliver(FramePtr frame);
  void Append(FrameInfo& frame, const uint8_t* data, size_t size);
  void DrainPendingTails(FrameInfo& frame);
  void Release(std::map<uint64_t, FramePtr>::iterator it);
  // Expects the frame after `number`: those before it that never came are lost.
  void PassOver(uint64_t number);
  // Stops waiting for what comes before the frame: delivered when complete and not
  // behind the output, counted lost when incomplete.
  void Settle(std::map<uint64_t, FramePtr>::iterator it);
  // At the cap the oldest frames are settled, never dropped unseen: a stream held
  // up by one missing frame moves on and the frames it passes are counted.
  void HoldWithinCap();

  const char* m_LogName;
  uint32_t m_ClockRate;
  Budget m_Budget;
  CSequenceExtender m_FrameNumbers;
  CSequenceExtender m_FragmentSequences;
  uint64_t m_NextFrameNumber = 0;
  uint32_t m_LostFrames = 0;
  uint32_t m_RecoveredFrames = 0;
  bool m_HeadSeen = false;
  int64_t m_LastHeadNs = 0;
  // Set by the first head far behind the expected number since the last delivery.
  bool m_FarBehind = false;
  int64_t m_FarBehindSinceNs = 0;
  // The gap of the last jump further than kMaxFrameJump, until a frame after it is delivered.
  uint64_t m_FarJumpLost = 0;
  std::map<uint64_t, std::vector<uint8_t>> m_PendingTails;
  std::map<uint64_t, FramePtr> m_Frames;
  std::map<uint64_t, uint16_t> m_FrameFlags;
  std::list<FramePtr> m_Ready;
  std::set<uint64_t> m_SeenFragments;
  std::set<uint64_t> m_RecoveredFragments;
  std::map<uint64_t, CStreamClockWindow> m_Sessions;
};
