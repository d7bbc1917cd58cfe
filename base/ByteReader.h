#pragma once
// Bounded cursor over untrusted bytes. Every read checks what is left; a read past
// the end returns zero, leaves the cursor at the end and marks it bad, so a parser
// reads field after field and tests ok() once. Multi-byte values are big-endian
// (network order) unless the name says otherwise.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace base {

class CByteReader {
 public:
  CByteReader(const void* data, size_t size) : m_p(static_cast<const uint8_t*>(data)), m_Left(size) {}

  size_t left() const { return m_Left; }
  bool ok() const { return !m_Bad; }
  const uint8_t* current() const { return m_p; }

  uint8_t U8() { return static_cast<uint8_t>(ReadBE(1)); }
  uint16_t U16() { return static_cast<uint16_t>(ReadBE(2)); }
  uint32_t U24() { return static_cast<uint32_t>(ReadBE(3)); }
  uint32_t U32() { return static_cast<uint32_t>(ReadBE(4)); }
  uint64_t U64() { return ReadBE(8); }
  // Unsigned big-endian value of 1 to 8 bytes.
  uint64_t UN(size_t width) {
    if (width == 0 || width > 8) {
      Fail();
      return 0;
    }
    return ReadBE(width);
  }
  uint16_t U16LE() { return static_cast<uint16_t>(ReadLE(2)); }
  uint32_t U32LE() { return static_cast<uint32_t>(ReadLE(4)); }
  uint64_t U64LE() { return ReadLE(8); }

  // Copies `size` bytes out, or fails without copying anything.
  bool Bytes(void* out, size_t size) {
    if (!Has(size)) return false;
    std::memcpy(out, m_p, size);
    Advance(size);
    return true;
  }
  // Returns a pointer to the next `size` bytes and steps over them, or null.
  const uint8_t* Take(size_t size) {
    if (!Has(size)) return nullptr;
    const uint8_t* p = m_p;
    Advance(size);
    return p;
  }
  bool Skip(size_t size) { return Take(size) != nullptr || size == 0; }
  // A sub-reader over the next `size` bytes; the parent steps over them.
  CByteReader Sub(size_t size) {
    const uint8_t* p = Take(size);
    CByteReader r(p, p ? size : 0);
    if (!p) r.Fail();
    return r;
  }

 private:
  bool Has(size_t size) {
    if (m_Bad || size > m_Left) {
      Fail();
      return false;
    }
    return true;
  }
  void Advance(size_t size) {
    m_p += size;
    m_Left -= size;
  }
  void Fail() {
    m_Bad = true;
    m_p += m_Left;
    m_Left = 0;
  }
  uint64_t ReadBE(size_t width) {
    if (!Has(width)) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | m_p[i];
    Advance(width);
    return v;
  }
  uint64_t ReadLE(size_t width) {
    if (!Has(width)) return 0;
    uint64_t v = 0;
    for (size_t i = width; i-- > 0;) v = (v << 8) | m_p[i];
    Advance(width);
    return v;
  }

  const uint8_t* m_p;
  size_t m_Left;
  bool m_Bad = false;
};

}  // namespace base
