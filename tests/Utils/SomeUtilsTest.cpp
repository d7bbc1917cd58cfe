/*
 * Tests conversions from Core Foundation values to UInt32 and to text, and the decoding of a
 * dictionary from serialized bytes. CFNumbers are built by a small helper and owned by CRef for
 * the test's lifetime.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Utils/SomeUtils.h"
#include "platform/cf/BinaryCoding.h"

namespace {

using cf::CRef;

// CFNumberCreate reads v through its address as the given type, so T must match the width, e.g.
// int64_t for kCFNumberSInt64Type.
template <typename T>
CRef<CFNumberRef> Number(CFNumberType type, T v) {
  return CRef<CFNumberRef>(CFNumberCreate(nullptr, type, &v));
}

// Only values exactly representable as UInt32 convert. 4294967295 is the maximum; 4294967296 and
// -1 fall outside and give 0; 2.5 has a fraction and gives 0; 7.0 gives 7.
TEST(SomeUtils, UInt32FromCFType) {
  struct {
    CRef<CFNumberRef> n;
    UInt32 expected;
  } rows[] = {
      {Number<int64_t>(kCFNumberSInt64Type, 4294967295LL), 4294967295u},
      {Number<int64_t>(kCFNumberSInt64Type, 4294967296LL), 0},
      {Number<int32_t>(kCFNumberSInt32Type, -1), 0},
      {Number<double>(kCFNumberFloat64Type, 2.5), 0},
      {Number<double>(kCFNumberFloat64Type, 7.0), 7},
      {Number<int32_t>(kCFNumberSInt32Type, 42), 42},
  };
  for (auto& r : rows) EXPECT_EQ(UInt32FromCFType(r.n.get()), r.expected);
  // A string gives 0 even when it spells a number, and so does null.
  EXPECT_EQ(UInt32FromCFType(CFSTR("5")), 0u);
  EXPECT_EQ(UInt32FromCFType(nullptr), 0u);
}

TEST(SomeUtils, StringsAndDescriptions) {
  EXPECT_EQ(StrFromCFType(CFSTR("Cam")), "Cam");
  EXPECT_EQ(StrFromCFType(nullptr), "");
  EXPECT_EQ(StrFromCFString(nullptr), "");
  // A non-string gives its description text instead of its plain value: for the number 5 it
  // contains "<CFNumber" and "value = +5".
  const std::string number = StrFromCFType(Number<int32_t>(kCFNumberSInt32Type, 5).get());
  EXPECT_NE(number, "5");
  EXPECT_NE(number.find("<CFNumber"), std::string::npos);
  EXPECT_NE(number.find("value = +5"), std::string::npos);
  EXPECT_EQ(StrFromNSObject(const_cast<NSObject*>(cf::Obj(CFSTR("text")))), "text");
  // Any nonzero Boolean counts as "Yes".
  EXPECT_EQ(StrFromBoolean(2), "Yes");
  EXPECT_EQ(StrFromBoolean(0), "No");
}

TEST(SomeUtils, CopyDictionaryFromNSData) {
  // Null data, or bytes that are not an encoding, give null.
  EXPECT_EQ(CopyDictionaryFromNSData(nullptr, 100), nullptr);
  const UInt8 junk[] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(CopyDictionaryFromNSData(junk, sizeof junk), nullptr);

  const void* keys[] = {CFSTR("cmd")};
  const void* values[] = {CFSTR("destroy_all_devices")};
  CRef<CFDictionaryRef> d(CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                             &kCFTypeDictionaryValueCallBacks));
  std::vector<uint8_t> bytes;
  // Encodes a one-key dictionary and decodes it again; the result must compare equal to the
  // original.
  ASSERT_TRUE(cf::Encode(d.get(), bytes));
  CRef<CFTypeRef> back(CopyDictionaryFromNSData(bytes.data(), static_cast<UInt32>(bytes.size())));
  EXPECT_TRUE(CFEqual(back.get(), d.get()));
}

}  // namespace
