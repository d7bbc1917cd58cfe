#pragma once
// Moving property values between a host's buffer and the value family.
#include <cstring>
#include <vector>

#include "Utils/Property.h"

namespace utils {

// Writes the record into the buffer; its size.
template <typename T>
UInt32 WriteRecord(const T& value, void* data) {
  std::memcpy(data, &value, sizeof value);
  return sizeof value;
}

// Writes the list's records one after another; their size.
template <typename T>
UInt32 WriteList(const std::vector<T>& list, void* data) {
  const size_t bytes = list.size() * sizeof(T);
  if (bytes) std::memcpy(data, list.data(), bytes);
  return static_cast<UInt32>(bytes);
}

// A write of exactly the value's size, taken through its own setter.
template <typename T>
bool TakeValue(SProperty& value, UInt32 dataSize, const void* data) {
  if (dataSize != sizeof(T) || !data) return false;
  T v;
  std::memcpy(&v, data, sizeof v);
  return value.SetValue(v);
}

}  // namespace utils
