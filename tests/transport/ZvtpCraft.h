#pragma once
// Hand-made ZVTP datagrams of the source's side, for tests and fuzz seeds.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "transport/UDPReceiverConfig.h"
#include "transport/ZvtpMessages.h"

namespace zvtp_craft {

using Bytes = std::vector<uint8_t>;

// One millisecond on the host clock, in nanoseconds.
constexpr int64_t kMs = 1000000;

inline void PutLE(Bytes& out, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(i < 8 ? value >> (8 * i) : 0));
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// One message: byte 0, the packet sequence for fragments, the size, the payload.
inline Bytes Message(uint8_t byte0, const Bytes& payload, bool withSequence = false, uint64_t sequence = 0,
                     unsigned sequenceWidth = 4) {
  Bytes out{byte0};
  if (withSequence) PutLE(out, sequence, sequenceWidth);
  PutLE(out, payload.size(), (byte0 & 0x80) ? 2 : 1);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

struct AcceptFields {
  uint32_t flags = 0;
  uint32_t version = 0x31504455;
  uint32_t widths = 0x3337;
  uint32_t codec = 0x34363248;
  uint32_t videoRate = 30000;
  uint32_t videoDenominator = 1001;
  uint32_t unused = 0;
  uint32_t audioRate = 48000;
  uint32_t audioDenominator = 1;
  uint32_t channels = 2;
  uint32_t transportMode = 0;
  uint32_t statistics = 0;
};

inline Bytes Accept(const AcceptFields& a) {
  Bytes p;
  PutLE(p, a.flags, 4);
  PutLE(p, a.version, 4);
  const uint32_t fields[] = {a.widths,     a.codec,           a.videoRate, a.videoDenominator,
                             a.unused,     a.audioRate,       a.audioDenominator, a.channels,
                             a.transportMode, a.statistics};
  for (int bit = 1; bit <= 10; ++bit)
    if (a.flags & (1u << bit)) PutLE(p, fields[bit - 1], 4);
  return Message(0x01, p);
}

// Video when c is 0, audio otherwise.
inline Bytes StreamSession(uint8_t c, uint64_t start, int32_t id, unsigned w1 = 4) {
  Bytes p;
  PutLE(p, start, w1);
  PutLE(p, static_cast<uint32_t>(id), 4);
  PutLE(p, 0, 8);
  return Message(static_cast<uint8_t>(c * 32 + 4), p);
}

struct Widths {
  unsigned timestamp = 8, packet = 4, fragment = 4, frame = 4;
};

// Head of type 9 (video), 11 (audio) or 13 (video key frame); sizeWidth 1 to 4.
inline Bytes Head(uint8_t type, uint64_t packet, uint64_t frameNumber, uint64_t timestamp, uint64_t frameSize,
                  uint64_t fragment, const Bytes& data, unsigned sizeWidth = 4, Widths w = {}) {
  Bytes p;
  PutLE(p, frameNumber, w.frame);
  PutLE(p, timestamp, w.timestamp);
  PutLE(p, frameSize, sizeWidth);
  PutLE(p, fragment, w.fragment);
  p.insert(p.end(), data.begin(), data.end());
  return Message(static_cast<uint8_t>((sizeWidth - 1) * 32 + type), p, true, packet, w.packet);
}

// Tail of type 10 (video) or 12 (audio).
inline Bytes Tail(uint8_t type, uint64_t packet, uint64_t fragment, const Bytes& data, Widths w = {}) {
  Bytes p;
  PutLE(p, fragment, w.fragment);
  p.insert(p.end(), data.begin(), data.end());
  return Message(type, p, true, packet, w.packet);
}

inline Bytes FrameFlags(uint16_t requestId, std::initializer_list<std::pair<uint64_t, uint16_t>> entries,
                        unsigned w3 = 4) {
  Bytes p;
  PutLE(p, requestId, 2);
  for (const auto& e : entries) {
    PutLE(p, e.first, w3);
    PutLE(p, e.second, 2);
  }
  return Message(0x05, p);
}

// Type 8 with `c`: a list of W-byte values (release) or of request ids (width 2).
inline Bytes Control(uint8_t c, std::initializer_list<uint64_t> values, unsigned width) {
  Bytes p;
  for (uint64_t v : values) PutLE(p, v, width);
  return Message(static_cast<uint8_t>(c * 32 + 8), p);
}

// Resend confirmation: request id and runs (first, length).
inline Bytes ResendConfirmation(uint16_t requestId, std::initializer_list<std::pair<uint64_t, unsigned>> runs,
                                unsigned w1 = 4) {
  Bytes p;
  PutLE(p, requestId, 2);
  for (const auto& r : runs) {
    PutLE(p, r.first, w1);
    p.push_back(static_cast<uint8_t>(r.second - 1));
  }
  return Message(0x08, p);
}

inline Bytes Pattern(size_t size, uint8_t seed) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 7);
  return out;
}

// The receiver's configuration as the stream session builds it from its latency.
inline SUDPReceiverConfig ConfigForLatency(int32_t latencyMs) {
  SUDPReceiverConfig config;
  config.latencyMs = latencyMs;
  config.keyFrameLatencyMs = 2 * latencyMs;
  config.halfLatency1Ms = latencyMs / 2;
  config.halfLatency2Ms = latencyMs / 2;
  config.confirmIntervalMs = 50;
  config.repeatIntervalMs = 50;
  config.thirdLatencyMs = latencyMs / 3;
  config.statisticsIntervalMs = 250;
  return config;
}

// The messages of a datagram; their payloads point into `bytes`.
inline std::vector<zvtp::SMessage> ReadMessages(const uint8_t* bytes, size_t size, unsigned w1 = 4) {
  zvtp::CMessageReader reader(bytes, size);
  std::vector<zvtp::SMessage> out;
  zvtp::SMessage m;
  while (reader.Next(w1, &m)) out.push_back(m);
  return out;
}

}  // namespace zvtp_craft
