// Data, arrays and dictionaries. Containers retain what they hold.
#include <cstdio>

#include "platform/cf/CFInternal.h"

// The callback arguments are accepted but never read in this file; containers retain their
// contents through CRef.
const CFArrayCallBacks kCFTypeArrayCallBacks = {0};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0};

namespace {

// Adding a tab after each newline nests a child's multi-line description one level deeper inside
// its parent's.
std::string Indented(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += '\t';
  }
  return out;
}

// CFCopyDescription returns null for a null value, which prints as "(null)".
std::string ValueText(CFTypeRef ref) {
  cf::CRef<CFStringRef> d(CFCopyDescription(ref));
  return d ? Indented(d.get()->text) : "(null)";
}

}  // namespace

std::string __CFData::Describe() const {
  char head[48];
  std::snprintf(head, sizeof head, "{length = %zu, bytes = 0x", bytes.size());
  std::string out = head;
  static const char kHex[] = "0123456789abcdef";
  // Only the first 24 bytes are shown in hex: 30 bytes print 48 hex digits and then "...".
  for (size_t i = 0; i < bytes.size() && i < 24; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  if (bytes.size() > 24) out += "...";
  return out + "}";
}

bool __CFArray::Equal(const CRefObject& o) const {
  // CFEqual has already matched the type ids, so this cast holds.
  const auto& a = static_cast<const __CFArray&>(o);
  if (a.values.size() != values.size()) return false;
  for (size_t i = 0; i < values.size(); ++i)
    if (!CFEqual(values[i].get(), a.values[i].get())) return false;
  return true;
}

std::string __CFArray::Describe() const {
  std::string out = "{type = immutable, count = " + std::to_string(values.size()) + ", values = (\n";
  for (size_t i = 0; i < values.size(); ++i) out += "\t" + std::to_string(i) + " : " + ValueText(values[i].get()) + "\n";
  return out + ")}";
}

// Order does not matter: with equal sizes and unique keys, finding each of this side's keys in the
// other covers both sides.
bool __CFDictionary::Equal(const CRefObject& o) const {
  const auto& d = static_cast<const __CFDictionary&>(o);
  if (d.entries.size() != entries.size()) return false;
  for (const auto& e : entries) {
    auto it = d.entries.find(e.first);
    if (it == d.entries.end() || !CFEqual(e.second.get(), it->second.get())) return false;
  }
  return true;
}

std::string __CFDictionary::Describe() const {
  std::string out = "{type = immutable dict, count = " + std::to_string(entries.size()) + ",\nentries =>\n";
  // Entries print in hash-map order.
  for (const auto& e : entries) out += "\t" + ValueText(e.first.ref.get()) + " = " + ValueText(e.second.get()) + "\n";
  return out + "}";
}

void __CFDictionary::Set(CFTypeRef key, CFTypeRef value) {
  if (!key || !value) return;
  // Null keys or values are dropped. For a key already present, the stored key object stays and
  // only the value is replaced.
  entries[cf::SKey{cf::CRef<CFTypeRef>::Retained(key)}] = cf::CRef<CFTypeRef>::Retained(value);
}

CFTypeID CFDataGetTypeID() { return cf::kTypeData; }

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  // Null bytes are allowed only with length 0, which gives empty data.
  if (length < 0 || (!bytes && length > 0)) return nullptr;
  return new __CFData(std::vector<UInt8>(bytes, bytes + length));
}

CFIndex CFDataGetLength(CFDataRef data) {
  const __CFData* d = CFCast<__CFData>(data, cf::kTypeData);
  return d ? static_cast<CFIndex>(d->bytes.size()) : 0;
}

const UInt8* CFDataGetBytePtr(CFDataRef data) {
  const __CFData* d = CFCast<__CFData>(data, cf::kTypeData);
  return d ? d->bytes.data() : nullptr;
}

CFTypeID CFArrayGetTypeID() { return cf::kTypeArray; }

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count, const CFArrayCallBacks*) {
  if (count < 0 || (!values && count > 0)) return nullptr;
  auto* a = new __CFArray();
  for (CFIndex i = 0; i < count; ++i)
    if (values[i]) a->values.push_back(cf::CRef<CFTypeRef>::Retained(values[i]));
  return a;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks*) { return new __CFArray(); }

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
  // Non-arrays and null values are ignored.
  if (array && array->TypeID() == cf::kTypeArray && value)
    array->values.push_back(cf::CRef<CFTypeRef>::Retained(value));
}

CFIndex CFArrayGetCount(CFArrayRef array) {
  const __CFArray* a = CFCast<__CFArray>(array, cf::kTypeArray);
  return a ? static_cast<CFIndex>(a->values.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
  const __CFArray* a = CFCast<__CFArray>(array, cf::kTypeArray);
  // An index out of range gives null; the returned value is not retained for the caller.
  if (!a || index < 0 || static_cast<size_t>(index) >= a->values.size()) return nullptr;
  return a->values[static_cast<size_t>(index)].get();
}

CFTypeID CFDictionaryGetTypeID() { return cf::kTypeDictionary; }

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex count,
                                   const CFDictionaryKeyCallBacks*, const CFDictionaryValueCallBacks*) {
  if (count < 0 || ((!keys || !values) && count > 0)) return nullptr;
  auto* d = new __CFDictionary();
  for (CFIndex i = 0; i < count; ++i) d->Set(keys[i], values[i]);
  return d;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex, const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*) {
  return new __CFDictionary();
}

void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value) {
  if (dict && dict->TypeID() == cf::kTypeDictionary) dict->Set(key, value);
}

const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key) {
  const __CFDictionary* d = CFCast<__CFDictionary>(dict, cf::kTypeDictionary);
  if (!d || !key) return nullptr;
  // The probe key is wrapped in a temporary SKey and matched by CFEqual, so an equal but distinct
  // key object finds the entry.
  auto it = d->entries.find(cf::SKey{cf::CRef<CFTypeRef>::Retained(key)});
  return it == d->entries.end() ? nullptr : it->second.get();
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dict) {
  const __CFDictionary* d = CFCast<__CFDictionary>(dict, cf::kTypeDictionary);
  return d ? static_cast<CFIndex>(d->entries.size()) : 0;
}

// Callers must size keys and values for CFDictionaryGetCount entries; both arrays are filled in
// the same map order.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values) {
  const __CFDictionary* d = CFCast<__CFDictionary>(dict, cf::kTypeDictionary);
  if (!d) return;
  size_t i = 0;
  for (const auto& e : d->entries) {
    if (keys) keys[i] = e.first.ref.get();
    if (values) values[i] = e.second.get();
    ++i;
  }
}
