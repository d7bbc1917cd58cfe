#pragma once
// One encoded access unit on its way from the receiver to a decoder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class IData {
 public:
  virtual ~IData() = default;
  virtual const void* GetData() const = 0;
  virtual size_t GetSize() const = 0;
};

class IEncodedFrame : public IData {
 public:
  explicit IEncodedFrame(uint64_t timestamp) : m_Timestamp(timestamp) {}
  virtual bool IsKeyFrame() const = 0;
  uint64_t GetTimestamp() const { return m_Timestamp; }

 private:
  uint64_t m_Timestamp;

 public:
  // Host nanoseconds at which the frame reached the session; the session sets it.
  uint64_t m_RecvHostTime = 0;
};

class CEncodedFrame : public IEncodedFrame {
 public:
  CEncodedFrame(uint64_t timestamp, std::shared_ptr<std::vector<uint8_t>> payload, bool keyFrame)
      : IEncodedFrame(timestamp), m_Payload(std::move(payload)), m_KeyFrame(keyFrame) {}

  const void* GetData() const override { return m_Payload->data(); }
  size_t GetSize() const override { return m_Payload->size(); }
  bool IsKeyFrame() const override { return m_KeyFrame; }

 private:
  std::shared_ptr<std::vector<uint8_t>> m_Payload;
  bool m_KeyFrame;
};
