/*
 * Tests the CoreFoundation subset in cf: reference counting with a custom registered type,
 * constants that ignore releases, UTF-8 and UTF-32 string creation, number reads that report loss,
 * cross-type equality, dictionary, array and UUID behaviour, and bundle resource lookup in a
 * temporary folder. The small helpers wrap each creation in a CRef, so every test object is
 * released when its scope ends.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/cf/CoreFoundation.h"
#include "tests/common/ProgramFolder.h"

namespace {

using cf::CRef;

// Returns an empty string when no direct UTF-8 pointer is available, so a comparison fails instead
// of building a std::string from null.
std::string Text(CFStringRef s) {
  const char* p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
  return p ? p : "";
}

// The copied description is released when d goes out of scope, after Text has copied its
// characters.
std::string Description(CFTypeRef ref) {
  CRef<CFStringRef> d(CFCopyDescription(ref));
  return Text(d.get());
}

// Each helper returns an owned reference. A temporary such as Int32(7).get() lives until the end
// of the full expression that uses it.
CRef<CFNumberRef> Int32(int32_t v) { return CRef<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberSInt32Type, &v)); }
CRef<CFNumberRef> Int64(int64_t v) { return CRef<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v)); }
CRef<CFNumberRef> Real(double v) { return CRef<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberFloat64Type, &v)); }
CRef<CFStringRef> Str(const char* s) {
  return CRef<CFStringRef>(CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8));
}

// Counts how often a test object is freed.
struct CProbe : cf::CRefObject {
  // Every probe shares one type ID, which the function-local static registers on first use.
  explicit CProbe(int* freed) : CRefObject(Type()), m_Freed(freed) {}
  ~CProbe() override { ++*m_Freed; }
  static CFTypeID Type() {
    static const CFTypeID type = cf::RegisterType("Probe");
    return type;
  }
  int* m_Freed;
};

// The array retains the probe, so releasing the creator's reference leaves freed at 0. Releasing
// the array drops the last reference and runs the destructor exactly once.
TEST(CFBase, ReleaseFreesAtLastReferenceAndContainersRetain) {
  int freed = 0;
  auto* probe = new CProbe(&freed);
  EXPECT_EQ(CFGetTypeID(probe), CProbe::Type());
  const void* values[] = {probe};
  CFArrayRef array = CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks);
  CFRelease(probe);
  EXPECT_EQ(freed, 0);
  EXPECT_EQ(CFArrayGetValueAtIndex(array, 0), probe);
  CFRelease(array);
  EXPECT_EQ(freed, 1);
}

TEST(CFBase, ConstantsSurviveReleases) {
  // Identical CFSTR literals give the same object, and releasing it three times neither frees it
  // nor changes its text.
  CFStringRef c = CFSTR("This is not a property you are looking for");
  EXPECT_EQ(c, CFSTR("This is not a property you are looking for"));
  for (int i = 0; i < 3; ++i) CFRelease(c);
  EXPECT_EQ(Text(c), "This is not a property you are looking for");
  CFRelease(kCFBooleanTrue);
  EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
  EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
}

TEST(CFString, CreatesFromUtf8AndUtf32AndRefusesMalformedText) {
  EXPECT_EQ(Text(Str("Kamera \xC3\xA4").get()), "Kamera \xC3\xA4");
  // The length counts UTF-16 units, so the four-byte sequence after 'a' counts as two.
  EXPECT_EQ(CFStringGetLength(Str("a\xF0\x9F\x8E\xA5").get()), 3);  // a + one surrogate pair
  // A lone lead byte is truncated UTF-8, so creation returns null.
  EXPECT_FALSE(Str("\xC3").get());
  EXPECT_FALSE(Str("\xC0\xAF").get());  // overlong '/'
  // The twelve bytes are three little-endian 32-bit code units, and the expected text is their
  // UTF-8 form.
  const UInt8 utf32[] = {'H', 0, 0, 0, 0xE4, 0, 0, 0, 0x25, 0xF3, 1, 0};
  CRef<CFStringRef> w(CFStringCreateWithBytes(nullptr, utf32, sizeof utf32, kCFStringEncodingUTF32LE, false));
  EXPECT_EQ(Text(w.get()), "H\xC3\xA4\xF0\x9F\x8C\xA5");
  const UInt8 surrogate[] = {0x00, 0xD8, 0, 0};
  // A unit in the surrogate range is not a valid scalar value, so creation is refused.
  EXPECT_EQ(CFStringCreateWithBytes(nullptr, surrogate, 4, kCFStringEncodingUTF32LE, false), nullptr);
  // Three bytes are not a whole number of 32-bit units, so creation is refused.
  EXPECT_EQ(CFStringCreateWithBytes(nullptr, utf32, 3, kCFStringEncodingUTF32LE, false), nullptr);
  char small[4];
  // The buffer must also hold the NUL, so "four" needs 5 bytes and 4 fails.
  EXPECT_FALSE(CFStringGetCString(Str("four").get(), small, sizeof small, kCFStringEncodingUTF8));
  char room[5];
  EXPECT_TRUE(CFStringGetCString(Str("four").get(), room, sizeof room, kCFStringEncodingUTF8));
  EXPECT_STREQ(room, "four");
  // A created string and a constant string with the same text compare and hash equal, which value
  // lookup in dictionaries relies on.
  EXPECT_TRUE(CFEqual(Str("x").get(), CFSTR("x")));
  EXPECT_EQ(CFHash(Str("x").get()), CFHash(CFSTR("x")));
}

TEST(CFNumber, ReadsSayWhetherTheyLoseAnything) {
  struct {
    CRef<CFNumberRef> n;
    CFNumberType as;
    bool exact;
    int64_t value;
  } rows[] = {
      {Int32(7), kCFNumberSInt64Type, true, 7},
      {Real(7.0), kCFNumberSInt64Type, true, 7},
      {Real(2.5), kCFNumberSInt64Type, false, 2},
      {Int64(4294967296), kCFNumberSInt32Type, false, 0},
      {Int64(-1), kCFNumberSInt64Type, true, -1},
      {Real(1e300), kCFNumberSInt64Type, false, 0},
      {Int64(300), kCFNumberSInt8Type, false, 44},
  };
  for (auto& row : rows) {
    int64_t v = 0;
    EXPECT_EQ(CFNumberGetValue(row.n.get(), row.as, &v), row.exact) << Description(row.n.get());
    // Only the SInt64 and SInt8 rows check the written value, and the SInt8 row compares it as an
    // int8_t.
    if (row.as == kCFNumberSInt64Type) { EXPECT_EQ(v, row.value); }
    if (row.as == kCFNumberSInt8Type) { EXPECT_EQ(static_cast<int8_t>(v), row.value); }
  }
  double d = 0;
  EXPECT_TRUE(CFNumberGetValue(Int32(3).get(), kCFNumberFloat64Type, &d));
  EXPECT_EQ(d, 3.0);
  // 2^53 + 1 has no exact double, so the read reports a loss.
  EXPECT_FALSE(CFNumberGetValue(Int64((int64_t(1) << 53) + 1).get(), kCFNumberFloat64Type, &d));
  // Equality and hashing follow the numeric value across types, so SInt32 7 equals Float64 7.0 and
  // hashes alike, while 7.5 differs.
  EXPECT_TRUE(CFEqual(Int32(7).get(), Real(7.0).get()));
  EXPECT_EQ(CFHash(Int32(7).get()), CFHash(Real(7.0).get()));
  EXPECT_FALSE(CFEqual(Int32(7).get(), Real(7.5).get()));
  // Any NaN compares equal to any other NaN, whatever its sign.
  EXPECT_TRUE(CFEqual(Real(std::nan("")).get(), Real(-std::nan("")).get()));  // decoded NaN equals its source
  EXPECT_EQ(CFNumberGetType(Int32(1).get()), kCFNumberSInt32Type);
  EXPECT_NE(Description(Int32(7).get()).find("{value = +7, type = kCFNumberSInt32Type}"), std::string::npos);
}

TEST(CFDictionary, LooksUpByValueAndReplaces) {
  CRef<CFMutableDictionaryRef> d(
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  CFDictionarySetValue(d.get(), CFSTR("cmd"), CFSTR("connect"));
  CFDictionarySetValue(d.get(), Str("pid").get(), Int32(42).get());
  // Keys match by value, so the constant "pid" replaces the entry added under the created "pid".
  // The count stays 2 and the lookup gives 43.
  CFDictionarySetValue(d.get(), CFSTR("pid"), Int32(43).get());
  EXPECT_EQ(CFDictionaryGetCount(d.get()), 2);
  int32_t pid = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d.get(), Str("pid").get())), kCFNumberSInt32Type, &pid);
  EXPECT_EQ(pid, 43);
  EXPECT_EQ(CFDictionaryGetValue(d.get(), CFSTR("name")), nullptr);
  const std::string text = Description(d.get());
  EXPECT_NE(text.find("<CFDictionary "), std::string::npos);
  EXPECT_NE(text.find("connect"), std::string::npos);
  // The key and value arrays are filled in matching order, and both are sized to the dictionary's
  // count of 2.
  const void* keys[2];
  const void* values[2];
  CFDictionaryGetKeysAndValues(d.get(), keys, values);
  EXPECT_TRUE(CFEqual(CFDictionaryGetValue(d.get(), keys[0]), values[0]));
}

TEST(CFArray, OutOfRangeIndexGivesNull) {
  CRef<CFMutableArrayRef> a(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
  CFArrayAppendValue(a.get(), Int32(1).get());
  EXPECT_EQ(CFArrayGetCount(a.get()), 1);
  // An index past the end or a negative index gives null instead of reading out of range.
  EXPECT_EQ(CFArrayGetValueAtIndex(a.get(), 1), nullptr);
  EXPECT_EQ(CFArrayGetValueAtIndex(a.get(), -1), nullptr);
  // A non-array argument reports a count of 0.
  EXPECT_EQ(CFArrayGetCount(reinterpret_cast<CFArrayRef>(CFSTR("not an array"))), 0);
}

TEST(CFUUID, RandomVersion4AndConstantsByBytes) {
  CRef<CFUUIDRef> a(CFUUIDCreate(nullptr));
  CRef<CFUUIDRef> b(CFUUIDCreate(nullptr));
  EXPECT_FALSE(CFEqual(a.get(), b.get()));
  const CFUUIDBytes bytes = CFUUIDGetUUIDBytes(a.get());
  // In a random UUID, the high nibble of byte6 holds version 4 and the top two bits of byte8 hold
  // the RFC 4122 variant, 2.
  EXPECT_EQ(bytes.byte6 >> 4, 4);
  EXPECT_EQ(bytes.byte8 >> 6, 2);
  // A constant UUID built from 16 bytes equals, and hashes like, a created UUID holding the same
  // bytes. Its description shows the uppercase hyphenated form.
  CFUUIDRef c = CFUUIDGetConstantUUIDWithBytes(nullptr, 0x44, 0x3A, 0xBA, 0xB8, 0xE7, 0xB3, 0x49, 0x1A, 0xB9, 0x85,
                                               0xBE, 0xB9, 0x18, 0x70, 0x30, 0xDB);
  CRef<CFUUIDRef> same(CFUUIDCreateFromUUIDBytes(nullptr, CFUUIDGetUUIDBytes(c)));
  EXPECT_TRUE(CFEqual(c, same.get()));
  EXPECT_EQ(CFHash(c), CFHash(same.get()));
  EXPECT_NE(Description(c).find("443ABAB8-E7B3-491A-B985-BEB9187030DB"), std::string::npos);
}

TEST(CFBundle, FindsResourcesOfABundleKnownByIdentifier) {
  const std::string folder = test_common::NewFolder("cfbundle");
  ASSERT_FALSE(folder.empty());
  const std::string dir = folder + "/Test.driver";
  // The test lays out a minimal bundle: an Info.plist that declares the identifier, and one
  // resource file under Resources.
  ASSERT_EQ(system(("mkdir -p " + dir + "/Resources").c_str()), 0);
  std::ofstream(dir + "/Info.plist") << "<plist><dict><key>CFBundleIdentifier</key>\n  <string>com.test.Bundle</string>"
                                        "</dict></plist>";
  std::ofstream(dir + "/Resources/MyIcon.icns") << "icon";
  CRef<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(dir.c_str()),
                                                             static_cast<CFIndex>(dir.size()), true));
  CRef<CFBundleRef> bundle(CFBundleCreate(nullptr, url.get()));
  ASSERT_TRUE(bundle);
  CFBundleRef found = CFBundleGetBundleWithIdentifier(CFSTR("com.test.Bundle"));
  // Creating the bundle registers it, so a lookup by identifier returns the very same object.
  ASSERT_EQ(found, bundle.get());
  CRef<CFURLRef> icon(CFBundleCopyResourceURL(found, CFSTR("MyIcon.icns"), nullptr, nullptr));
  ASSERT_TRUE(icon);
  UInt8 path[512];
  ASSERT_TRUE(CFURLGetFileSystemRepresentation(icon.get(), true, path, sizeof path));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(path)), dir + "/Resources/MyIcon.icns");
  // The resource is found either by its full name or by name plus extension, and both forms give
  // equal URLs.
  CRef<CFURLRef> typed(CFBundleCopyResourceURL(found, CFSTR("MyIcon"), CFSTR("icns"), nullptr));
  EXPECT_TRUE(CFEqual(icon.get(), typed.get()));
  // A missing resource and an unknown identifier both give null.
  EXPECT_EQ(CFBundleCopyResourceURL(found, CFSTR("Missing.icns"), nullptr, nullptr), nullptr);
  EXPECT_EQ(CFBundleGetBundleWithIdentifier(CFSTR("com.test.Other")), nullptr);
  system(("rm -rf " + folder).c_str());
}

}  // namespace
