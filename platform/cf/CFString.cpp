// Strings: UTF-8 text, created from UTF-8 or UTF-32LE.
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/cf/CFInternal.h"

namespace {

// Encodes one code point as one to four bytes by range; nothing here limits cp, so callers check
// ValidCodePoint first. For example, U+00E9 gives 0xC3 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Rejects values past U+10FFFF and the UTF-16 surrogate range, which cannot stand alone as
// characters.
bool ValidCodePoint(uint32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

// Walks UTF-8; counts UTF-16 units. False on malformed or overlong sequences.
bool ScanUtf8(const std::string& s, CFIndex* utf16Units) {
  CFIndex units = 0;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte promises more bytes than remain in the string.
    if (len > s.size() - i) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Indexed by sequence length, this is the smallest code point each length may carry; anything
    // lower is an overlong form, so C0 80 decodes to 0 with len 2 and is rejected.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || !ValidCodePoint(cp)) return false;
    // Code points from U+10000 up need a surrogate pair in UTF-16: U+20AC (three bytes) counts 1
    // and U+1F600 (four bytes) counts 2.
    units += cp >= 0x10000 ? 2 : 1;
    i += len;
  }
  if (utf16Units) *utf16Units = units;
  return true;
}

const __CFString* AsString(CFStringRef s) { return CFCast<__CFString>(s, cf::kTypeString); }

}  // namespace

CFTypeID CFStringGetTypeID() { return cf::kTypeString; }

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
  // Only UTF-8 is accepted here, and the text ends at the first NUL.
  if (!cStr || encoding != kCFStringEncodingUTF8) return nullptr;
  std::string text(cStr);
  if (!ScanUtf8(text, nullptr)) return nullptr;
  return new __CFString(std::move(text));
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean) {
  // A null byte pointer is allowed only with zero length, which yields an empty string.
  if (numBytes < 0 || (!bytes && numBytes > 0)) return nullptr;
  const auto n = static_cast<size_t>(numBytes);
  std::string text;
  if (encoding == kCFStringEncodingUTF8) {
    text.assign(reinterpret_cast<const char*>(bytes), n);
    if (!ScanUtf8(text, nullptr)) return nullptr;
  } else if (encoding == kCFStringEncodingUTF32LE) {
    // Each code point takes exactly four little-endian bytes; the top byte is widened to uint32_t
    // before its 24-bit shift so the shift stays within an unsigned value.
    if (n % 4 != 0) return nullptr;
    for (size_t i = 0; i < n; i += 4) {
      const uint32_t cp = bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (uint32_t(bytes[i + 3]) << 24);
      if (!ValidCodePoint(cp)) return nullptr;
      AppendUtf8(text, cp);
    }
  } else {
    return nullptr;
  }
  return new __CFString(std::move(text));
}

CFIndex CFStringGetLength(CFStringRef str) {
  const __CFString* s = AsString(str);
  CFIndex units = 0;
  // Rescans the whole text on every call; null or a non-string gives 0.
  if (s) ScanUtf8(s->text, &units);
  return units;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  // Three UTF-8 bytes cover any UTF-16 unit (a surrogate pair is two units, four bytes).
  if (encoding == kCFStringEncodingUTF8) return length * 3;
  if (encoding == kCFStringEncodingUTF32LE) return length * 4;
  // Any other encoding gives -1.
  return -1;
}

const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding) {
  const __CFString* s = AsString(str);
  // The pointer stays valid only while the string object lives.
  return (s && encoding == kCFStringEncodingUTF8) ? s->text.c_str() : nullptr;
}

Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
  const __CFString* s = AsString(str);
  // There must be room for the text plus its NUL: a 5-byte text needs bufferSize of at least 6,
  // and nothing is written on failure.
  if (!s || !buffer || encoding != kCFStringEncodingUTF8 || bufferSize <= 0 ||
      s->text.size() >= static_cast<size_t>(bufferSize))
    return false;
  std::memcpy(buffer, s->text.c_str(), s->text.size() + 1);
  return true;
}

CFStringRef __CFStringMakeConstantString(const char* cStr) {
  // Never destroyed: constants live as long as the process.
  static std::mutex* mutex = new std::mutex;
  static auto* constants = new std::unordered_map<std::string, __CFString*>;
  // The lock keeps two threads asking for the same new text from making two objects.
  std::lock_guard<std::mutex> lock(*mutex);
  // operator[] inserts a null slot for new text, and the reference lets the new object go straight
  // into it, so each distinct text maps to one object.
  __CFString*& s = (*constants)[cStr];
  if (!s) {
    s = new __CFString(cStr);
    s->MakeImmortal();
  }
  return s;
}
