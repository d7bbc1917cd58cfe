// UUIDs: random ones from the kernel, constants interned by their bytes.
#include <sys/random.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/cf/CFInternal.h"

// Compares all 16 bytes, so UUIDs from separate calls can be equal while being distinct objects.
bool __CFUUID::Equal(const CRefObject& o) const {
  return std::memcmp(&bytes, &static_cast<const __CFUUID&>(o).bytes, sizeof bytes) == 0;
}

// Uses the first sizeof(CFHashCode) bytes, which equal UUIDs share, so Hash agrees with Equal.
CFHashCode __CFUUID::Hash() const {
  CFHashCode h;
  std::memcpy(&h, &bytes, sizeof h);
  return h;
}

std::string __CFUUID::Describe() const {
  const UInt8* b = &bytes.byte0;
  char text[40];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  // Uppercase hex in 8-4-4-4-12 groups, 36 characters plus NUL, fits the 40-byte buffer; the
  // leading space follows the description head.
  return std::string(" ") + text;
}

CFTypeID CFUUIDGetTypeID() { return cf::kTypeUUID; }

CFUUIDRef CFUUIDCreate(CFAllocatorRef) {
  CFUUIDBytes b;
  auto* p = reinterpret_cast<unsigned char*>(&b);
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, so this loops until all 16 are filled; an
  // interrupted call retries, and any other error gives null.
  while (got < sizeof b) {
    const ssize_t n = ::getrandom(p + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return nullptr;
    }
    got += static_cast<size_t>(n);
  }
  b.byte6 = static_cast<UInt8>((b.byte6 & 0x0F) | 0x40);  // version 4
  b.byte8 = static_cast<UInt8>((b.byte8 & 0x3F) | 0x80);  // RFC 4122 variant
  return new __CFUUID(b);
}

// No interning: each call makes a new object that the caller owns.
CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes) { return new __CFUUID(bytes); }

CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 byte0, UInt8 byte1, UInt8 byte2, UInt8 byte3,
                                         UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7, UInt8 byte8,
                                         UInt8 byte9, UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13,
                                         UInt8 byte14, UInt8 byte15) {
  const CFUUIDBytes b = {byte0, byte1, byte2,  byte3,  byte4,  byte5,  byte6,  byte7,
                         byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15};
  // Never destroyed: constants live as long as the process.
  static std::mutex* mutex = new std::mutex;
  static auto* constants = new std::map<std::string, __CFUUID*>;
  std::lock_guard<std::mutex> lock(*mutex);
  // The 16 raw bytes key the map as a length-given std::string, so zero bytes are kept; each byte
  // pattern gets one immortal object.
  __CFUUID*& u = (*constants)[std::string(reinterpret_cast<const char*>(&b), sizeof b)];
  if (!u) {
    u = new __CFUUID(b);
    u->MakeImmortal();
  }
  return u;
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) {
  const __CFUUID* u = CFCast<__CFUUID>(uuid, cf::kTypeUUID);
  // Null or a non-UUID yields value-initialized bytes.
  return u ? u->bytes : CFUUIDBytes{};
}
