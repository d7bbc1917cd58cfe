#pragma once
// Little-endian byte writer for the camera's datagrams.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace peer {

class CWireWriter {
 public:
  // Low `width` bytes of `value`, least significant first.
  CWireWriter& LE(uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) m_Bytes.push_back(static_cast<uint8_t>(i < 8 ? value >> (8 * i) : 0));
    return *this;
  }
  CWireWriter& U8(uint8_t v) {
    m_Bytes.push_back(v);
    return *this;
  }
  CWireWriter& Bytes(const uint8_t* p, size_t n) {
    m_Bytes.insert(m_Bytes.end(), p, p + n);
    return *this;
  }
  CWireWriter& Bytes(const std::vector<uint8_t>& v) { return Bytes(v.data(), v.size()); }
  size_t Size() const { return m_Bytes.size(); }
  std::vector<uint8_t> Take() { return std::move(m_Bytes); }

 private:
  std::vector<uint8_t> m_Bytes;
};

}  // namespace peer
