/*
 * Dispatches each message of a source datagram to the handler for fragments, accept, stream
 * session, frame flags or control. Fragment sequences are widened to 64 bits, registered with the
 * resend tracker, and then the fragment goes to the video or audio reassembler. State shared
 * across these calls is the field widths, transport mode and statistics request set only by a
 * valid accept, plus the queued session echoes and the tracker. BuildControl reads that state to
 * choose which control messages go into the outgoing datagram, and AgeOut bounds it. The accepted
 * flag is an atomic shared with the host.
 */
#include "transport/ZvtpReceiverCore.h"

#include "transport/CoreErrorLine.h"
#include "transport/NullStream.h"

using zvtp::SMessage;

namespace {
// Clock rates used until an accept supplies the source's own.
constexpr uint32_t kDefaultVideoClockRate = 30000;
constexpr uint32_t kDefaultAudioClockRate = 48000;
}  // namespace

CZvtpReceiverCore::CZvtpReceiverCore(const char* logName, const SUDPReceiverConfig& config, IHost* host,
                                     std::atomic<bool>* accepted, int64_t nowNs)
    : m_LogName(logName),
      m_Config(config),
      m_pHost(host),
      m_pAccepted(accepted),
      m_Tracker({config.latencyMs, config.confirmIntervalMs, config.repeatIntervalMs}, nowNs),
      m_Video(logName, kDefaultVideoClockRate, {config.latencyMs, config.keyFrameLatencyMs}),
      m_Audio(logName, kDefaultAudioClockRate, {config.latencyMs, config.keyFrameLatencyMs}),
      m_LastStatisticsNs(nowNs) {}

void CZvtpReceiverCore::ParseDatagram(const uint8_t* data, size_t size, int64_t arrivalNs) {
  zvtp::CMessageReader reader(data, size);
  SMessage message;
  // Widths are re-read for each message, so messages after an accept in the same datagram are
  // already parsed with the new packet sequence width.
  while (reader.Next(m_Widths.packetSequence, &message)) {
    switch (message.type) {
      case zvtp::kVideoHead:
      case zvtp::kVideoTail:
      case zvtp::kAudioHead:
      case zvtp::kAudioTail:
      case zvtp::kVideoKeyHead:
        OnFragment(message, arrivalNs);
        break;
      case zvtp::kAccept:
        OnAccept(message);
        break;
      case zvtp::kStreamSession:
        OnStreamSession(message);
        break;
      case zvtp::kFrameFlags:
        OnFrameFlags(message, arrivalNs);
        break;
      case zvtp::kControl:
        OnControl(message, arrivalNs);
        break;
      // Unknown types are skipped, and the reader moves on to the next message by its size.
      default:
        break;
    }
  }
}

void CZvtpReceiverCore::OnFragment(const SMessage& message, int64_t arrivalNs) {
  const uint64_t sequence = m_PacketSequences.Extend(message.packetSequence, m_Widths.packetSequence);
  // The tracker sees the packet before the reassembler does. Its result marks fragments that
  // arrive as recoveries of packets it had recorded.
  const bool recovered = m_Tracker.OnPacket(sequence, arrivalNs);
  switch (message.type) {
    case zvtp::kVideoHead:
    case zvtp::kVideoKeyHead:
      m_Tracker.Counter(CResendTracker::kVideoBytes) += m_Video.CollectFrameHead(
          message, m_Widths, sequence, recovered, message.type == zvtp::kVideoKeyHead, arrivalNs);
      break;
    case zvtp::kAudioHead:
      m_Tracker.Counter(CResendTracker::kAudioBytes) +=
          m_Audio.CollectFrameHead(message, m_Widths, sequence, recovered, false, arrivalNs);
      break;
    case zvtp::kVideoTail:
      m_Tracker.Counter(CResendTracker::kVideoBytes) +=
          m_Video.CollectFrameTail(message, m_Widths.fragmentSequence, recovered);
      break;
    // Only audio tails reach this branch, since ParseDatagram routes only the five fragment types
    // here.
    default:
      m_Tracker.Counter(CResendTracker::kAudioBytes) +=
          m_Audio.CollectFrameTail(message, m_Widths.fragmentSequence, recovered);
      break;
  }
}

void CZvtpReceiverCore::OnAccept(const SMessage& message) {
  // A repeated accept after a successful one is only answered again, without re-parsing.
  if (m_pAccepted->load()) {
    m_pHost->ZvtpSendAcceptReply();
    return;
  }
  zvtp::SAccept accept;
  // On any failed check the session stays unaccepted and no reply is sent, so the source's next
  // accept is checked again.
  if (!zvtp::ParseAccept(message, &accept)) return;
  if (accept.version != zvtp::kVersionUDP1) {
    WriteCoreErrorLine("%s:: Invalid ZunoUDP version %X", m_LogName, accept.version);
    return;
  }
  zvtp::SWidths widths;
  if (!zvtp::SWidths::FromWord(accept.widths, &widths)) {
    WriteCoreErrorLine("%s:: Invalid ZunoUDP field widths %X", m_LogName, accept.widths);
    return;
  }
  // Both rates divide the streams' time stamps.
  if (accept.videoRateNumerator == 0 || accept.audioRate == 0) {
    WriteCoreErrorLine("%s:: Invalid ZunoUDP clock rate %u/%u", m_LogName, accept.videoRateNumerator,
                       accept.audioRate);
    return;
  }
  m_Widths = widths;
  m_Video.SetClockRate(accept.videoRateNumerator);
  m_Audio.SetClockRate(accept.audioRate);
  m_TransportMode = accept.transportMode;
  m_StatisticsWanted = accept.statisticsWanted != 0;
  uint32_t codec = accept.codec;
  // An unknown codec still completes the accept. The host is told first, then kCodecUnknown is
  // passed on in place of the source's value.
  if (codec != zvtp::kCodecH264 && codec != zvtp::kCodecH265) {
    m_pHost->ZvtpUnknownCodec();
    codec = zvtp::kCodecUnknown;
  }
  g_NullStream << m_LogName << ":: accepted, transport mode " << m_TransportMode << '\n';
  m_pHost->ZvtpAccepted(codec, accept);
  // The flag is set only after the host has taken the format, so anything reading it sees a
  // configured receiver.
  m_pAccepted->store(true);
  m_pHost->ZvtpSendAcceptReply();
}

void CZvtpReceiverCore::OnStreamSession(const SMessage& message) {
  zvtp::SStreamSession session;
  if (!zvtp::ParseStreamSession(message, m_Widths.packetSequence, &session)) return;
  const uint64_t start = m_PacketSequences.Extend(session.startSequence, m_Widths.packetSequence);
  // The set merges repeats of the same session id and stream into one echo.
  m_SessionEchoes.emplace(session.sessionId, message.c);
  (message.c == 0 ? m_Video : m_Audio).AddSession(start, session.sessionId);
}

void CZvtpReceiverCore::OnFrameFlags(const SMessage& message, int64_t arrivalNs) {
  // Frame flags are applied only to the video stream, c = 0.
  if (message.c != 0) return;
  uint16_t requestId = 0;
  std::vector<zvtp::SFrameFlag> entries;
  if (!zvtp::ParseFrameFlags(message, m_Widths.frameNumber, &requestId, &entries)) return;
  // Entries are applied only when the tracker accepts the request id.
  if (!m_Tracker.OnSourceRequest(requestId, arrivalNs)) return;
  for (const zvtp::SFrameFlag& entry : entries)
    m_Video.SetFrameFlags(entry.frameNumber, m_Widths.frameNumber, entry.flags, arrivalNs);
}

void CZvtpReceiverCore::OnControl(const SMessage& message, int64_t arrivalNs) {
  // Outside transport mode 1, c chooses between a release of packet values and a list of
  // acknowledged request ids.
  if (m_TransportMode != 1) {
    if (message.c == 0) {
      // Released packets come frame-number wide; widen them like packet sequences.
      for (uint64_t value : zvtp::ParseValues(message, m_Widths.frameNumber))
        m_Tracker.ReleasePending(m_PacketSequences.Peek(value, m_Widths.frameNumber));
    } else {
      for (uint16_t id : zvtp::ParseRequestIds(message)) m_Tracker.Acknowledged(id);
    }
    return;
  }
  if (message.c == 1) {
    for (uint16_t id : zvtp::ParseRequestIds(message)) m_Tracker.Acknowledged(id);
    return;
  }
  // In transport mode 1, any c other than 1 is a resend confirmation.
  uint16_t requestId = 0;
  std::vector<zvtp::SRun> runs;
  if (!zvtp::ParseRuns(message, m_Widths.packetSequence, &requestId, &runs)) return;
  if (!m_Tracker.OnSourceRequest(requestId, arrivalNs)) return;
  for (const zvtp::SRun& run : runs) {
    const uint64_t first = m_PacketSequences.Peek(run.first, m_Widths.packetSequence);
    // A run covers consecutive widened sequences: first 100 with length 3 checks 100, 101 and 102.
    for (unsigned i = 0; i < run.length; ++i) m_Tracker.ReopenIfMissing(first + i);
  }
}

void CZvtpReceiverCore::OutputFrames(int64_t roundNs) {
  m_Video.OutputFrames(roundNs);
  m_Audio.OutputFrames(roundNs);
}

void CZvtpReceiverCore::BuildControl(zvtp::CDatagramWriter& writer, int64_t roundNs) {
  writer.Clear();
  // Echoes leave in set order, lowest session id first. Each is 6 bytes, so writes at offsets 0,
  // 6, … 1440 stop after 241 echoes ending at byte 1446, within kMaxControlDatagram. Any echoes
  // left go in a later round.
  while (!m_SessionEchoes.empty()) {
    const size_t offset = writer.Size();
    const auto echo = *m_SessionEchoes.begin();
    zvtp::WriteSessionEcho(writer, echo.first, echo.second);
    m_SessionEchoes.erase(m_SessionEchoes.begin());
    if (offset >= 1440) break;
  }
  const unsigned width = m_Widths.packetSequence;
  if (m_TransportMode == 1) {
    m_Tracker.WriteResendRuns(writer, width, roundNs);
    m_Tracker.WriteAcknowledgements(writer);
    m_Tracker.WriteConfirm(writer, width, roundNs);
    m_Tracker.WriteRepeats(writer, roundNs);
    // Statistics need 58 bytes, so they are written only while the size is at most 1452 − 58 =
    // 1394.
    const bool nearlyFull = writer.Size() >= zvtp::kMaxControlDatagram - zvtp::kStatisticsSize + 1;
    if (m_StatisticsWanted && !nearlyFull &&
        roundNs - m_LastStatisticsNs >= int64_t(m_Config.statisticsIntervalMs) * CResendTracker::kNsPerMs) {
      zvtp::WriteStatistics(writer, m_Tracker.Counters());
      m_LastStatisticsNs = roundNs;
    }
  } else if (m_TransportMode == 0) {
    m_Tracker.WriteResend(writer, width, roundNs);
    m_Tracker.WriteRepeats(writer, roundNs);
  }
}

void CZvtpReceiverCore::AgeOut(int64_t roundNs) {
  m_Video.AgeStream();
  m_Audio.AgeStream();
  m_Tracker.AgeOut(roundNs);
  while (m_SessionEchoes.size() > kMaxSessionEchoes) m_SessionEchoes.erase(m_SessionEchoes.begin());
  // Session starts are trimmed against the oldest packet the tracker still holds, after the
  // tracker itself has aged.
  const uint64_t oldest = m_Tracker.OldestPacket();
  m_Video.TrimSessions(oldest);
  m_Audio.TrimSessions(oldest);
}

void CZvtpReceiverCore::TakeReady(std::vector<CFrameReassembler::Handover>* audio,
                                  std::vector<CFrameReassembler::Handover>* video) {
  // Audio is taken before video, each stream into its own vector.
  m_Audio.TakeReady(audio);
  m_Video.TakeReady(video);
}
