#pragma once
// ZVTP media sender of the simulated camera (the source role). It answers the
// application's hello with an accept, announces each stream's media session,
// cuts audio and video frames into a head and tails, keeps what it sent so it can
// answer resend requests, drops what the application confirms, and acknowledges
// the application's requests. A settable, seeded impairment stage (loss,
// reordering, duplication) sits between the sender and the socket.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/ByteReader.h"
#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "tests/peer/LoopbackSocket.h"

namespace peer {

enum class EMediaKind { Video, Audio };

// Message types and constants of the wire format.
namespace zvtp {
constexpr uint8_t kHello = 0;
constexpr uint8_t kAccept = 1;
constexpr uint8_t kStreamSession = 4;
constexpr uint8_t kStatistics = 5;  // from the application; frame flags from the source
constexpr uint8_t kResend = 7;
constexpr uint8_t kConfirm = 8;  // confirm, acknowledgement, resend confirmation and release
constexpr uint8_t kVideoHead = 9;
constexpr uint8_t kVideoTail = 10;
constexpr uint8_t kAudioHead = 11;
constexpr uint8_t kAudioTail = 12;
constexpr uint8_t kVideoKeyHead = 13;
constexpr uint32_t kVersionUdp1 = 0x31504455;  // "UDP1"
constexpr uint32_t kHelloMagic = 0x0001FFF7;
constexpr uint32_t kCodecH264 = 0x34363248;
constexpr uint32_t kCodecH265 = 0x35363248;
constexpr size_t kHelloPayload = 68;
constexpr size_t kStatisticsPayload = 56;

// One message: byte 0 (type, `c`, size form), the packet sequence for types 9 and
// above (`seqWidth` bytes), the size (one byte, or two when the payload needs it or
// `forceTwoByteSize`) and the payload.
std::vector<uint8_t> Message(uint8_t type, uint8_t c, const std::vector<uint8_t>& payload,
                             uint64_t packetSequence = 0, size_t seqWidth = 4, bool forceTwoByteSize = false);
}  // namespace zvtp

// What the camera announces in its accept; every field is sent.
struct SZvtpConfig {
  uint32_t version = zvtp::kVersionUdp1;
  // Field widths in bytes, 1 to 8: time stamp W0, packet sequence W1, fragment
  // sequence W2, frame number W3.
  uint8_t timeStampWidth = 8;
  uint8_t packetSequenceWidth = 4;
  uint8_t fragmentSequenceWidth = 4;
  uint8_t frameNumberWidth = 4;
  uint32_t codec = zvtp::kCodecH264;
  uint32_t videoRateNumerator = 30000;  // also the video time stamp clock
  uint32_t videoRateDenominator = 1001;
  uint32_t audioSampleRate = 48000;  // also the audio time stamp clock
  uint32_t audioRateDenominator = 1;
  uint32_t audioChannels = 2;
  uint32_t transportMode = 1;  // 0 or 1; anything else: the application neither resends nor confirms
  bool statisticsWanted = true;
  // Largest fragment datagram the sender makes (a session announcement may ride
  // on top of it until the application echoes it).
  size_t maxDatagram = 1400;
  int32_t videoSessionId = 1;
  int32_t audioSessionId = 2;
};

struct SImpairment {
  double loss = 0;       // probability that a datagram is not sent
  double reorder = 0;    // probability that a datagram is held back behind the next one
  double duplicate = 0;  // probability that a datagram is sent twice
  uint64_t seed = 1;
  // Longest a held datagram waits for the next one. The order sent is the seed's
  // alone while datagrams follow each other within it.
  std::chrono::nanoseconds hold = std::chrono::milliseconds(5);
};

// The application's hello as the camera read it.
struct SZvtpHello {
  uint32_t counter = 0;
  int32_t latencyMs = 0;
  int32_t keyFrameLatencyMs = 0;
  int32_t repeatIntervalMs = 0;
};

// The six counters of the application's last statistics message.
struct SZvtpReceiverStatistics {
  uint64_t packetsReceived = 0;
  uint64_t packetsLost = 0;
  uint64_t packetsRecovered = 0;
  uint64_t packetsRequested = 0;
  uint64_t audioBytes = 0;
  uint64_t videoBytes = 0;
};

struct SZvtpCounters {
  uint64_t hellos = 0;
  uint64_t acceptReplies = 0;
  uint64_t framesSent = 0;
  uint64_t fragmentsSent = 0;    // fragments first sent (each one packet sequence)
  uint64_t datagramsLost = 0;    // dropped by the impairment stage
  uint64_t datagramsDuplicated = 0;
  uint64_t datagramsReordered = 0;
  uint64_t resendRequests = 0;   // distinct requests (repeats not counted)
  uint64_t packetsResent = 0;
  uint64_t confirms = 0;         // distinct confirm messages
  uint64_t packetsConfirmed = 0;
  uint64_t acknowledgements = 0; // request ids of ours the application acknowledged
  uint64_t statistics = 0;
  uint64_t malformed = 0;        // messages from the application that could not be read
  uint64_t restarts = 0;         // streams started over for another application
};

class CZvtpSender {
 public:
  // Binds the loopback `address` and `port` (0: any free port) and starts serving.
  explicit CZvtpSender(const SZvtpConfig& config = {}, uint16_t port = 0, const std::string& address = "127.0.0.1");
  ~CZvtpSender();
  CZvtpSender(const CZvtpSender&) = delete;
  CZvtpSender& operator=(const CZvtpSender&) = delete;

  uint16_t Port() const { return m_Socket.Port(); }
  const SZvtpConfig& Config() const { return m_Config; }

  void SetImpairment(const SImpairment& impairment);

  // True once the application has answered an accept with its accept reply. A
  // hello from another application (another address, or another hello counter)
  // starts the streams over: frame numbers, sequences and sessions from zero.
  bool IsConnected() const { return m_Connected; }
  bool WaitConnected(std::chrono::milliseconds timeout) const;

  // Sends one frame through the impairment stage: a head (a key-frame head for a
  // video key frame), then tails. `timeStamp` counts ticks of the stream's clock.
  // False while no application has said hello.
  bool PushFrame(EMediaKind kind, uint64_t timeStamp, bool key, const std::vector<uint8_t>& payload);
  // Numbers, cuts and stores a frame like PushFrame but returns its datagrams
  // instead of sending them, for tests that alter or combine them before InjectRaw.
  std::vector<std::vector<uint8_t>> BuildFrame(EMediaKind kind, uint64_t timeStamp, bool key,
                                               const std::vector<uint8_t>& payload);
  // Sends bytes to the application as they are, past the impairment stage.
  bool InjectRaw(const std::vector<uint8_t>& datagram);

  // Starts a new media session of the stream at its next fragment.
  void StartSession(EMediaKind kind, int32_t sessionId);
  // True once the application has echoed the stream's current session.
  bool SessionEchoed(EMediaKind kind) const;
  bool WaitSessionEchoed(EMediaKind kind, std::chrono::milliseconds timeout) const;

  SZvtpCounters Counters() const;
  std::optional<SZvtpHello> LastHello() const;
  std::optional<SZvtpReceiverStatistics> LastStatistics() const;

 private:
  struct SStream {
    uint64_t frameNumber = 0;
    uint64_t fragmentSequence = 0;
    int32_t sessionId = 0;
    bool sessionStarted = false;  // its start sequence is fixed
    uint64_t sessionStart = 0;
    bool echoed = false;
  };
  // A request of ours (resend confirmation) waiting for the application's acknowledgement.
  struct SOwnRequest {
    std::vector<uint8_t> message;
    uint64_t lastSentNs;
    unsigned copiesLeft;
  };

  void Run();
  void HandleDatagram(const uint8_t* data, size_t size, const SPeerAddress& from, uint64_t nowNs) REQUIRES(m_Mutex);
  void HandleHello(base::CByteReader& payload, const SPeerAddress& from) REQUIRES(m_Mutex);
  // Frame numbers, sequences and sessions from the start, for a new application.
  void Restart() REQUIRES(m_Mutex);
  void HandleResend(base::CByteReader& payload, uint64_t nowNs) REQUIRES(m_Mutex);
  void HandleConfirm(base::CByteReader& payload, uint64_t nowNs) REQUIRES(m_Mutex);
  std::vector<uint64_t> ReadRuns(base::CByteReader& payload) const REQUIRES(m_Mutex);
  uint64_t ExtendSequence(uint64_t raw) const REQUIRES(m_Mutex);
  // Notes a request id of the application; true when it came before (a repeat).
  bool SeenBefore(uint16_t requestId, uint64_t nowNs) REQUIRES(m_Mutex);
  void Housekeeping(uint64_t nowNs) REQUIRES(m_Mutex);
  std::vector<std::vector<uint8_t>> BuildFrameLocked(EMediaKind kind, uint64_t timeStamp, bool key,
                                                     const std::vector<uint8_t>& payload) REQUIRES(m_Mutex);
  std::vector<uint8_t> SessionMessage(EMediaKind kind) const REQUIRES(m_Mutex);
  std::vector<uint8_t> AcceptMessage() const;
  // The impairment stage, then the socket.
  void Transmit(const std::vector<uint8_t>& datagram) REQUIRES(m_Mutex);
  void SendNow(const std::vector<uint8_t>& datagram) REQUIRES(m_Mutex);
  SStream& Stream(EMediaKind kind) REQUIRES(m_Mutex) { return kind == EMediaKind::Video ? m_Video : m_Audio; }
  const SStream& Stream(EMediaKind kind) const REQUIRES(m_Mutex) {
    return kind == EMediaKind::Video ? m_Video : m_Audio;
  }

  const SZvtpConfig m_Config;
  CLoopbackSocket m_Socket;
  mutable base::CMutex m_Mutex;
  mutable std::condition_variable m_Changed;  // connection and echoes, for the waits
  SPeerAddress m_Peer GUARDED_BY(m_Mutex);
  SImpairment m_Impairment GUARDED_BY(m_Mutex);
  CSeededRandom m_Random GUARDED_BY(m_Mutex){1};
  std::optional<std::vector<uint8_t>> m_Held GUARDED_BY(m_Mutex);  // held back by reordering
  uint64_t m_HeldSinceNs GUARDED_BY(m_Mutex) = 0;
  uint64_t m_NextPacketSequence GUARDED_BY(m_Mutex) = 0;
  SStream m_Video GUARDED_BY(m_Mutex);
  SStream m_Audio GUARDED_BY(m_Mutex);
  std::map<uint64_t, std::vector<uint8_t>> m_Sent GUARDED_BY(m_Mutex);  // packet sequence -> fragment
  std::map<uint16_t, uint64_t> m_SeenRequests GUARDED_BY(m_Mutex);     // application's id -> arrival
  std::map<uint16_t, SOwnRequest> m_OwnRequests GUARDED_BY(m_Mutex);
  uint16_t m_NextRequestId GUARDED_BY(m_Mutex) = 0;
  SZvtpCounters m_Counters GUARDED_BY(m_Mutex);
  std::optional<SZvtpHello> m_Hello GUARDED_BY(m_Mutex);
  std::optional<SZvtpReceiverStatistics> m_Statistics GUARDED_BY(m_Mutex);
  std::atomic<bool> m_Connected{false};
  std::atomic<bool> m_Stop{false};
  std::thread m_Thread;
};

}  // namespace peer
