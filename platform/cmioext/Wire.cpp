/*
 * Converts CoreMediaIO extension values to and from XPC message fields. A property value is
 * encoded with cf::Encode and written as lowercase hex. Decoding accepts only even-length
 * lowercase hex and passes the bytes to cf::Decode. Property names travel as an array of strings
 * and property states as a dictionary of hex strings. GetU32 reads numeric fields that must be
 * present and fit 32 bits.
 */
#include "platform/cmioext/Wire.h"

#include <vector>

#include "platform/cf/BinaryCoding.h"
#include "platform/xpc/XpcObjects.h"

namespace cmioext::wire {

const CMIOExtensionProperty& DevicesProperty() {
  // Built once on first use and returned by reference afterwards.
  static const CMIOExtensionProperty name = PropertyName(FourCC("dev#"));
  return name;
}

xpc_object_t NewDictionary() { return xpc_dictionary_create(nullptr, nullptr, 0); }

std::string EncodeValue(CFTypeRef value) {
  std::vector<uint8_t> bytes;
  // A null value, or one cf::Encode rejects, gives an empty string, which callers treat as "not
  // sent".
  if (!value || !cf::Encode(value, bytes)) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High nibble first: the byte 0x3A becomes "3a".
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

CFTypeRef DecodeValue(const char* text) {
  if (!text) return nullptr;
  const std::string t(text);
  // Empty or odd-length text cannot be whole bytes and is rejected.
  if (t.empty() || t.size() % 2) return nullptr;
  std::vector<uint8_t> bytes(t.size() / 2);
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // Uppercase digits are rejected: "3A" fails at 'A'.
    return -1;
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int hi = nibble(t[2 * i]), lo = nibble(t[2 * i + 1]);
    if (hi < 0 || lo < 0) return nullptr;
    // "3a" gives (3 << 4) | 10 = 0x3A.
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return cf::Decode(bytes.data(), bytes.size());
}

xpc_object_t NamesToXpc(const CMIOExtensionProperties& names) {
  xpc_object_t array = xpc_array_create(nullptr, 0);
  for (const CMIOExtensionProperty& n : names) {
    CXpc s(xpc_string_create(n.c_str()));
    xpc_array_append_value(array, s.get());
  }
  return array;
}

bool NamesFromXpc(xpc_object_t array, CMIOExtensionProperties& names) {
  if (xpc_get_type(array) != XPC_TYPE_ARRAY) return false;
  for (size_t i = 0; i < xpc_array_get_count(array); ++i) {
    const char* s = xpc_string_get_string_ptr(xpc_array_get_value(array, i));
    // A non-string element fails the whole array, but names inserted before it stay in `names`.
    if (!s) return false;
    names.insert(s);
  }
  return true;
}

xpc_object_t StatesToXpc(const CMIOExtensionPropertyStates& states) {
  xpc_object_t d = NewDictionary();
  for (const auto& [name, state] : states) {
    const std::string value = EncodeValue(state.value());
    // States whose value cannot be encoded are left out rather than failing the dictionary.
    if (!value.empty()) xpc_dictionary_set_string(d, name.c_str(), value.c_str());
  }
  return d;
}

bool StatesFromXpc(xpc_object_t dictionary, CMIOExtensionPropertyStates& states) {
  auto* d = xpc::As<xpc::CDictionary>(dictionary, XPC_TYPE_DICTIONARY);
  if (!d) return false;
  for (const auto& [name, object] : d->entries) {
    // A non-string entry gives a null pointer, which DecodeValue turns into null and this function
    // into false; entries already decoded stay in `states`.
    cf::CRef<CFTypeRef> value(DecodeValue(xpc_string_get_string_ptr(object.get())));
    if (!value) return false;
    states[name] = CMIOExtensionPropertyState(value.get());
  }
  return true;
}

bool GetU32(xpc_object_t dictionary, const char* key, uint32_t& out) {
  xpc_object_t v = xpc_dictionary_get_value(dictionary, key);
  if (xpc_get_type(v) != XPC_TYPE_INT64) return false;
  const int64_t n = xpc_int64_get_value(v);
  // Both -1 and 4294967296 are rejected; 4294967295 is the largest value accepted.
  if (n < 0 || n > 0xFFFFFFFFll) return false;
  out = static_cast<uint32_t>(n);
  return true;
}

}  // namespace cmioext::wire
