#pragma once
// Packet-level bookkeeping of a ZVTP receiver: which packet sequences arrived,
// which to ask again, which to confirm, the requests the source still has to
// acknowledge and the source's requests to acknowledge. Writes the resend,
// confirm, acknowledgement and repeat messages of a control datagram.
// Receive thread only.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "transport/ZvtpMessages.h"

class CResendTracker {
 public:
  struct Intervals {
    int32_t latencyMs;
    int32_t confirmIntervalMs;
    int32_t repeatIntervalMs;
  };
  // Statistics sent to the source, in wire order.
  enum ECounter { kReceived, kLost, kRecovered, kRequested, kAudioBytes, kVideoBytes, kCounterCount };

  // A gap wider than this between two received packets is a jump of the counter,
  // not a loss; it is not requested.
  static constexpr uint64_t kMaxResendGap = 4096;
  static constexpr size_t kMaxCandidatesPerMessage = 1024;
  static constexpr size_t kMaxAcknowledgementsDue = 256;
  // Intervals come in milliseconds, times in nanoseconds.
  static constexpr int64_t kNsPerMs = 1000000;

  CResendTracker(Intervals intervals, int64_t nowNs)
      : m_Intervals(intervals), m_UnconfirmedEmptyNs(nowNs) {}

  // Notes a fragment's packet; true when it answers one of our resend requests.
  bool OnPacket(uint64_t sequence, int64_t arrivalNs);
  // The source will not resend this packet (transport mode 0).
  void ReleasePending(uint64_t sequence) { m_PendingResends.erase(sequence); }
  // The source confirmed a resend; one still missing may be asked again.
  void ReopenIfMissing(uint64_t sequence);
  void Acknowledged(uint16_t requestId) { m_Outstanding.erase(requestId); }
  // A request of the source; false when it was seen before and must not be acted on again.
  bool OnSourceRequest(uint16_t requestId, int64_t nowNs);

  void WriteResend(zvtp::CDatagramWriter& writer, unsigned packetSequenceWidth, int64_t roundNs);
  void WriteResendRuns(zvtp::CDatagramWriter& writer, unsigned packetSequenceWidth, int64_t roundNs);
  void WriteAcknowledgements(zvtp::CDatagramWriter& writer);
  void WriteConfirm(zvtp::CDatagramWriter& writer, unsigned packetSequenceWidth, int64_t roundNs);
  void WriteRepeats(zvtp::CDatagramWriter& writer, int64_t roundNs);

  void AgeOut(int64_t roundNs);

  // Oldest packet sequence still tracked; the maximum when none is.
  uint64_t OldestPacket() const;
  uint64_t& Counter(ECounter counter) { return m_Counters[counter]; }
  const uint64_t (&Counters() const)[kCounterCount] { return m_Counters; }
  bool IsPendingResend(uint64_t sequence) const { return m_PendingResends.count(sequence) != 0; }
  size_t OutstandingRequests() const { return m_Outstanding.size(); }
  size_t AcknowledgementsDue() const { return m_AcknowledgementsDue.size(); }

 private:
  struct Request {
    std::vector<uint8_t> bytes;
    int64_t createdNs;
    int64_t lastSentNs;
  };

  std::vector<uint64_t> ResendCandidates(size_t limit) const;
  void MarkRequested(uint64_t sequence, int64_t roundNs);
  void StoreRequest(const zvtp::CDatagramWriter& writer, size_t start, int64_t roundNs);
  static size_t PayloadSize(const zvtp::CDatagramWriter& writer, size_t sizeOffset) {
    return writer.Size() - sizeOffset - 1;
  }

  Intervals m_Intervals;
  std::set<uint64_t> m_Received;
  std::set<uint64_t> m_Unconfirmed;
  std::set<uint64_t> m_PendingResends;
  std::map<uint64_t, int64_t> m_PacketTimes;
  std::map<uint16_t, Request> m_Outstanding;
  uint16_t m_NextRequestId = 0;
  std::set<uint16_t> m_AcknowledgementsDue;
  std::map<uint16_t, int64_t> m_SourceRequestsSeen;
  uint64_t m_Counters[kCounterCount] = {};
  int64_t m_UnconfirmedEmptyNs;
};
