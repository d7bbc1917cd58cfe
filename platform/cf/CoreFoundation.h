#pragma once
// The CoreFoundation calls the system makes, over small reference-counted C++
// objects. Every CF object derives from cf::CRefObject; a CFTypeRef is the
// address of that base, so other stand-ins (media buffers, format descriptions)
// derive from it too and get CFRetain/CFRelease/CFGetTypeID for free.
#include <atomic>
#include <cstddef>
#include <string>

#include "platform/cf/MacTypes.h"

using CFIndex = long;
using CFTypeID = unsigned long;
using CFHashCode = unsigned long;
using CFTypeRef = const void*;
using CFOptionFlags = unsigned long;

namespace cf {

// Base of every CF object. Starts with one reference owned by its creator.
class CRefObject {
 public:
  explicit CRefObject(CFTypeID type) : m_Type(type) {}
  CRefObject(const CRefObject&) = delete;
  CRefObject& operator=(const CRefObject&) = delete;
  virtual ~CRefObject() = default;

  CFTypeID TypeID() const { return m_Type; }
  // Value equality for objects of the same type id; identity by default.
  virtual bool Equal(const CRefObject& other) const { return this == &other; }
  virtual CFHashCode Hash() const { return reinterpret_cast<CFHashCode>(this); }
  // The text after the "<TypeName 0x...>" head of CFCopyDescription.
  virtual std::string Describe() const { return {}; }

  void Retain() const;
  void Release() const;
  // Acquires what the other holders did before their releases.
  long RetainCount() const { return m_Refs.load(std::memory_order_acquire); }
  // Constants (CFSTR strings, booleans, UUID constants) are never freed.
  void MakeImmortal() { m_Immortal = true; }

 private:
  const CFTypeID m_Type;
  mutable std::atomic<long> m_Refs{1};
  bool m_Immortal = false;
};

// The object behind a reference (null stays null).
inline const CRefObject* Obj(CFTypeRef ref) { return static_cast<const CRefObject*>(ref); }

// The type id of a stand-in outside this folder, with the name descriptions show.
// It follows from the name, so every copy of this layer in a process agrees on it.
CFTypeID RegisterType(const char* name);

// Holds one reference; releases it when it goes.
template <typename T>
class CRef {
 public:
  CRef() = default;
  // Takes over a reference the caller owns (a Create or Copy result).
  explicit CRef(T ref) : m_Ref(ref) {}
  CRef(const CRef& o) : m_Ref(o.m_Ref) {
    if (m_Ref) Obj(m_Ref)->Retain();
  }
  CRef(CRef&& o) noexcept : m_Ref(o.m_Ref) { o.m_Ref = nullptr; }
  CRef& operator=(CRef o) noexcept {
    std::swap(m_Ref, o.m_Ref);
    return *this;
  }
  ~CRef() {
    if (m_Ref) Obj(m_Ref)->Release();
  }
  // Adds a reference of its own to one the caller keeps.
  static CRef Retained(T ref) {
    if (ref) Obj(ref)->Retain();
    return CRef(ref);
  }
  T get() const { return m_Ref; }
  explicit operator bool() const { return m_Ref != nullptr; }
  T release() {
    T r = m_Ref;
    m_Ref = nullptr;
    return r;
  }

 private:
  T m_Ref = nullptr;
};

}  // namespace cf

// ---- Allocators: accepted and ignored; every object lives on the C++ heap.
struct __CFAllocator;
using CFAllocatorRef = const __CFAllocator*;
constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
extern const CFAllocatorRef kCFAllocatorNull;

// ---- Any object
CFTypeRef CFRetain(CFTypeRef ref);
void CFRelease(CFTypeRef ref);
// 1 when the caller holds the only reference.
CFIndex CFGetRetainCount(CFTypeRef ref);
CFTypeID CFGetTypeID(CFTypeRef ref);
Boolean CFEqual(CFTypeRef a, CFTypeRef b);
CFHashCode CFHash(CFTypeRef ref);

// ---- Strings (UTF-8 inside)
struct __CFString;
using CFStringRef = const __CFString*;
using CFStringEncoding = UInt32;
constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
constexpr CFStringEncoding kCFStringEncodingUTF32LE = 0x1c000100;

CFTypeID CFStringGetTypeID();
// Null for text that is not valid in the encoding.
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
// Length in UTF-16 units, as the platform counts.
CFIndex CFStringGetLength(CFStringRef str);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding);
Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
// A constant string: one immortal object per text.
CFStringRef __CFStringMakeConstantString(const char* cStr);
#define CFSTR(s) __CFStringMakeConstantString("" s "")

CFStringRef CFCopyDescription(CFTypeRef ref);
// Prints the description to standard error.
void CFShow(CFTypeRef ref);

// ---- Numbers and booleans
struct __CFNumber;
using CFNumberRef = const __CFNumber*;
enum CFNumberType : CFIndex {
  kCFNumberSInt8Type = 1,
  kCFNumberSInt16Type = 2,
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberFloat32Type = 5,
  kCFNumberFloat64Type = 6,
};
CFTypeID CFNumberGetTypeID();
CFNumberRef CFNumberCreate(CFAllocatorRef alloc, CFNumberType type, const void* valuePtr);
CFNumberType CFNumberGetType(CFNumberRef number);
Boolean CFNumberIsFloatType(CFNumberRef number);
// Writes the value in the requested type; false when that loses anything.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr);

struct __CFBoolean;
using CFBooleanRef = const __CFBoolean*;
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
CFTypeID CFBooleanGetTypeID();
Boolean CFBooleanGetValue(CFBooleanRef boolean);

// ---- Data
struct __CFData;
using CFDataRef = const __CFData*;
CFTypeID CFDataGetTypeID();
CFDataRef CFDataCreate(CFAllocatorRef alloc, const UInt8* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const UInt8* CFDataGetBytePtr(CFDataRef data);

// ---- Arrays and dictionaries: values and keys are always retained
// (the callbacks arguments only say so, as on the platform).
struct CFArrayCallBacks {
  CFIndex version;
};
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
struct __CFArray;
using CFArrayRef = const __CFArray*;
using CFMutableArrayRef = __CFArray*;
CFTypeID CFArrayGetTypeID();
CFArrayRef CFArrayCreate(CFAllocatorRef alloc, const void** values, CFIndex count, const CFArrayCallBacks* callBacks);
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef alloc, CFIndex capacity, const CFArrayCallBacks* callBacks);
void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
CFIndex CFArrayGetCount(CFArrayRef array);
// Null for an index outside the array.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);

struct CFDictionaryKeyCallBacks {
  CFIndex version;
};
struct CFDictionaryValueCallBacks {
  CFIndex version;
};
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
struct __CFDictionary;
using CFDictionaryRef = const __CFDictionary*;
using CFMutableDictionaryRef = __CFDictionary*;
CFTypeID CFDictionaryGetTypeID();
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef alloc, const void** keys, const void** values, CFIndex count,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef alloc, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks);
void CFDictionarySetValue(CFMutableDictionaryRef dict, const void* key, const void* value);
const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key);
CFIndex CFDictionaryGetCount(CFDictionaryRef dict);
// Fills both arrays (either may be null) with CFDictionaryGetCount entries.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dict, const void** keys, const void** values);

// ---- URLs (file paths) and bundles
struct __CFURL;
using CFURLRef = const __CFURL*;
CFTypeID CFURLGetTypeID();
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef alloc, const UInt8* buffer, CFIndex length,
                                                 Boolean isDirectory);
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer, CFIndex maxLength);

// A bundle is a folder holding "Info.plist" (its CFBundleIdentifier) and "Resources/".
struct __CFBundle;
using CFBundleRef = __CFBundle*;
CFTypeID CFBundleGetTypeID();
// Opens the bundle at the folder and makes it known by its identifier; null when
// the folder has no identifier.
CFBundleRef CFBundleCreate(CFAllocatorRef alloc, CFURLRef bundleURL);
// A bundle made known before; the caller does not own it.
CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef bundleID);
// A string value of the bundle's Info.plist (top-level keys with string values); the
// caller does not own it. Null when absent.
CFTypeRef CFBundleGetValueForInfoDictionaryKey(CFBundleRef bundle, CFStringRef key);
// The bundle's "CFBundleIdentifier"; the caller does not own it.
CFStringRef CFBundleGetIdentifier(CFBundleRef bundle);
// "Resources/<name>[.<type>]" (in the subfolder when given) when the file exists, else null.
CFURLRef CFBundleCopyResourceURL(CFBundleRef bundle, CFStringRef resourceName, CFStringRef resourceType,
                                 CFStringRef subDirName);

// ---- UUIDs
struct CFUUIDBytes {
  UInt8 byte0, byte1, byte2, byte3, byte4, byte5, byte6, byte7;
  UInt8 byte8, byte9, byte10, byte11, byte12, byte13, byte14, byte15;
};
struct __CFUUID;
using CFUUIDRef = const __CFUUID*;
CFTypeID CFUUIDGetTypeID();
// A new random (version 4) UUID.
CFUUIDRef CFUUIDCreate(CFAllocatorRef alloc);
CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef alloc, CFUUIDBytes bytes);
CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef alloc, UInt8 byte0, UInt8 byte1, UInt8 byte2, UInt8 byte3,
                                         UInt8 byte4, UInt8 byte5, UInt8 byte6, UInt8 byte7, UInt8 byte8,
                                         UInt8 byte9, UInt8 byte10, UInt8 byte11, UInt8 byte12, UInt8 byte13,
                                         UInt8 byte14, UInt8 byte15);
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid);

// Foundation objects are the CF objects they bridge to.
using NSObject = cf::CRefObject;
