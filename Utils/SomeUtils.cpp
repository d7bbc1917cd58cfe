/*
 * Converts CoreFoundation objects into std::string and UInt32, falling back to an empty string or
 * 0 for null or unsuitable input.
 */
#include "Utils/SomeUtils.h"

#include <memory>

#include "platform/cf/BinaryCoding.h"

std::string StrFromCFString(CFStringRef str) {
  if (!str) return {};
  // This is a fast path only. The pointer is null whenever no UTF-8 pointer is available, and the
  // copy below handles that case.
  if (const char* direct = CFStringGetCStringPtr(str, kCFStringEncodingUTF8)) return direct;
  const CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(str), kCFStringEncodingUTF8) + 1;
  // On overflow the size query returns kCFNotFound (-1), so size is 0 here and the result is
  // empty.
  if (size <= 0) return {};
  std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(size)]);
  if (!CFStringGetCString(str, buffer.get(), size, kCFStringEncodingUTF8)) return {};
  return buffer.get();
}

std::string StrFromCFType(CFTypeRef ref) {
  if (!ref) return {};
  if (CFGetTypeID(ref) == CFStringGetTypeID()) return StrFromCFString(static_cast<CFStringRef>(ref));
  cf::CRef<CFStringRef> description(CFCopyDescription(ref));
  return StrFromCFString(description.get());
}

UInt32 UInt32FromCFType(CFTypeRef ref) {
  if (!ref || CFGetTypeID(ref) != CFNumberGetTypeID()) return 0;
  SInt64 value = 0;
  if (!CFNumberGetValue(static_cast<CFNumberRef>(ref), kCFNumberSInt64Type, &value)) return 0;
  // Negative values and values above 32 bits give 0: both -1 and 4294967296 map to 0.
  return (value >= 0 && value <= 4294967295LL) ? static_cast<UInt32>(value) : 0;
}

CFTypeRef CopyDictionaryFromNSData(const void* bytes, UInt32 length) {
  if (!bytes) return nullptr;
  cf::CRef<CFDataRef> data(CFDataCreate(nullptr, static_cast<const UInt8*>(bytes), length));
  // The CRef releases the temporary data object, while the unarchived root goes to the caller.
  return NSKeyedUnarchiverUnarchiveObjectWithData(data.get());
}

std::string StrFromNSObject(NSObject* object) {
  // A string's description is its text.
  return StrFromCFType(object);
}

std::string StrFromBoolean(const unsigned char& value) { return value ? "Yes" : "No"; }
