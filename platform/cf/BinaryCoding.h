#pragma once
// The layer's one binary encoding of property-list values, used wherever CF
// values cross a process boundary (keyed archives, XPC messages, the audio host).
//
// value   := tag:u8 length:u32be payload[length]
//   's' string      UTF-8 bytes
//   'n' number      CFNumberType:u8, then 8 bytes: int64be (integer types) or the
//                   IEEE-754 bits of a double, big-endian (float types)
//   'b' boolean     one byte, 0 or 1
//   'd' data        the bytes
//   'a' array       the element values, one after another
//   'm' dictionary  key value key value ...
//   'u' URL         the file path, UTF-8
// Containers nest at most kMaxDepth deep. Anything else is not a value.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/cf/CoreFoundation.h"

namespace cf {

constexpr int kMaxDepth = 32;

// Appends one value; false (and `out` unchanged) for objects of other types or
// containers nested deeper than kMaxDepth.
bool Encode(CFTypeRef value, std::vector<uint8_t>& out);

// The object of exactly one encoded value, with one reference for the caller;
// null for bytes that are not exactly one well-formed value.
CFTypeRef Decode(const void* bytes, size_t length);

}  // namespace cf

// Keyed-archive stand-ins: an archive is the encoding of its root object.
// Null when the root cannot be encoded.
CFDataRef NSKeyedArchiverArchivedDataWithRootObject(CFTypeRef root);
// The root object (+1), or null for bytes that are not an archive.
CFTypeRef NSKeyedUnarchiverUnarchiveObjectWithData(CFDataRef data);
