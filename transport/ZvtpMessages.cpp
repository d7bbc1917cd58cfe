/*
 * Splits a source datagram into messages, decodes their payloads into plain structs, and encodes
 * the application's outgoing messages into a fixed-size buffer. CMessageReader yields one
 * header-plus-payload at a time. The Parse functions then read that payload using the field widths
 * the caller got from the accepted session, which SWidths::FromWord derives from one word. Each
 * writer opens a message with BeginMessage, appends its fields and closes it with EndMessage,
 * which fills in the size byte left as a placeholder.
 */
#include "transport/ZvtpMessages.h"

#include <cassert>
#include <cstring>

namespace zvtp {

bool SWidths::FromWord(uint32_t word, SWidths* widths) {
  SWidths w;
  // Each nibble holds a width minus one, so widths run from 1 to 16. For example, 0x3337 gives a
  // time stamp of 7+1=8 and 3+1=4 for the other three fields, which are the struct's defaults.
  w.timestamp = (word & 0xF) + 1;
  w.packetSequence = ((word >> 4) & 0xF) + 1;
  w.fragmentSequence = ((word >> 8) & 0xF) + 1;
  w.frameNumber = ((word >> 12) & 0xF) + 1;
  w.word = word;
  // On rejection `*widths` is left untouched.
  if (w.timestamp > 8 || w.packetSequence > 8 || w.fragmentSequence > 8 || w.frameNumber > 8) return false;
  *widths = w;
  return true;
}

uint64_t ReadField(base::CByteReader& reader, unsigned width) {
  const uint8_t* p = reader.Take(width);
  if (!p || width > 8) return 0;
  uint64_t value = 0;
  // The highest-addressed byte is shifted in first, so the first byte ends up lowest. For example,
  // width 2 with bytes 34 12 gives 0x1234.
  for (unsigned i = width; i-- > 0;) value = (value << 8) | p[i];
  return value;
}

bool CMessageReader::Next(unsigned packetSequenceWidth, SMessage* message) {
  // Two bytes is the smallest message: the type byte plus a one-byte size.
  if (m_Reader.left() < 2) return false;
  const uint8_t byte0 = m_Reader.U8();
  message->type = byte0 & 0x1F;
  message->c = (byte0 >> 5) & 0x3;
  // Only fragments (type 9 and above) carry a packet sequence, and it sits between the type byte
  // and the size. For example, byte0 0xA9 gives type 9, c 1 and, because bit 7 is set, a two-byte
  // size.
  message->packetSequence = message->type >= kVideoHead ? ReadField(m_Reader, packetSequenceWidth) : 0;
  message->size = (byte0 & 0x80) ? m_Reader.U16LE() : m_Reader.U8();
  message->payload = m_Reader.Take(message->size);
  // A message cut off by the datagram's end ends the datagram.
  return m_Reader.ok();
}

bool ParseAccept(const SMessage& message, SAccept* accept) {
  base::CByteReader r(message.payload, message.size);
  SAccept a;
  a.flags = r.U32LE();
  a.version = r.U32LE();
  // Fields follow in the order of their flag bits. An absent field keeps the SAccept default, such
  // as a video rate of 30000/1001.
  const auto field = [&](uint32_t bit, uint32_t* value) {
    if (a.flags & bit) *value = r.U32LE();
  };
  uint32_t unused = 0;
  if (a.flags & kAcceptWidths) {
    a.hasWidths = true;
    a.widths = r.U32LE();
  }
  field(kAcceptCodec, &a.codec);
  field(kAcceptVideoRate, &a.videoRateNumerator);
  field(kAcceptVideoRateDenominator, &a.videoRateDenominator);
  field(kAcceptUnused, &unused);
  field(kAcceptAudioRate, &a.audioRate);
  field(kAcceptAudioRateDenominator, &a.audioRateDenominator);
  field(kAcceptChannels, &a.channels);
  field(kAcceptTransportMode, &a.transportMode);
  field(kAcceptStatisticsWanted, &a.statisticsWanted);
  // Any field cut short rejects the whole accept, and `*accept` is only written when all fields
  // were read.
  if (!r.ok()) return false;
  *accept = a;
  return true;
}

bool ParseStreamSession(const SMessage& message, unsigned packetSequenceWidth, SStreamSession* session) {
  // The size check comes first, so no field is read from a payload of the wrong length.
  if (message.size != packetSequenceWidth + 12) return false;
  base::CByteReader r(message.payload, message.size);
  session->startSequence = ReadField(r, packetSequenceWidth);
  session->sessionId = static_cast<int32_t>(r.U32LE());
  return r.ok();
}

bool ParseFrameFlags(const SMessage& message, unsigned frameNumberWidth, uint16_t* requestId,
                     std::vector<SFrameFlag>* entries) {
  base::CByteReader r(message.payload, message.size);
  *requestId = r.U16LE();
  if (!r.ok()) return false;
  entries->clear();
  // Each entry is W3 + 2 bytes, and leftover bytes too few for an entry are ignored. `entries` is
  // cleared only once the request id has been read.
  while (r.left() >= frameNumberWidth + 2) {
    SFrameFlag entry;
    entry.frameNumber = ReadField(r, frameNumberWidth);
    entry.flags = r.U16LE();
    entries->push_back(entry);
  }
  return true;
}

bool ParseRuns(const SMessage& message, unsigned packetSequenceWidth, uint16_t* requestId,
               std::vector<SRun>* runs) {
  base::CByteReader r(message.payload, message.size);
  *requestId = r.U16LE();
  if (!r.ok()) return false;
  runs->clear();
  while (r.left() >= packetSequenceWidth + 1) {
    SRun run;
    run.first = ReadField(r, packetSequenceWidth);
    // The length byte counts from zero: 0 means one packet and 255 means 256.
    run.length = r.U8() + 1u;
    runs->push_back(run);
  }
  return true;
}

std::vector<uint16_t> ParseRequestIds(const SMessage& message) {
  base::CByteReader r(message.payload, message.size);
  std::vector<uint16_t> ids;
  while (r.left() >= 2) ids.push_back(r.U16LE());
  return ids;
}

std::vector<uint64_t> ParseValues(const SMessage& message, unsigned width) {
  base::CByteReader r(message.payload, message.size);
  std::vector<uint64_t> values;
  while (r.left() >= width) values.push_back(ReadField(r, width));
  return values;
}

bool ParseHead(const SMessage& message, const SWidths& widths, SHead* head) {
  base::CByteReader r(message.payload, message.size);
  head->frameNumber = ReadField(r, widths.frameNumber);
  head->timestamp = ReadField(r, widths.timestamp);
  // The frame size width comes from the header's c bits, 1 to 4 bytes. For example, c = 2 reads a
  // 3-byte frame size.
  head->frameSize = ReadField(r, message.c + 1u);
  head->fragmentSequence = ReadField(r, widths.fragmentSequence);
  // Whatever follows the fixed fields is frame data, and it may be empty.
  head->dataSize = r.left();
  head->data = r.Take(head->dataSize);
  return r.ok();
}

bool ParseTail(const SMessage& message, unsigned fragmentSequenceWidth, STail* tail) {
  base::CByteReader r(message.payload, message.size);
  tail->fragmentSequence = ReadField(r, fragmentSequenceWidth);
  tail->dataSize = r.left();
  tail->data = r.Take(tail->dataSize);
  return r.ok();
}

bool CDatagramWriter::Fits(size_t size) const {
  // Debug builds stop on an overflow, while release builds just report it so the caller can drop
  // the write.
  assert(Room() >= size);
  return Room() >= size;
}

void CDatagramWriter::PutU8(uint8_t value) {
  if (Fits(1)) m_Bytes[m_Size++] = value;
}

void CDatagramWriter::PutField(uint64_t value, unsigned width) {
  if (!Fits(width)) return;
  // Bytes are written little-endian. Widths beyond 8 are padded with zeros, so 0x1234 at width 4
  // becomes 34 12 00 00.
  for (unsigned i = 0; i < width; ++i) m_Bytes[m_Size++] = static_cast<uint8_t>(i < 8 ? value >> (8 * i) : 0);
}

void CDatagramWriter::PutBytes(const uint8_t* data, size_t size) {
  if (!Fits(size)) return;
  std::memcpy(&m_Bytes[m_Size], data, size);
  m_Size += size;
}

size_t BeginMessage(CDatagramWriter& writer, uint8_t byte0) {
  writer.PutU8(byte0);
  const size_t sizeOffset = writer.Size();
  // A zero placeholder for the size. EndMessage overwrites it, so byte0 must leave bit 7 clear to
  // keep the one-byte size form.
  writer.PutU8(0);
  return sizeOffset;
}

void EndMessage(CDatagramWriter& writer, size_t sizeOffset) {
  // The payload is everything after the size byte.
  const size_t payload = writer.Size() - sizeOffset - 1;
  assert(payload <= kMaxPayload);
  *writer.At(sizeOffset) = static_cast<uint8_t>(payload);
}

void WriteHello(CDatagramWriter& writer, const SUDPReceiverConfig& config, uint32_t helloCounter) {
  const size_t sizeOffset = BeginMessage(writer, kHello);
  const SUDPHelloParams& hello = config.hello;
  const uint32_t words[] = {
      0x0001FFF7,
      kVersionUDP1,
      helloCounter,
      static_cast<uint32_t>(config.latencyMs),
      1,
      static_cast<uint32_t>(config.thirdLatencyMs),
      static_cast<uint32_t>(config.halfLatency1Ms),
      static_cast<uint32_t>(config.halfLatency2Ms),
      static_cast<uint32_t>(config.repeatIntervalMs),
      static_cast<uint32_t>(config.keyFrameLatencyMs),
      static_cast<uint32_t>(hello.param1),
      static_cast<uint32_t>(hello.param2),
      static_cast<uint32_t>(hello.param3),
      static_cast<uint32_t>(hello.param4),
      static_cast<uint32_t>(hello.param5),
      static_cast<uint32_t>(hello.param6),
      1,
  };
  // 17 words of 4 bytes give a 68-byte payload. With the 2-byte header that is 70 bytes, which is
  // kHelloSize.
  for (uint32_t word : words) writer.PutField(word, 4);
  EndMessage(writer, sizeOffset);
}

void WriteAcceptReply(CDatagramWriter& writer) {
  // An accept header with an empty payload, 2 bytes in all.
  EndMessage(writer, BeginMessage(writer, kAccept));
}

void WriteSessionEcho(CDatagramWriter& writer, int32_t sessionId, uint8_t c) {
  // The stream goes into bits 5–6 of byte0, where CMessageReader::Next reads c back.
  const size_t sizeOffset = BeginMessage(writer, static_cast<uint8_t>(c * 32 + kStreamSession));
  writer.PutField(static_cast<uint32_t>(sessionId), 4);
  EndMessage(writer, sizeOffset);
}

void WriteStatistics(CDatagramWriter& writer, const uint64_t (&counters)[6]) {
  // The statistics are sent with the frame-flags type. The payload is 4 + 4 + 6·8 = 56 bytes, or
  // 58 with the header, which is kStatisticsSize.
  const size_t sizeOffset = BeginMessage(writer, kFrameFlags);
  writer.PutField(0x3F, 4);
  writer.PutField(0, 4);
  for (uint64_t counter : counters) writer.PutField(counter, 8);
  EndMessage(writer, sizeOffset);
}

}  // namespace zvtp
