/*
 * Defines the concrete objects behind the CF handle types, each a CRefObject subclass tagged with
 * a fixed type id in its constructor. CFEqual compares type ids before calling Equal, so each
 * Equal override may cast the other object to its own type. Hash must agree with Equal, because
 * dictionary keys are found through SKey and SKeyHash. CFCast checks the id before downcasting,
 * which is how the API functions get back from handles to these structs. Arrays and dictionaries
 * hold CRef references and keep their contents alive.
 */
#pragma once
// The concrete CF objects, shared by the files of this folder and the encoding.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/cf/CoreFoundation.h"

namespace cf {

// Built-in ids are fixed numbers below 1000, where RegisterType's ids begin, so the two sets never
// meet.
enum : CFTypeID {
  kTypeString = 7,
  kTypeNumber = 22,
  kTypeBoolean = 21,
  kTypeData = 20,
  kTypeArray = 19,
  kTypeDictionary = 18,
  kTypeURL = 29,
  kTypeBundle = 31,
  kTypeUUID = 34,
};

const char* TypeName(CFTypeID type);

// Head of every description: "<CFString 0x55d0c0a0>".
std::string DescriptionHead(const CRefObject& obj);

// Retains what it holds; compares and hashes by CFEqual/CFHash.
struct SKey {
  CRef<CFTypeRef> ref;
  // Keys that are CFEqual must also give the same CFHash, or lookups miss.
  bool operator==(const SKey& o) const { return CFEqual(ref.get(), o.ref.get()); }
};
struct SKeyHash {
  size_t operator()(const SKey& k) const { return CFHash(k.ref.get()); }
};

}  // namespace cf

struct __CFString : cf::CRefObject {
  explicit __CFString(std::string s) : CRefObject(cf::kTypeString), text(std::move(s)) {}
  bool Equal(const CRefObject& o) const override { return text == static_cast<const __CFString&>(o).text; }
  // Hashes the same text that Equal compares, so equal strings hash equal.
  CFHashCode Hash() const override { return std::hash<std::string>()(text); }
  std::string Describe() const override { return text; }
  const std::string text;  // UTF-8
};

struct __CFNumber : cf::CRefObject {
  // Only one of integer and real carries the value; IsFloat, decided by type, says which.
  __CFNumber(CFNumberType t, int64_t i, double d) : CRefObject(cf::kTypeNumber), type(t), integer(i), real(d) {}
  bool IsFloat() const { return type == kCFNumberFloat32Type || type == kCFNumberFloat64Type; }
  bool Equal(const CRefObject& o) const override;
  CFHashCode Hash() const override;
  std::string Describe() const override;
  const CFNumberType type;
  const int64_t integer;  // integer types
  const double real;      // float types
};

struct __CFBoolean : cf::CRefObject {
  explicit __CFBoolean(bool v) : CRefObject(cf::kTypeBoolean), value(v) {}
  // By value: a library with its own copy of this layer has its own constants.
  bool Equal(const CRefObject& o) const override { return value == static_cast<const __CFBoolean&>(o).value; }
  CFHashCode Hash() const override { return value; }
  std::string Describe() const override { return value ? "true" : "false"; }
  const bool value;
};

struct __CFData : cf::CRefObject {
  explicit __CFData(std::vector<UInt8> b) : CRefObject(cf::kTypeData), bytes(std::move(b)) {}
  bool Equal(const CRefObject& o) const override { return bytes == static_cast<const __CFData&>(o).bytes; }
  // Hashing by size alone agrees with Equal, since equal objects have equal sizes; all two-byte
  // data share hash 2. The array and dictionary hashes follow the same rule.
  CFHashCode Hash() const override { return bytes.size(); }
  std::string Describe() const override;
  const std::vector<UInt8> bytes;
};

struct __CFArray : cf::CRefObject {
  __CFArray() : CRefObject(cf::kTypeArray) {}
  bool Equal(const CRefObject& o) const override;
  CFHashCode Hash() const override { return values.size(); }
  std::string Describe() const override;
  std::vector<cf::CRef<CFTypeRef>> values;
};

struct __CFDictionary : cf::CRefObject {
  __CFDictionary() : CRefObject(cf::kTypeDictionary) {}
  bool Equal(const CRefObject& o) const override;
  CFHashCode Hash() const override { return entries.size(); }
  std::string Describe() const override;
  void Set(CFTypeRef key, CFTypeRef value);
  // Keys go through SKey, so the map compares them with CFEqual and hashes them with CFHash.
  std::unordered_map<cf::SKey, cf::CRef<CFTypeRef>, cf::SKeyHash> entries;
};

struct __CFURL : cf::CRefObject {
  explicit __CFURL(std::string p) : CRefObject(cf::kTypeURL), path(std::move(p)) {}
  bool Equal(const CRefObject& o) const override { return path == static_cast<const __CFURL&>(o).path; }
  CFHashCode Hash() const override { return std::hash<std::string>()(path); }
  std::string Describe() const override { return "file://" + path; }
  const std::string path;
};

struct __CFUUID : cf::CRefObject {
  explicit __CFUUID(const CFUUIDBytes& b) : CRefObject(cf::kTypeUUID), bytes(b) {}
  bool Equal(const CRefObject& o) const override;
  CFHashCode Hash() const override;
  std::string Describe() const override;
  const CFUUIDBytes bytes;
};

// Typed view of a reference: null when it is null or of another type.
template <typename T>
const T* CFCast(CFTypeRef ref, CFTypeID type) {
  // A null reference or a mismatched id gives null, so callers need only one test.
  const cf::CRefObject* o = cf::Obj(ref);
  return (o && o->TypeID() == type) ? static_cast<const T*>(o) : nullptr;
}
