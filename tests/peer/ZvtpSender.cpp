/*
 * Plays the camera's side of ZVTP over UDP. A background thread, Run, receives the application's
 * datagrams and answers them under m_Mutex, and callers push frames from their own thread under
 * the same mutex. A valid hello records the peer and is answered with an accept, and an empty
 * accept coming back marks the sender connected. Each frame is split into one head fragment and
 * tail fragments; each fragment is kept in m_Sent for resends and carries the stream's session
 * announcement until the application echoes it. Every outgoing datagram passes through Transmit,
 * which applies seeded loss, duplication and reordering, while Housekeeping releases held
 * datagrams and repeats or forgets requests.
 */
#include "tests/peer/ZvtpSender.h"

#include <algorithm>
#include <stdexcept>

#include "tests/peer/WireWriter.h"
#include "transport/ZvtpMessages.h"

namespace peer {

namespace {

constexpr uint64_t kMs = 1000000;
// Once more fragments than this are kept, the lowest sequence is dropped, so a resend request for
// it finds nothing.
constexpr size_t kSentCapacity = 16384;        // fragments kept for resends
constexpr uint64_t kRequestMemoryNs = 2000 * kMs;  // how long an application request id counts as seen
constexpr uint64_t kRepeatNs = 50 * kMs;       // spacing of our unacknowledged requests
// Copies of an unacknowledged request before it is given up: a second of them,
// counted rather than timed so that a program standing still loses none.
constexpr unsigned kCopies = 20;

// Little-endian read: bytes 34 12 with width 2 give 0x1234. Only the low 8 bytes count for wider
// fields, and 0 is returned when Take yields no bytes.
uint64_t ReadLE(base::CByteReader& r, size_t width) {
  const uint8_t* p = r.Take(width);
  uint64_t v = 0;
  if (p) {
    for (size_t i = std::min<size_t>(width, 8); i-- > 0;) v = (v << 8) | p[i];
  }
  return v;
}

// Smallest byte count that holds the value, at least 1: 0 and 255 give 1, and 256 gives 2.
size_t WidthOf(uint64_t value) {
  size_t w = 1;
  while (w < 8 && (value >> (8 * w)) != 0) ++w;
  return w;
}

// Mode-1 runs of consecutive sequences: first sequence, count byte = length - 1.
void WriteRuns(CWireWriter& w, const std::vector<uint64_t>& ascending, size_t seqWidth) {
  size_t i = 0;
  while (i < ascending.size()) {
    size_t n = 1;
    while (i + n < ascending.size() && n < 256 && ascending[i + n] == ascending[i] + n) ++n;
    w.LE(ascending[i], seqWidth).U8(static_cast<uint8_t>(n - 1));
    i += n;
  }
}

}  // namespace

// The first byte packs the type in bits 0-4, c in bits 5-6 and the two-byte-size flag in bit 7.
// Only types from kVideoHead up carry a packet sequence, and payloads over 255 bytes force the
// two-byte size.
std::vector<uint8_t> zvtp::Message(uint8_t type, uint8_t c, const std::vector<uint8_t>& payload,
                                   uint64_t packetSequence, size_t seqWidth, bool forceTwoByteSize) {
  if (payload.size() > 0xFFFF) throw std::invalid_argument("ZVTP message payload over 65535 bytes");
  bool twoBytes = forceTwoByteSize || payload.size() > 0xFF;
  CWireWriter w;
  w.U8(static_cast<uint8_t>((type & 0x1F) | ((c & 3) << 5) | (twoBytes ? 0x80 : 0)));
  if (type >= kVideoHead) w.LE(packetSequence, seqWidth);
  w.LE(payload.size(), twoBytes ? 2 : 1);
  w.Bytes(payload);
  return w.Take();
}

CZvtpSender::CZvtpSender(const SZvtpConfig& config, uint16_t port, const std::string& address)
    : m_Config(config), m_Socket(address, port) {
  // Every width must be 1..8, because LE writes zeros past the eighth byte and ReadLE keeps only
  // eight.
  for (uint8_t width : {config.timeStampWidth, config.packetSequenceWidth, config.fragmentSequenceWidth,
                        config.frameNumberWidth}) {
    if (width < 1 || width > 8) throw std::invalid_argument("ZVTP field widths are 1 to 8 bytes");
  }
  // The lower bound keeps the subtractions in BuildFrameLocked from wrapping. At most the header
  // takes 1+8+2 = 11 bytes and the head fields 8+8+4+8 = 28, a total of 39, which is under 64.
  if (config.maxDatagram < 64 || config.maxDatagram > 16384) {
    throw std::invalid_argument("ZVTP datagram limit must lie in 64..16384");
  }
  {
    base::CLockGuard lock(m_Mutex);
    m_Video.sessionId = config.videoSessionId;
    m_Audio.sessionId = config.audioSessionId;
  }
  // The thread starts last, after every member it reads has been set.
  m_Thread = std::thread([this] { Run(); });
}

CZvtpSender::~CZvtpSender() {
  // The thread checks m_Stop once per loop pass, so join returns after its current wait and
  // handling end.
  m_Stop = true;
  m_Thread.join();
}

void CZvtpSender::SetImpairment(const SImpairment& impairment) {
  base::CLockGuard lock(m_Mutex);
  m_Impairment = impairment;
  // Reseeding here makes the same seed replay the same impairment pattern from this point on.
  m_Random.Seed(impairment.seed);
}

bool CZvtpSender::WaitConnected(std::chrono::milliseconds timeout) const {
  base::CUniqueLock lock(m_Mutex);
  // Woken by m_Changed, which HandleDatagram notifies when an empty accept arrives.
  return lock.WaitFor(m_Changed, timeout, [this] { return m_Connected.load(); });
}

bool CZvtpSender::SessionEchoed(EMediaKind kind) const {
  base::CLockGuard lock(m_Mutex);
  return Stream(kind).echoed;
}

bool CZvtpSender::WaitSessionEchoed(EMediaKind kind, std::chrono::milliseconds timeout) const {
  base::CUniqueLock lock(m_Mutex);
  return lock.WaitFor(m_Changed, timeout, [&]() REQUIRES(m_Mutex) { return Stream(kind).echoed; });
}

// With the session marked not started, the next fragment of this stream fixes a new sessionStart
// and carries the announcement again until it is echoed.
void CZvtpSender::StartSession(EMediaKind kind, int32_t sessionId) {
  base::CLockGuard lock(m_Mutex);
  SStream& s = Stream(kind);
  s.sessionId = sessionId;
  s.sessionStarted = false;
  s.echoed = false;
}

SZvtpCounters CZvtpSender::Counters() const {
  base::CLockGuard lock(m_Mutex);
  return m_Counters;
}

std::optional<SZvtpHello> CZvtpSender::LastHello() const {
  base::CLockGuard lock(m_Mutex);
  return m_Hello;
}

std::optional<SZvtpReceiverStatistics> CZvtpSender::LastStatistics() const {
  base::CLockGuard lock(m_Mutex);
  return m_Statistics;
}

bool CZvtpSender::PushFrame(EMediaKind kind, uint64_t timeStamp, bool key, const std::vector<uint8_t>& payload) {
  base::CLockGuard lock(m_Mutex);
  // Before any hello has named a peer, nothing is built, and the frame and sequence counters do
  // not advance.
  if (!m_Peer.IsSet()) return false;
  for (const auto& d : BuildFrameLocked(kind, timeStamp, key, payload)) Transmit(d);
  return true;
}

// Builds the datagrams without sending them. It still uses up packet sequences and stores the
// fragments in m_Sent, so they can be resent or injected later with InjectRaw.
std::vector<std::vector<uint8_t>> CZvtpSender::BuildFrame(EMediaKind kind, uint64_t timeStamp, bool key,
                                                          const std::vector<uint8_t>& payload) {
  base::CLockGuard lock(m_Mutex);
  return BuildFrameLocked(kind, timeStamp, key, payload);
}

bool CZvtpSender::InjectRaw(const std::vector<uint8_t>& datagram) {
  base::CLockGuard lock(m_Mutex);
  if (!m_Peer.IsSet()) return false;
  // Sent directly, skipping the loss, duplication and reorder draws of Transmit.
  SendNow(datagram);
  return true;
}

std::vector<uint8_t> CZvtpSender::SessionMessage(EMediaKind kind) const {
  const SStream& s = Stream(kind);
  CWireWriter w;
  // Payload: the session's first packet sequence, the session id in 4 bytes and 8 zero bytes.
  // Message type c is 0 for video and 1 for audio.
  w.LE(s.sessionStart, m_Config.packetSequenceWidth).LE(static_cast<uint32_t>(s.sessionId), 4).LE(0, 8);
  return zvtp::Message(zvtp::kStreamSession, kind == EMediaKind::Video ? 0 : 1, w.Take());
}

std::vector<std::vector<uint8_t>> CZvtpSender::BuildFrameLocked(EMediaKind kind, uint64_t timeStamp, bool key,
                                                                const std::vector<uint8_t>& payload) {
  const SZvtpConfig& c = m_Config;
  const size_t sizeWidth = WidthOf(payload.size());
  if (sizeWidth > 4) throw std::invalid_argument("ZVTP frame over 4 GiB");
  // Room for data after the header (two-byte size form) and the fixed fields.
  const size_t header = 1 + c.packetSequenceWidth + 2;
  const size_t headFixed = c.frameNumberWidth + c.timeStampWidth + sizeWidth + c.fragmentSequenceWidth;
  // Example: with maxDatagram 1400, all widths 4 and sizeWidth 2, header is 7 and headFixed 14.
  // That gives a headRoom of 1379 and a tailRoom of 1400-7-4 = 1389.
  const size_t headRoom = std::min<size_t>(c.maxDatagram - header - headFixed, 0xFFFF - headFixed);
  const size_t tailRoom = std::min<size_t>(c.maxDatagram - header - c.fragmentSequenceWidth,
                                           0xFFFF - c.fragmentSequenceWidth);
  const bool video = kind == EMediaKind::Video;
  SStream& s = Stream(kind);

  std::vector<std::vector<uint8_t>> datagrams;
  size_t offset = 0;
  bool head = true;
  // A do-while loop, so an empty payload still yields one head fragment, announcing size 0.
  do {
    size_t n = std::min(payload.size() - offset, head ? headRoom : tailRoom);
    CWireWriter body;
    uint8_t type;
    if (head) {
      type = video ? (key ? zvtp::kVideoKeyHead : zvtp::kVideoHead) : zvtp::kAudioHead;
      // The head carries the frame number, the time stamp and the whole frame size. The size's
      // width minus one goes in the message's c field.
      body.LE(s.frameNumber, c.frameNumberWidth).LE(timeStamp, c.timeStampWidth).LE(payload.size(), sizeWidth);
    } else {
      type = video ? zvtp::kVideoTail : zvtp::kAudioTail;
    }
    // Fragment sequences count within each stream, while m_NextPacketSequence is shared by both
    // streams.
    body.LE(s.fragmentSequence++, c.fragmentSequenceWidth).Bytes(payload.data() + offset, n);
    const uint64_t sequence = m_NextPacketSequence++;
    std::vector<uint8_t> message = zvtp::Message(type, head ? static_cast<uint8_t>(sizeWidth - 1) : 0, body.Take(),
                                                 sequence, c.packetSequenceWidth);
    // The first fragment after a start or restart fixes the sequence the session announcement
    // names.
    if (!s.sessionStarted) {
      s.sessionStarted = true;
      s.sessionStart = sequence;
    }
    // Until the application echoes the session, every datagram of the stream
    // carries its announcement, so a lost one cannot strand the fragments.
    std::vector<uint8_t> datagram = s.echoed ? std::vector<uint8_t>() : SessionMessage(kind);
    datagram.insert(datagram.end(), message.begin(), message.end());
    datagrams.push_back(std::move(datagram));
    // Only the bare message is stored, so resent fragments carry no session announcement.
    m_Sent[sequence] = std::move(message);
    // The map is ordered by sequence, so begin() is the oldest fragment.
    if (m_Sent.size() > kSentCapacity) m_Sent.erase(m_Sent.begin());
    ++m_Counters.fragmentsSent;
    offset += n;
    head = false;
  } while (offset < payload.size());
  ++s.frameNumber;
  ++m_Counters.framesSent;
  return datagrams;
}

std::vector<uint8_t> CZvtpSender::AcceptMessage() const {
  const SZvtpConfig& c = m_Config;
  // Every field present but the one the application skips.
  constexpr uint32_t kFlags = ::zvtp::kAcceptWidths | ::zvtp::kAcceptCodec | ::zvtp::kAcceptVideoRate |
                              ::zvtp::kAcceptVideoRateDenominator | ::zvtp::kAcceptAudioRate |
                              ::zvtp::kAcceptAudioRateDenominator | ::zvtp::kAcceptChannels |
                              ::zvtp::kAcceptTransportMode | ::zvtp::kAcceptStatisticsWanted;
  // Each width minus one takes a nibble: widths 4, 2, 2, 4 give 3 | 1<<4 | 1<<8 | 3<<12 = 0x3113.
  uint32_t widths = static_cast<uint32_t>((c.timeStampWidth - 1) | (c.packetSequenceWidth - 1) << 4 |
                                          (c.fragmentSequenceWidth - 1) << 8 | (c.frameNumberWidth - 1) << 12);
  CWireWriter w;
  // Every field is written as 4 bytes, in the same order as the flags that announce them.
  w.LE(kFlags, 4).LE(c.version, 4).LE(widths, 4).LE(c.codec, 4).LE(c.videoRateNumerator, 4);
  w.LE(c.videoRateDenominator, 4).LE(c.audioSampleRate, 4).LE(c.audioRateDenominator, 4).LE(c.audioChannels, 4);
  w.LE(c.transportMode, 4).LE(c.statisticsWanted ? 1 : 0, 4);
  return zvtp::Message(zvtp::kAccept, 0, w.Take());
}

void CZvtpSender::Run() {
  // 65536 bytes hold any UDP payload, so no datagram is cut short.
  std::vector<uint8_t> buffer(65536);
  while (!m_Stop) {
    m_Socket.WaitReadable(5);
    SPeerAddress from;
    long n;
    // The lock is taken only after WaitReadable returns, so PushFrame can run while this thread
    // waits.
    base::CLockGuard lock(m_Mutex);
    // Drains every waiting datagram; Receive returns a negative value once none is left.
    while ((n = m_Socket.Receive(buffer.data(), buffer.size(), from)) >= 0) {
      HandleDatagram(buffer.data(), std::min<size_t>(static_cast<size_t>(n), buffer.size()), from, HostNowNs());
    }
    // Runs on every pass, even when nothing arrived, so held datagrams and repeats keep moving.
    Housekeeping(HostNowNs());
  }
}

void CZvtpSender::HandleDatagram(const uint8_t* data, size_t size, const SPeerAddress& from, uint64_t nowNs) {
  base::CByteReader r(data, size);
  // One datagram may hold several messages, and fewer than 2 bytes cannot hold a type byte and a
  // size.
  while (r.left() >= 2) {
    const uint8_t b0 = r.U8();
    const uint8_t type = b0 & 0x1F;
    const uint8_t c = (b0 >> 5) & 3;
    // The application sends no packet sequences; its messages use the one-byte size.
    const size_t length = static_cast<size_t>(ReadLE(r, (b0 & 0x80) ? 2 : 1));
    base::CByteReader payload = r.Sub(length);
    // A size running past the end of the datagram counts as malformed and drops the rest of the
    // datagram.
    if (!r.ok()) {
      ++m_Counters.malformed;
      return;
    }
    switch (type) {
      case zvtp::kHello:
        HandleHello(payload, from);
        break;
      case zvtp::kAccept:
        // Only an empty accept counts as the application's answer; a non-empty one is ignored.
        if (length == 0) {
          ++m_Counters.acceptReplies;
          m_Connected = true;
          m_Changed.notify_all();
        }
        break;
      case zvtp::kStreamSession: {
        int32_t id = static_cast<int32_t>(payload.U32LE());
        if (!payload.ok()) break;
        SStream& s = Stream(c == 0 ? EMediaKind::Video : EMediaKind::Audio);
        // Counts only for the current session id of a started stream, and only the first echo
        // notifies waiters.
        if (s.sessionStarted && id == s.sessionId && !s.echoed) {
          s.echoed = true;
          m_Changed.notify_all();
        }
        break;
      }
      case zvtp::kStatistics: {
        payload.U32LE();  // field mask
        payload.U32LE();  // padding
        SZvtpReceiverStatistics st;
        st.packetsReceived = payload.U64LE();
        st.packetsLost = payload.U64LE();
        st.packetsRecovered = payload.U64LE();
        st.packetsRequested = payload.U64LE();
        st.audioBytes = payload.U64LE();
        st.videoBytes = payload.U64LE();
        // Partly read statistics are discarded, keeping the last complete set.
        if (!payload.ok()) break;
        m_Statistics = st;
        ++m_Counters.statistics;
        break;
      }
      case zvtp::kResend:
        HandleResend(payload, nowNs);
        break;
      case zvtp::kConfirm:
        // With c 1, the application is acknowledging request ids of ours, 2 bytes each. Any other
        // c is its confirmation of received sequences.
        if (c == 1) {
          while (payload.left() >= 2) {
            if (m_OwnRequests.erase(payload.U16LE())) ++m_Counters.acknowledgements;
          }
        } else {
          HandleConfirm(payload, nowNs);
        }
        break;
      default:
        break;
    }
    // A short read inside a payload counts as malformed, but parsing continues with the next
    // message.
    if (!payload.ok()) ++m_Counters.malformed;
  }
}

// A hello must be exactly 68 bytes. Too few leaves the reader failed, and the caller counts that.
// Extra bytes, a wrong magic or a wrong version are counted here.
void CZvtpSender::HandleHello(base::CByteReader& p, const SPeerAddress& from) {
  SZvtpHello hello;
  uint32_t magic = p.U32LE();
  uint32_t version = p.U32LE();
  hello.counter = p.U32LE();
  hello.latencyMs = static_cast<int32_t>(p.U32LE());
  p.U32LE();  // 1
  p.Skip(12);  // latency thirds and halves
  hello.repeatIntervalMs = static_cast<int32_t>(p.U32LE());
  hello.keyFrameLatencyMs = static_cast<int32_t>(p.U32LE());
  p.Skip(28);  // hello parameters and the closing 1
  if (!p.ok()) return;  // counted by the caller
  if (p.left() != 0 || magic != zvtp::kHelloMagic || version != zvtp::kVersionUdp1) {
    ++m_Counters.malformed;
    return;
  }
  ++m_Counters.hellos;
  // Another application, or the same one greeting from a new receive thread,
  // gets a media session of its own: nothing it could know of came before.
  if (m_Peer.IsSet() && (!(m_Peer == from) || m_Hello->counter != hello.counter)) Restart();
  m_Hello = hello;
  m_Peer = from;
  // Every valid hello gets an accept, even a repeat, so a lost accept is replaced.
  SendNow(AcceptMessage());
}

// Clears sequences, stored fragments and request memory, but keeps each stream's session id and
// the counters. m_Connected goes false, so WaitConnected needs a new accept reply.
void CZvtpSender::Restart() {
  m_Connected = false;
  m_Held.reset();
  m_NextPacketSequence = 0;
  for (SStream* s : {&m_Video, &m_Audio}) {
    const int32_t id = s->sessionId;
    *s = SStream();
    s->sessionId = id;
  }
  m_Sent.clear();
  m_SeenRequests.clear();
  m_OwnRequests.clear();
  ++m_Counters.restarts;
}

// Widens a w-byte sequence using the high bits of the highest one sent, stepping back one span if
// that lands above it. Example with w = 1 and highest 0x1F0: raw 0x10 gives 0x110, raw 0xF5 gives
// 0x1F5 and then 0xF5.
uint64_t CZvtpSender::ExtendSequence(uint64_t raw) const {
  const size_t w = m_Config.packetSequenceWidth;
  if (w >= 8) return raw;
  const uint64_t span = uint64_t{1} << (8 * w);
  const uint64_t highest = m_NextPacketSequence ? m_NextPacketSequence - 1 : 0;
  uint64_t v = (highest & ~(span - 1)) | (raw & (span - 1));
  if (v > highest && v >= span) v -= span;
  return v;
}

// Reads pairs of a first sequence and count-1 until too few bytes remain; trailing bytes are
// ignored.
std::vector<uint64_t> CZvtpSender::ReadRuns(base::CByteReader& p) const {
  std::vector<uint64_t> sequences;
  const size_t w = m_Config.packetSequenceWidth;
  while (p.left() >= w + 1) {
    uint64_t first = ExtendSequence(ReadLE(p, w));
    unsigned count = p.U8() + 1u;
    for (unsigned i = 0; i < count; ++i) sequences.push_back(first + i);
  }
  return sequences;
}

// True when the id is already remembered. The first sighting stores its time, and repeats do not
// refresh it.
bool CZvtpSender::SeenBefore(uint16_t requestId, uint64_t nowNs) {
  return !m_SeenRequests.emplace(requestId, nowNs).second;
}

void CZvtpSender::HandleResend(base::CByteReader& p, uint64_t nowNs) {
  const uint16_t id = p.U16LE();
  if (!p.ok()) return;
  const size_t w = m_Config.packetSequenceWidth;
  std::vector<uint64_t> requested;
  // Mode 0 sends a first sequence followed by one-byte offsets from it. Other modes use runs.
  if (m_Config.transportMode == 0) {
    if (p.left() >= w) {
      uint64_t first = ExtendSequence(ReadLE(p, w));
      requested.push_back(first);
      while (p.left() > 0) requested.push_back(first + p.U8());
    }
  } else {
    requested = ReadRuns(p);
  }
  CWireWriter ack;
  ack.LE(id, 2);
  // The acknowledgement echoes the request id with c 1 and is sent for every request, repeated or
  // not.
  std::vector<uint8_t> answer = zvtp::Message(zvtp::kConfirm, 1, ack.Take());
  if (SeenBefore(id, nowNs)) {  // our answer went astray: acknowledge again, resend nothing twice
    Transmit(answer);
    return;
  }
  ++m_Counters.resendRequests;
  // Sorted and without duplicates, so each fragment is resent once and WriteRuns gets an ascending
  // list.
  std::sort(requested.begin(), requested.end());
  requested.erase(std::unique(requested.begin(), requested.end()), requested.end());
  std::vector<uint64_t> resent;
  for (uint64_t seq : requested) {
    auto it = m_Sent.find(seq);
    // Sequences no longer stored, whether confirmed, evicted or never sent, are skipped silently.
    if (it == m_Sent.end()) continue;
    Transmit(it->second);
    resent.push_back(seq);
    ++m_Counters.packetsResent;
  }
  if (!resent.empty()) {
    CWireWriter body;
    if (m_Config.transportMode == 0) {
      // Resend release: the sequences, each as wide as a frame number.
      for (uint64_t seq : resent) body.LE(seq, m_Config.frameNumberWidth);
      auto release = zvtp::Message(zvtp::kConfirm, 0, body.Take());
      answer.insert(answer.end(), release.begin(), release.end());
    } else {
      // Resend confirmation, a request of ours the application acknowledges.
      const uint16_t own = m_NextRequestId++;
      body.LE(own, 2);
      WriteRuns(body, resent, w);
      auto confirmation = zvtp::Message(zvtp::kConfirm, 0, body.Take());
      // Kept so Housekeeping can repeat it every kRepeatNs until it is acknowledged, at most
      // kCopies more times.
      m_OwnRequests[own] = {confirmation, nowNs, kCopies};
      answer.insert(answer.end(), confirmation.begin(), confirmation.end());
    }
  }
  // The acknowledgement and any release or confirmation go together in one datagram, after the
  // resent fragments.
  Transmit(answer);
}

void CZvtpSender::HandleConfirm(base::CByteReader& p, uint64_t nowNs) {
  const uint16_t id = p.U16LE();
  if (!p.ok()) return;
  std::vector<uint64_t> confirmed = ReadRuns(p);
  CWireWriter ack;
  ack.LE(id, 2);
  // Acknowledged even when repeated, so a lost acknowledgement is replaced. m_Sent changes only on
  // the first sighting.
  Transmit(zvtp::Message(zvtp::kConfirm, 1, ack.Take()));
  if (SeenBefore(id, nowNs)) return;
  ++m_Counters.confirms;
  // Confirmed fragments are dropped, so later resend requests for them find nothing. erase adds 0
  // for ones already gone.
  for (uint64_t seq : confirmed) m_Counters.packetsConfirmed += m_Sent.erase(seq);
}

void CZvtpSender::Housekeeping(uint64_t nowNs) {
  // A held datagram is released once the hold time passes, even if nothing else is transmitted.
  if (m_Held && nowNs - m_HeldSinceNs >= static_cast<uint64_t>(m_Impairment.hold.count())) {
    SendNow(*m_Held);
    m_Held.reset();
  }
  for (auto it = m_OwnRequests.begin(); it != m_OwnRequests.end();) {
    // A request starts with kCopies left and is repeated once per kRepeatNs. After the 20th
    // repeat, it is erased at the next due time.
    if (nowNs - it->second.lastSentNs < kRepeatNs) {
      ++it;
    } else if (it->second.copiesLeft == 0) {
      it = m_OwnRequests.erase(it);
    } else {
      --it->second.copiesLeft;
      it->second.lastSentNs = nowNs;
      Transmit(it->second.message);
      ++it;
    }
  }
  for (auto it = m_SeenRequests.begin(); it != m_SeenRequests.end();) {
    // Ids older than kRequestMemoryNs are forgotten, so an id reused after that counts as new.
    it = nowNs - it->second > kRequestMemoryNs ? m_SeenRequests.erase(it) : std::next(it);
  }
}

void CZvtpSender::Transmit(const std::vector<uint8_t>& datagram) {
  // Three draws per datagram whatever the settings, so one seed gives one pattern.
  const bool lose = m_Random.Chance(m_Impairment.loss);
  const bool duplicate = m_Random.Chance(m_Impairment.duplicate);
  const bool reorder = m_Random.Chance(m_Impairment.reorder);
  // A lost datagram is neither duplicated nor held, although all three draws were still taken.
  if (lose) {
    ++m_Counters.datagramsLost;
    return;
  }
  // The duplicate goes out at once, and the original then follows or is held.
  if (duplicate) {
    ++m_Counters.datagramsDuplicated;
    SendNow(datagram);
  }
  // Only one datagram is held at a time. The next one transmitted goes out ahead of it, swapping
  // their order.
  if (reorder && !m_Held) {
    ++m_Counters.datagramsReordered;
    m_Held = datagram;
    m_HeldSinceNs = HostNowNs();
    return;
  }
  SendNow(datagram);
  if (m_Held) {
    SendNow(*m_Held);
    m_Held.reset();
  }
}

void CZvtpSender::SendNow(const std::vector<uint8_t>& datagram) {
  // Nothing is sent before a hello has named a peer.
  if (m_Peer.IsSet()) m_Socket.SendTo(datagram.data(), datagram.size(), m_Peer);
}

}  // namespace peer
