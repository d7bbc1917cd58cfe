#pragma once
// ZVTP messages: reading the source's messages out of a datagram and writing the
// application's. Every read goes through base::CByteReader; integers are
// little-endian, a W-byte field fills the low end of a 64-bit value.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/ByteReader.h"
#include "transport/UDPReceiverConfig.h"

namespace zvtp {

enum EMessageType : uint8_t {
  kHello = 0,
  kAccept = 1,
  kStreamSession = 4,
  kFrameFlags = 5,  // from the source; statistics from the application
  kResendRequest = 7,
  kControl = 8,  // confirm, acknowledgement, resend confirmation or release
  kVideoHead = 9,
  kVideoTail = 10,
  kAudioHead = 11,
  kAudioTail = 12,
  kVideoKeyHead = 13,
};

constexpr uint32_t kVersionUDP1 = 0x31504455;
constexpr uint32_t kCodecH264 = 0x34363248;
constexpr uint32_t kCodecH265 = 0x35363248;
// Codec the receiver goes on with after an unknown one.
constexpr uint32_t kCodecUnknown = 0x35363249;
constexpr size_t kMaxDatagram = 2048;
constexpr size_t kMaxControlDatagram = 1452;
constexpr size_t kHelloSize = 70;
constexpr size_t kStatisticsSize = 58;
// The one-byte size form limits every message the application writes.
constexpr size_t kMaxPayload = 255;

// Field widths in bytes: W0 time stamp, W1 packet sequence, W2 fragment sequence,
// W3 frame number.
struct SWidths {
  unsigned timestamp = 8;
  unsigned packetSequence = 4;
  unsigned fragmentSequence = 4;
  unsigned frameNumber = 4;
  uint32_t word = 0x3337;

  // False when a width is wider than the 64-bit fields it fills.
  static bool FromWord(uint32_t word, SWidths* widths);
};

// Reads a W-byte little-endian field.
uint64_t ReadField(base::CByteReader& reader, unsigned width);

struct SMessage {
  uint8_t type = 0;
  uint8_t c = 0;
  uint64_t packetSequence = 0;  // raw; only for fragments (types 9 and above)
  const uint8_t* payload = nullptr;
  size_t size = 0;
};

// Walks the messages of one datagram. A message that runs past the datagram ends it.
class CMessageReader {
 public:
  CMessageReader(const uint8_t* data, size_t size) : m_Reader(data, size) {}
  // `packetSequenceWidth` is W1 at the time the message is read.
  bool Next(unsigned packetSequenceWidth, SMessage* message);

 private:
  base::CByteReader m_Reader;
};

// Bits of an accept's flags word: each announces one field; the fields present
// follow the version in the order of these bits.
constexpr uint32_t kAcceptWidths = 0x2;
constexpr uint32_t kAcceptCodec = 0x4;
constexpr uint32_t kAcceptVideoRate = 0x8;
constexpr uint32_t kAcceptVideoRateDenominator = 0x10;
constexpr uint32_t kAcceptUnused = 0x20;  // a field the application skips
constexpr uint32_t kAcceptAudioRate = 0x40;
constexpr uint32_t kAcceptAudioRateDenominator = 0x80;
constexpr uint32_t kAcceptChannels = 0x100;
constexpr uint32_t kAcceptTransportMode = 0x200;
constexpr uint32_t kAcceptStatisticsWanted = 0x400;

struct SAccept {
  uint32_t flags = 0;
  uint32_t version = 0;
  bool hasWidths = false;
  uint32_t widths = 0x3337;
  uint32_t codec = kCodecH264;
  uint32_t videoRateNumerator = 30000;
  uint32_t videoRateDenominator = 1001;
  uint32_t audioRate = 48000;
  uint32_t audioRateDenominator = 1;
  uint32_t channels = 2;
  uint32_t transportMode = 0;
  uint32_t statisticsWanted = 0;
};
// False when the payload is shorter than the fields its flags announce.
bool ParseAccept(const SMessage& message, SAccept* accept);

struct SStreamSession {
  uint64_t startSequence = 0;  // raw, W1 bytes
  int32_t sessionId = 0;
};
// False unless the payload is exactly W1 + 12 bytes.
bool ParseStreamSession(const SMessage& message, unsigned packetSequenceWidth, SStreamSession* session);

// Bit of a frame-flags entry: the frame is a key frame, whatever its head said.
constexpr uint16_t kFrameFlagKeyFrame = 0x1;

struct SFrameFlag {
  uint64_t frameNumber = 0;  // raw, W3 bytes
  uint16_t flags = 0;
};
// Request id and entries; false when the request id is missing.
bool ParseFrameFlags(const SMessage& message, unsigned frameNumberWidth, uint16_t* requestId,
                     std::vector<SFrameFlag>* entries);

struct SRun {
  uint64_t first = 0;  // raw, W1 bytes
  unsigned length = 0;  // 1 to 256
};
// Resend confirmation: request id, then runs; false when the request id is missing.
bool ParseRuns(const SMessage& message, unsigned packetSequenceWidth, uint16_t* requestId,
               std::vector<SRun>* runs);

// Request ids of an acknowledgement (2 bytes each).
std::vector<uint16_t> ParseRequestIds(const SMessage& message);
// Values of a resend release, `width` bytes each.
std::vector<uint64_t> ParseValues(const SMessage& message, unsigned width);

struct SHead {
  uint64_t frameNumber = 0;  // raw
  uint64_t timestamp = 0;  // raw
  uint64_t frameSize = 0;
  uint64_t fragmentSequence = 0;  // raw
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
};
// False when the payload is shorter than the head's fixed fields.
bool ParseHead(const SMessage& message, const SWidths& widths, SHead* head);

struct STail {
  uint64_t fragmentSequence = 0;  // raw
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
};
bool ParseTail(const SMessage& message, unsigned fragmentSequenceWidth, STail* tail);

// Fixed-size output buffer for the application's datagrams.
class CDatagramWriter {
 public:
  explicit CDatagramWriter(size_t capacity = kMaxControlDatagram) : m_Bytes(capacity) {}
  size_t Size() const { return m_Size; }
  size_t Room() const { return m_Bytes.size() - m_Size; }
  const uint8_t* Data() const { return m_Bytes.data(); }
  uint8_t* At(size_t offset) { return &m_Bytes[offset]; }
  void Clear() { m_Size = 0; }
  // Callers check Room() first; a write that does not fit is a programming error
  // and is dropped rather than written past the buffer.
  void PutU8(uint8_t value);
  void PutField(uint64_t value, unsigned width);
  void PutBytes(const uint8_t* data, size_t size);

 private:
  bool Fits(size_t size) const;
  std::vector<uint8_t> m_Bytes;
  size_t m_Size = 0;
};

// Writes a message header (one-byte size form) and returns the offset of its size byte.
size_t BeginMessage(CDatagramWriter& writer, uint8_t byte0);
// Sets the size byte of the message begun at `sizeOffset`.
void EndMessage(CDatagramWriter& writer, size_t sizeOffset);

void WriteHello(CDatagramWriter& writer, const SUDPReceiverConfig& config, uint32_t helloCounter);
void WriteAcceptReply(CDatagramWriter& writer);
void WriteSessionEcho(CDatagramWriter& writer, int32_t sessionId, uint8_t c);
void WriteStatistics(CDatagramWriter& writer, const uint64_t (&counters)[6]);

}  // namespace zvtp
