#pragma once
// What the decoders hand back to the session.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class IDecodedFrame {
 public:
  explicit IDecodedFrame(uint64_t timestamp) : m_Timestamp(timestamp) {}
  virtual ~IDecodedFrame() = default;
  uint64_t GetTimestamp() const { return m_Timestamp; }

 private:
  uint64_t m_Timestamp;

 public:
  // Copied from the encoded frame; the session's statistics show it.
  uint64_t m_RecvHostTime = 0;
};

// Base of the platform decoder's picture record.
class IDecodedVideoFrame : public IDecodedFrame {
 public:
  using IDecodedFrame::IDecodedFrame;
  ~IDecodedVideoFrame() override = default;
};

// Interleaved 32-bit float PCM.
class CDecodedAudioFrame : public IDecodedFrame {
 public:
  CDecodedAudioFrame(uint64_t timestamp, std::shared_ptr<std::vector<uint8_t>> samples)
      : IDecodedFrame(timestamp), m_Samples(std::move(samples)) {}
  ~CDecodedAudioFrame() override = default;

  const uint8_t* GetData() const { return m_Samples->data(); }
  size_t GetSize() const { return m_Samples->size(); }

 private:
  std::shared_ptr<std::vector<uint8_t>> m_Samples;
};
