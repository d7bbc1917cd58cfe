/*
 * Joins ZVTP head and tail fragments into frames and releases them in frame-number order.
 * CollectFrameHead opens a frame keyed by its extended frame number. CollectFrameTail appends a
 * tail to the held frame whose next fragment sequence matches, or parks it in m_PendingTails until
 * that frame arrives. SetFrameFlags records flags that override the key-frame bit a head brought.
 * OutputFrames and the cap in HoldWithinCap hand each held frame to Settle, which moves it to
 * m_Ready or counts it lost while advancing m_NextFrameNumber, and TakeReady then passes ready
 * frames out with the session id found for their first packet sequence.
 */
#include "transport/FrameReassembler.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/FmtTxt.h"
#include "base/WLogManager.h"
#include "transport/CoreErrorLine.h"

namespace {
// Maps and sets are ordered by key, so erasing begin() removes the smallest sequence or frame
// numbers first until the size is back at the limit.
template <typename Container>
void DropSmallest(Container& c, size_t limit) {
  while (c.size() > limit) c.erase(c.begin());
}
}  // namespace

void CFrameReassembler::AddSession(uint64_t startSequence, int32_t sessionId) {
  // A repeated start keeps the existing clock window and its samples.
  if (m_Sessions.count(startSequence)) return;
  m_Sessions.emplace(startSequence, CStreamClockWindow(m_ClockRate, sessionId));
  DropSmallest(m_Sessions, kMaxSessions);
}

CStreamClockWindow* CFrameReassembler::FindSession(uint64_t packetSequence) {
  // Sessions are keyed by start sequence, and a packet belongs to the one with the largest start
  // not above it: with starts 100 and 500, packet 499 finds 100 and packet 50 finds none.
  auto it = m_Sessions.upper_bound(packetSequence);
  if (it == m_Sessions.begin()) return nullptr;
  return &(--it)->second;
}

bool CFrameReassembler::KeyFrameBudgetPassed(int64_t sinceNs, int64_t nowNs) const {
  // The budget is in milliseconds and the clock in nanoseconds: a 500 ms budget passes only when
  // more than 500000000 ns have gone by.
  return nowNs - sinceNs > int64_t(m_Budget.keyFrameLatencyMs) * 1000000;
}

bool CFrameReassembler::WithinJump(uint64_t frameNumber, int64_t nowNs) const {
  const uint64_t highest = m_FrameNumbers.Highest();
  // With highest 1000, frame 1256 is accepted and 1257 is not, unless no head was ever seen or
  // none has come for the key-frame budget.
  if (!m_FrameNumbers.Seeded() || frameNumber <= highest || frameNumber - highest <= kMaxFrameJump) return true;
  return !m_HeadSeen || KeyFrameBudgetPassed(m_LastHeadNs, nowNs);
}

void CFrameReassembler::FollowFarBehind(uint64_t frameNumber, int64_t nowNs) {
  // Only a head more than kMaxFrameJump behind the expected number counts; the first such head
  // starts the timer and returns, and a later one resynchronises once the key-frame budget has
  // passed.
  if (frameNumber >= m_NextFrameNumber || m_NextFrameNumber - frameNumber <= kMaxFrameJump) return;
  if (!m_FarBehind) {
    m_FarBehind = true;
    m_FarBehindSinceNs = nowNs;
    return;
  }
  if (!KeyFrameBudgetPassed(m_FarBehindSinceNs, nowNs)) return;
  // What is held under the numbering left would stop the stream again once released.
  const uint64_t reach = frameNumber + std::min(kMaxFrameJump, ~uint64_t(0) - frameNumber);
  m_Frames.erase(m_Frames.upper_bound(reach), m_Frames.end());
  m_FrameFlags.erase(m_FrameFlags.upper_bound(reach), m_FrameFlags.end());
  // The far-behind head becomes the expected number for both the extender and the output.
  m_FrameNumbers.Set(frameNumber);
  m_NextFrameNumber = frameNumber;
  m_FarBehind = false;
  m_FarJumpLost = 0;
}

void CFrameReassembler::Deliver(FramePtr frame) {
  m_Ready.push_back(std::move(frame));
  m_FarBehind = false;
  // The stream went on from the far frame: its gap was frames really lost.
  m_LostFrames += static_cast<uint32_t>(m_FarJumpLost);
  m_FarJumpLost = 0;
}

void CFrameReassembler::Append(FrameInfo& frame, const uint8_t* data, size_t size) {
  // Room is zero once the announced size is reached, so the payload never grows beyond frameSize.
  const uint64_t room = frame.frameSize > frame.bytesReceived ? frame.frameSize - frame.bytesReceived : 0;
  frame.payload->insert(frame.payload->end(), data, data + std::min<uint64_t>(room, size));
  frame.bytesReceived += size;
}

void CFrameReassembler::DrainPendingTails(FrameInfo& frame) {
  // Pulls parked tails in fragment order while they continue the frame, stopping at the first
  // missing sequence; a tail remembered as recovered marks the whole frame recovered.
  while (frame.bytesReceived < frame.frameSize) {
    auto it = m_PendingTails.find(frame.nextFragmentSequence);
    if (it == m_PendingTails.end()) break;
    if (m_RecoveredFragments.count(frame.nextFragmentSequence)) frame.recovered = true;
    ++frame.nextFragmentSequence;
    Append(frame, it->second.data(), it->second.size());
    m_PendingTails.erase(it);
  }
}

uint64_t CFrameReassembler::CollectFrameHead(const zvtp::SMessage& message, const zvtp::SWidths& widths,
                                             uint64_t packetSequence, bool recovered, bool keyFrame,
                                             int64_t nowNs) {
  zvtp::SHead head;
  // A head that does not parse or fails a check returns 0, so the statistics count none of its
  // bytes.
  if (!zvtp::ParseHead(message, widths, &head)) return 0;
  CStreamClockWindow* session = FindSession(packetSequence);
  if (!session) {
    WriteCoreErrorLine("%s: CollectFrameHead: Invalid session", m_LogName);
    return 0;
  }
  // Peek leaves the extender untouched, so a head rejected by WithinJump does not move the frame
  // numbering; Extend runs only once the jump is accepted.
  if (head.frameSize > kMaxFrameSize || head.dataSize > head.frameSize) return 0;
  const uint64_t frameNumber = m_FrameNumbers.Peek(head.frameNumber, widths.frameNumber);
  if (!WithinJump(frameNumber, nowNs)) return 0;
  m_FrameNumbers.Extend(head.frameNumber, widths.frameNumber);
  const uint64_t timestamp = session->Timestamps().Extend(head.timestamp, widths.timestamp);
  const uint64_t fragment = m_FragmentSequences.Extend(head.fragmentSequence, widths.fragmentSequence);
  // A fragment sequence already seen, such as a repeated datagram, is ignored.
  if (!m_SeenFragments.insert(fragment).second) return 0;
  if (m_Frames.count(frameNumber)) {
    WriteCoreErrorLine("%s: CollectFrameHead: Frame already exists", m_LogName);
    return 0;
  }
  FollowFarBehind(frameNumber, nowNs);
  session->AddSample(timestamp, nowNs);
  m_HeadSeen = true;
  m_LastHeadNs = nowNs;

  auto frame = std::make_shared<FrameInfo>();
  frame->payload = std::make_shared<std::vector<uint8_t>>();
  frame->payload->reserve(std::min(head.frameSize, kInitialReserve));
  frame->frameSize = head.frameSize;
  frame->firstPacketSequence = packetSequence;
  frame->timestamp = timestamp;
  frame->nextFragmentSequence = fragment + 1;
  frame->recovered = recovered;
  frame->keyFrame = keyFrame;
  Append(*frame, head.data, head.dataSize);
  // Flags that came before the head decide the key-frame bit over the head's own argument.
  auto flags = m_FrameFlags.find(frameNumber);
  if (flags != m_FrameFlags.end()) frame->keyFrame = flags->second & zvtp::kFrameFlagKeyFrame;
  DrainPendingTails(*frame);
  // A head carrying the whole frame that is also next in order skips holding and is delivered at
  // once.
  if (head.dataSize == head.frameSize && frameNumber == m_NextFrameNumber) {
    Deliver(frame);
    ++m_NextFrameNumber;
  } else {
    m_Frames.emplace(frameNumber, frame);
    // Held within the cap at once, not only at ageing: a round may bring thousands of heads.
    HoldWithinCap();
  }
  return head.dataSize;
}

uint64_t CFrameReassembler::CollectFrameTail(const zvtp::SMessage& message, unsigned fragmentSequenceWidth,
                                             bool recovered) {
  zvtp::STail tail;
  if (!zvtp::ParseTail(message, fragmentSequenceWidth, &tail)) {
    const std::string text = FmtTxt("%0%: Invalid Tail size").Arg(m_LogName).Str();
    utils::CWLogManager::Write(2, text.data(), text.size());
    return 0;
  }
  const uint64_t fragment = m_FragmentSequences.Extend(tail.fragmentSequence, fragmentSequenceWidth);
  if (!m_SeenFragments.insert(fragment).second) return 0;
  // Held frames are scanned in frame-number order; a tail for a frame already full is dropped.
  for (auto& entry : m_Frames) {
    FrameInfo& frame = *entry.second;
    if (frame.nextFragmentSequence != fragment) continue;
    if (frame.bytesReceived >= frame.frameSize) return 0;
    Append(frame, tail.data, tail.dataSize);
    ++frame.nextFragmentSequence;
    if (recovered) frame.recovered = true;
    DrainPendingTails(frame);
    return 0;
  }
  // A tail no held frame expects is parked under its extended sequence, and its recovered mark is
  // kept apart so DrainPendingTails can pass it on to the frame.
  m_PendingTails.emplace(fragment, std::vector<uint8_t>(tail.data, tail.data + tail.dataSize));
  DropSmallest(m_PendingTails, kMaxPendingTails);
  if (recovered) {
    m_RecoveredFragments.insert(fragment);
    DropSmallest(m_RecoveredFragments, kMaxRecoveredFragments);
  }
  return tail.dataSize;
}

void CFrameReassembler::SetFrameFlags(uint64_t rawFrameNumber, unsigned frameNumberWidth, uint16_t flags,
                                      int64_t nowNs) {
  const uint64_t frameNumber = m_FrameNumbers.Peek(rawFrameNumber, frameNumberWidth);
  if (!WithinJump(frameNumber, nowNs)) return;
  m_FrameNumbers.Extend(rawFrameNumber, frameNumberWidth);
  // emplace keeps the first flags stored for a number, yet a held frame's key-frame bit follows
  // every call.
  if (m_FrameFlags.emplace(frameNumber, flags).second) DropSmallest(m_FrameFlags, kMaxFrameFlags);
  auto frame = m_Frames.find(frameNumber);
  if (frame != m_Frames.end()) frame->second->keyFrame = flags & zvtp::kFrameFlagKeyFrame;
}

void CFrameReassembler::Release(std::map<uint64_t, FramePtr>::iterator it) {
  Deliver(it->second);
  m_Frames.erase(it);
}

void CFrameReassembler::PassOver(uint64_t number) {
  // With next 10 and number 13 the gap is 3, so frames 10 to 12 count as lost and 14 becomes next;
  // a gap of 300 is kept in m_FarJumpLost instead.
  const uint64_t gap = number - m_NextFrameNumber;
  if (gap <= kMaxFrameJump)
    m_LostFrames += static_cast<uint32_t>(gap);
  else
    m_FarJumpLost = gap;  // a stray number may lie that far: counted once a frame after it is delivered
  m_NextFrameNumber = number + 1;
}

void CFrameReassembler::Settle(std::map<uint64_t, FramePtr>::iterator it) {
  const uint64_t number = it->first;
  // Settle's four cases: behind the output, incomplete, complete and in turn, complete but ahead.
  if (number < m_NextFrameNumber) {
    // A late head: its number was delivered or counted lost when the output passed it.
    m_Frames.erase(it);
  } else if (!it->second->Complete()) {
    m_Frames.erase(it);
    ++m_LostFrames;
    PassOver(number);
  } else if (number == m_NextFrameNumber) {
    // Recovered frames are counted only when delivered in turn.
    if (it->second->recovered) ++m_RecoveredFrames;
    Release(it);
    ++m_NextFrameNumber;
  } else {
    // A complete frame ahead of the output is delivered, and PassOver counts the numbers it skips.
    Release(it);
    PassOver(number);
  }
}

void CFrameReassembler::HoldWithinCap() {
  while (m_Frames.size() > kMaxFrames) Settle(m_Frames.begin());
}

void CFrameReassembler::OutputFrames(int64_t nowNs) {
  for (auto it = m_Frames.begin(); it != m_Frames.end();) {
    const uint64_t number = it->first;
    FrameInfo& frame = *it->second;
    CStreamClockWindow* session = FindSession(frame.firstPacketSequence);
    // A frame with no session stays held and does not block the frames after it.
    if (!session) {
      ++it;
      continue;
    }
    int64_t budgetMs = m_Budget.latencyMs;
    auto flags = m_FrameFlags.find(number);
    if (flags != m_FrameFlags.end()) {
      frame.keyFrame = flags->second & zvtp::kFrameFlagKeyFrame;
      if (frame.keyFrame) budgetMs = m_Budget.keyFrameLatencyMs;
    }
    // The session turns now and the budget into a stream timestamp; a frame stamped earlier than
    // that is overdue.
    const int64_t deadline = session->DeadlineTimestamp(nowNs, budgetMs);
    const bool overdue = static_cast<int64_t>(frame.timestamp) < deadline;
    // A complete frame at or behind the expected number is settled at once, whatever its deadline.
    const bool inTurn = frame.Complete() && number <= m_NextFrameNumber;
    // The newest incomplete frame may still complete: only a later one shows it was given up.
    const bool waits = !overdue || (!frame.Complete() && number == m_Frames.rbegin()->first);
    // The first frame that is neither in turn nor given up ends the pass, so later frames cannot
    // overtake it.
    if (!inTurn && waits) break;
    Settle(it++);
  }
}

void CFrameReassembler::AgeStream() {
  HoldWithinCap();
  DropSmallest(m_PendingTails, kMaxPendingTails);
  DropSmallest(m_SeenFragments, kMaxSeenFragments);
}

void CFrameReassembler::TrimSessions(uint64_t oldestPacket) {
  // The floor is the lowest packet sequence still needed; a session is erased only when the next
  // one starts at or below the floor, so the session covering the floor and at least one session
  // always remain.
  uint64_t floor = oldestPacket;
  for (const auto& entry : m_Frames) floor = std::min(floor, entry.second->firstPacketSequence);
  for (const auto& frame : m_Ready) floor = std::min(floor, frame->firstPacketSequence);
  while (m_Sessions.size() > 1 && std::next(m_Sessions.begin())->first <= floor) m_Sessions.erase(m_Sessions.begin());
}

void CFrameReassembler::TakeReady(std::vector<Handover>* out) {
  // Frames whose session is gone are not handed out and go with the clear below.
  for (auto& frame : m_Ready) {
    if (CStreamClockWindow* session = FindSession(frame->firstPacketSequence))
      out->push_back({static_cast<uint32_t>(session->SessionId()), std::move(frame)});
  }
  m_Ready.clear();
}
