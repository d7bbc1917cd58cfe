/*
 * Tracks the packet sequences of a received stream and turns them into control messages. Arrivals
 * fill the received and unconfirmed sets, and gaps between received sequences become resend
 * candidates. Each resend or confirm message is copied into an outstanding request under the id it
 * carries, so WriteRepeats can send it again until Acknowledged or AgeOut removes it. Every
 * arrived or requested sequence gets a time in m_PacketTimes. AgeOut uses that time to forget the
 * sequence once it is older than the latency, and counts it lost if it never arrived.
 */
#include "transport/ResendTracker.h"

#include <limits>

using zvtp::CDatagramWriter;
using zvtp::kMaxControlDatagram;
using zvtp::kMaxPayload;

namespace {
constexpr uint8_t kResendByte = zvtp::kResendRequest;
constexpr uint8_t kConfirmByte = zvtp::kControl;
constexpr uint8_t kAcknowledgementByte = 0x20 | zvtp::kControl;
}  // namespace

bool CResendTracker::OnPacket(uint64_t sequence, int64_t arrivalNs) {
  // A duplicate is counted once but still goes back into the unconfirmed set. emplace keeps the
  // first time, so a packet that was requested earlier ages from its request.
  if (m_Received.insert(sequence).second) ++m_Counters[kReceived];
  m_Unconfirmed.insert(sequence);
  m_PacketTimes.emplace(sequence, arrivalNs);
  if (!m_PendingResends.count(sequence)) return false;
  ++m_Counters[kRecovered];
  return true;
}

void CResendTracker::ReopenIfMissing(uint64_t sequence) {
  if (!m_Received.count(sequence)) m_PendingResends.erase(sequence);
}

bool CResendTracker::OnSourceRequest(uint16_t requestId, int64_t nowNs) {
  // An id is due even when it was seen before, so a repeated request is acknowledged again. Above
  // the cap the lowest ids are dropped first.
  m_AcknowledgementsDue.insert(requestId);
  while (m_AcknowledgementsDue.size() > kMaxAcknowledgementsDue) m_AcknowledgementsDue.erase(m_AcknowledgementsDue.begin());
  return m_SourceRequestsSeen.emplace(requestId, nowNs).second;
}

std::vector<uint64_t> CResendTracker::ResendCandidates(size_t limit) const {
  std::vector<uint64_t> candidates;
  if (m_Received.empty()) return candidates;
  for (auto it = m_Received.begin(), next = std::next(it); next != m_Received.end() && candidates.size() < limit;
       it = next++) {
    // Example: received 10 and 13 give a gap of 2 and the candidates 11 and 12. Sequences above
    // the highest received one are never offered. The set's order keeps *next above *it.
    if (*next - *it - 1 > kMaxResendGap) continue;
    for (uint64_t s = *it + 1; s < *next && candidates.size() < limit; ++s)
      if (!m_PendingResends.count(s)) candidates.push_back(s);
  }
  return candidates;
}

void CResendTracker::MarkRequested(uint64_t sequence, int64_t roundNs) {
  m_PendingResends.insert(sequence);
  m_PacketTimes.emplace(sequence, roundNs);
}

void CResendTracker::StoreRequest(const CDatagramWriter& writer, size_t start, int64_t roundNs) {
  // Filed under the id the message was written with. The uint16_t counter wraps, and an id that is
  // still outstanding at that point is overwritten.
  Request& request = m_Outstanding[m_NextRequestId++];
  request.bytes.assign(writer.Data() + start, writer.Data() + writer.Size());
  request.createdNs = roundNs;
  request.lastSentNs = roundNs;
}

void CResendTracker::WriteResend(CDatagramWriter& writer, unsigned width, int64_t roundNs) {
  const std::vector<uint64_t> candidates = ResendCandidates(kMaxControlDatagram);
  size_t i = 0;
  while (writer.Size() + 10 <= kMaxControlDatagram - 1 && i < candidates.size() && writer.Room() >= width + 6) {
    const size_t start = writer.Size();
    const size_t sizeOffset = zvtp::BeginMessage(writer, kResendByte);
    writer.PutField(m_NextRequestId, 2);
    // The first candidate goes in at full width. Example: 100, 101 and 350 make one message of 100
    // with offsets 1 and 250, while 400 would start a new message.
    const uint64_t first = candidates[i++];
    writer.PutField(first, width);
    MarkRequested(first, roundNs);
    // Each further packet is one byte: its distance from the first.
    for (size_t count = 1; i < candidates.size() && count < kMaxCandidatesPerMessage &&
                           candidates[i] - first <= 0xFF && PayloadSize(writer, sizeOffset) + 1 <= kMaxPayload &&
                           writer.Room() >= 1;
         ++count) {
      writer.PutU8(static_cast<uint8_t>(candidates[i] - first));
      MarkRequested(candidates[i++], roundNs);
    }
    zvtp::EndMessage(writer, sizeOffset);
    StoreRequest(writer, start, roundNs);
  }
}

void CResendTracker::WriteResendRuns(CDatagramWriter& writer, unsigned width, int64_t roundNs) {
  const std::vector<uint64_t> candidates = ResendCandidates(kMaxControlDatagram * 16);
  size_t i = 0;
  while (writer.Size() + 10 <= kMaxControlDatagram - 1 && i < candidates.size() && writer.Room() >= width + 5) {
    const size_t start = writer.Size();
    const size_t sizeOffset = zvtp::BeginMessage(writer, kResendByte);
    writer.PutField(m_NextRequestId, 2);
    size_t count = 0;
    while (i < candidates.size() && count < kMaxCandidatesPerMessage &&
           PayloadSize(writer, sizeOffset) + width + 1 <= kMaxPayload && writer.Room() >= width + 1) {
      // Consecutive candidates share one entry of first sequence and length minus one, so 7, 8, 9
      // and 12 are written as (7, 2) and (12, 0).
      const uint64_t first = candidates[i];
      unsigned length = 0;
      do {
        MarkRequested(candidates[i++], roundNs);
        ++m_Counters[kRequested];
        ++length;
        ++count;
      } while (i < candidates.size() && candidates[i] == first + length && length < 256 &&
               count < kMaxCandidatesPerMessage);
      writer.PutField(first, width);
      writer.PutU8(static_cast<uint8_t>(length - 1));
    }
    zvtp::EndMessage(writer, sizeOffset);
    StoreRequest(writer, start, roundNs);
  }
}

void CResendTracker::WriteAcknowledgements(CDatagramWriter& writer) {
  while (!m_AcknowledgementsDue.empty() && writer.Size() <= kMaxControlDatagram - 4) {
    const size_t sizeOffset = zvtp::BeginMessage(writer, kAcknowledgementByte);
    while (!m_AcknowledgementsDue.empty() && writer.Room() >= 2 &&
           PayloadSize(writer, sizeOffset) + 2 <= kMaxPayload) {
      writer.PutField(*m_AcknowledgementsDue.begin(), 2);
      m_AcknowledgementsDue.erase(m_AcknowledgementsDue.begin());
    }
    zvtp::EndMessage(writer, sizeOffset);
  }
}

void CResendTracker::WriteConfirm(CDatagramWriter& writer, unsigned width, int64_t roundNs) {
  if (writer.Size() == 0) {
    // A datagram of confirms alone goes out at most once per confirm interval, counted from when
    // the set last ran empty. If other messages are already written, the confirm rides along only
    // when at least 8 bytes below the limit remain.
    if (roundNs - m_UnconfirmedEmptyNs < int64_t(m_Intervals.confirmIntervalMs) * kNsPerMs) return;
  } else if (writer.Size() + 8 > kMaxControlDatagram - 1) {
    return;
  }
  do {
    if (m_Unconfirmed.empty() || writer.Room() < width + 5) break;
    const size_t start = writer.Size();
    const size_t sizeOffset = zvtp::BeginMessage(writer, kConfirmByte);
    writer.PutField(m_NextRequestId, 2);
    while (!m_Unconfirmed.empty() && PayloadSize(writer, sizeOffset) + width + 1 <= kMaxPayload &&
           writer.Room() >= width + 1) {
      const uint64_t first = *m_Unconfirmed.begin();
      unsigned length = 0;
      // Consumes the run from the set. A run longer than 256 is split over several entries.
      while (!m_Unconfirmed.empty() && *m_Unconfirmed.begin() == first + length && length < 256) {
        m_Unconfirmed.erase(m_Unconfirmed.begin());
        ++length;
      }
      writer.PutField(first, width);
      writer.PutU8(static_cast<uint8_t>(length - 1));
    }
    zvtp::EndMessage(writer, sizeOffset);
    // Kept as a request, so an unacknowledged confirm is repeated like a resend.
    StoreRequest(writer, start, roundNs);
  } while (writer.Size() + 8 < kMaxControlDatagram);
  if (m_Unconfirmed.empty()) m_UnconfirmedEmptyNs = roundNs;
}

void CResendTracker::WriteRepeats(CDatagramWriter& writer, int64_t roundNs) {
  for (auto& entry : m_Outstanding) {
    Request& request = entry.second;
    if (roundNs - request.lastSentNs < int64_t(m_Intervals.repeatIntervalMs) * kNsPerMs) continue;
    // A request that does not fit keeps its old send time and is tried again in the next round.
    if (writer.Size() + request.bytes.size() > kMaxControlDatagram) continue;
    writer.PutBytes(request.bytes.data(), request.bytes.size());
    request.lastSentNs = roundNs;
  }
}

void CResendTracker::AgeOut(int64_t roundNs) {
  const int64_t latencyNs = int64_t(m_Intervals.latencyMs) * kNsPerMs;
  for (auto it = m_Outstanding.begin(); it != m_Outstanding.end();)
    it = roundNs - it->second.createdNs > latencyNs ? m_Outstanding.erase(it) : std::next(it);
  // Walks from the lowest sequence and stops at the first one not yet older than the latency, even
  // when higher sequences are older.
  while (!m_PacketTimes.empty() && roundNs - m_PacketTimes.begin()->second > latencyNs) {
    const uint64_t sequence = m_PacketTimes.begin()->first;
    m_PendingResends.erase(sequence);
    if (!m_Received.erase(sequence)) ++m_Counters[kLost];
    m_Unconfirmed.erase(sequence);
    m_PacketTimes.erase(m_PacketTimes.begin());
  }
  while (!m_SourceRequestsSeen.empty() && roundNs - m_SourceRequestsSeen.begin()->second > 4 * latencyNs)
    m_SourceRequestsSeen.erase(m_SourceRequestsSeen.begin());
}

uint64_t CResendTracker::OldestPacket() const {
  return m_PacketTimes.empty() ? std::numeric_limits<uint64_t>::max() : m_PacketTimes.begin()->first;
}
