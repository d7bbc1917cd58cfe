/*
 * Encodes and decodes the tag-length-payload format over the concrete CF objects. EncodeAt
 * switches on the type id and writes each payload from the object's fields, recursing into
 * containers. DecodeAt reads a tag and a length, carves a sub-reader of that length, and parses
 * the payload from it. Lengths are patched into a four-byte placeholder after the payload is
 * written, so containers need no sizing pass first. Both directions cap nesting at kMaxDepth. The
 * public wrappers add the whole-input rules: Encode rolls back partial output, and Decode rejects
 * trailing bytes.
 */
#include "platform/cf/BinaryCoding.h"

#include <cstring>

#include "base/ByteReader.h"
#include "platform/cf/CFInternal.h"

namespace cf {
namespace {

// Most significant byte first: 0x01020304 appends 01 02 03 04.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Writes the tag and a length placeholder; returns where the payload starts.
size_t Open(std::vector<uint8_t>& out, char tag) {
  out.push_back(static_cast<uint8_t>(tag));
  PutU32(out, 0);
  return out.size();
}

// Writes the payload length big-endian into the four bytes just before start. For a three-byte
// string appended to an empty buffer, start is 5 and bytes 1 to 4 become 00 00 00 03. Fails when
// the payload does not fit 32 bits.
bool Close(std::vector<uint8_t>& out, size_t start) {
  const size_t len = out.size() - start;
  if (len > UINT32_MAX) return false;
  for (int i = 0; i < 4; ++i) out[start - 4 + i] = static_cast<uint8_t>(len >> (24 - 8 * i));
  return true;
}

bool EncodeAt(CFTypeRef value, std::vector<uint8_t>& out, int depth) {
  if (!value || depth > kMaxDepth) return false;
  switch (CFGetTypeID(value)) {
    case kTypeString: {
      const auto* s = static_cast<const __CFString*>(Obj(value));
      const size_t at = Open(out, 's');
      out.insert(out.end(), s->text.begin(), s->text.end());
      return Close(out, at);
    }
    case kTypeNumber: {
      const auto* n = static_cast<const __CFNumber*>(Obj(value));
      const size_t at = Open(out, 'n');
      out.push_back(static_cast<uint8_t>(n->type));
      // Integers are stored as their two's-complement bits and floats as the bits of the double
      // field, so a Float32 number is written from its double as well.
      uint64_t bits;
      if (n->IsFloat())
        std::memcpy(&bits, &n->real, sizeof bits);
      else
        bits = static_cast<uint64_t>(n->integer);
      PutU64(out, bits);
      return Close(out, at);
    }
    case kTypeBoolean: {
      const size_t at = Open(out, 'b');
      out.push_back(static_cast<const __CFBoolean*>(Obj(value))->value ? 1 : 0);
      return Close(out, at);
    }
    case kTypeData: {
      const auto* d = static_cast<const __CFData*>(Obj(value));
      const size_t at = Open(out, 'd');
      out.insert(out.end(), d->bytes.begin(), d->bytes.end());
      return Close(out, at);
    }
    case kTypeURL: {
      const auto* u = static_cast<const __CFURL*>(Obj(value));
      const size_t at = Open(out, 'u');
      out.insert(out.end(), u->path.begin(), u->path.end());
      return Close(out, at);
    }
    case kTypeArray: {
      const size_t at = Open(out, 'a');
      for (const auto& v : static_cast<const __CFArray*>(Obj(value))->values)
        if (!EncodeAt(v.get(), out, depth + 1)) return false;
      return Close(out, at);
    }
    case kTypeDictionary: {
      const size_t at = Open(out, 'm');
      for (const auto& e : static_cast<const __CFDictionary*>(Obj(value))->entries)
        if (!EncodeAt(e.first.ref.get(), out, depth + 1) || !EncodeAt(e.second.get(), out, depth + 1)) return false;
      return Close(out, at);
    }
    default:
      return false;
  }
}

CRef<CFTypeRef> DecodeAt(base::CByteReader& r, int depth) {
  if (depth > kMaxDepth) return {};
  const uint8_t tag = r.U8();
  const uint32_t len = r.U32();
  // Each payload is parsed from its own sub-reader p rather than from r.
  base::CByteReader p = r.Sub(len);
  if (!r.ok()) return {};
  const size_t n = p.left();
  switch (tag) {
    case 's': {
      const uint8_t* bytes = p.Take(n);
      return CRef<CFTypeRef>(
          CFStringCreateWithBytes(nullptr, bytes, static_cast<CFIndex>(n), kCFStringEncodingUTF8, false));
    }
    case 'n': {
      const auto type = static_cast<CFNumberType>(p.U8());
      const uint64_t bits = p.U64();
      // A number payload must be exactly nine bytes, a type byte and eight value bytes, with the
      // type between SInt8 and Float64.
      if (!p.ok() || p.left() != 0 || type < kCFNumberSInt8Type || type > kCFNumberFloat64Type) return {};
      if (type == kCFNumberFloat32Type || type == kCFNumberFloat64Type) {
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return CRef<CFTypeRef>(new __CFNumber(type, 0, d));
      }
      // The value must fit the type it claims.
      const auto v = static_cast<int64_t>(bits);
      // Example: SInt8 gives width 8, which accepts -128 to 127, so bits holding 200 are refused.
      // Any other integer type in the range is checked as 64 bits, which every int64 passes.
      const int width = type == kCFNumberSInt8Type ? 8 : type == kCFNumberSInt16Type ? 16 : type == kCFNumberSInt32Type ? 32 : 64;
      if (width < 64 && (v < -(int64_t(1) << (width - 1)) || v >= (int64_t(1) << (width - 1)))) return {};
      return CRef<CFTypeRef>(new __CFNumber(type, v, 0));
    }
    case 'b': {
      const uint8_t b = p.U8();
      // Exactly one byte, and it must be 0 or 1.
      if (!p.ok() || p.left() != 0 || b > 1) return {};
      return CRef<CFTypeRef>::Retained(b ? kCFBooleanTrue : kCFBooleanFalse);
    }
    case 'd': {
      const uint8_t* bytes = p.Take(n);
      return CRef<CFTypeRef>(new __CFData(std::vector<UInt8>(bytes, bytes + n)));
    }
    case 'u': {
      const uint8_t* bytes = p.Take(n);
      cf::CRef<CFStringRef> path(
          CFStringCreateWithBytes(nullptr, bytes, static_cast<CFIndex>(n), kCFStringEncodingUTF8, false));
      if (!path) return {};
      // The URL keeps a copy of the decoded text; the temporary string is released when path goes
      // out of scope.
      return CRef<CFTypeRef>(new __CFURL(path.get()->text));
    }
    case 'a': {
      CRef<CFMutableArrayRef> a(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
      // Elements are read until the payload is used up, so an empty payload gives an empty array.
      while (p.left() > 0) {
        CRef<CFTypeRef> v = DecodeAt(p, depth + 1);
        if (!v) return {};
        CFArrayAppendValue(a.get(), v.get());
      }
      return CRef<CFTypeRef>(a.release());
    }
    case 'm': {
      CRef<CFMutableDictionaryRef> d(
          CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
      // A key with no value after it fails the decode; a repeated key keeps the later value.
      while (p.left() > 0) {
        CRef<CFTypeRef> k = DecodeAt(p, depth + 1);
        if (!k) return {};
        CRef<CFTypeRef> v = DecodeAt(p, depth + 1);
        if (!v) return {};
        CFDictionarySetValue(d.get(), k.get(), v.get());
      }
      return CRef<CFTypeRef>(d.release());
    }
    default:
      return {};
  }
}

}  // namespace

// On failure, out is cut back to its size before the call, so no partial value is left.
bool Encode(CFTypeRef value, std::vector<uint8_t>& out) {
  const size_t before = out.size();
  if (EncodeAt(value, out, 0)) return true;
  out.resize(before);
  return false;
}

CFTypeRef Decode(const void* bytes, size_t length) {
  if (!bytes) return nullptr;
  base::CByteReader r(bytes, length);
  CRef<CFTypeRef> v = DecodeAt(r, 0);
  // The one value must use every byte; anything after it makes the input invalid.
  if (!r.ok() || r.left() != 0) return nullptr;
  return v.release();
}

}  // namespace cf

CFDataRef NSKeyedArchiverArchivedDataWithRootObject(CFTypeRef root) {
  std::vector<uint8_t> bytes;
  // A null root fails in EncodeAt, so it yields null here too.
  if (!cf::Encode(root, bytes)) return nullptr;
  return CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
}

CFTypeRef NSKeyedUnarchiverUnarchiveObjectWithData(CFDataRef data) {
  if (!data) return nullptr;
  return cf::Decode(CFDataGetBytePtr(data), static_cast<size_t>(CFDataGetLength(data)));
}
