/*
 * Tests the binary coding of property-list values in cf. A whole device-creation command
 * dictionary round-trips through the keyed archiver functions, a string encodes to a known byte
 * layout, malformed byte sequences decode to null, and nesting past cf::kMaxDepth is refused by
 * both Decode and Encode. In every case shown, an encoded value is a one-byte tag, then a
 * four-byte big-endian length, then the payload.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/cf/BinaryCoding.h"

namespace {

using cf::CRef;

// Builds a dictionary that holds every value kind the coder must carry: strings, an array of
// SInt32 numbers, a Float64 number, a boolean, data and a file URL. The dictionary's callbacks
// retain each value, so the values stay alive after the local CRefs release their own references
// on return.
CRef<CFDictionaryRef> CreateDeviceCommand() {
  int32_t codes[] = {2, 4};
  CRef<CFNumberRef> a(CFNumberCreate(nullptr, kCFNumberSInt32Type, &codes[0]));
  CRef<CFNumberRef> b(CFNumberCreate(nullptr, kCFNumberSInt32Type, &codes[1]));
  const void* list[] = {a.get(), b.get()};
  CRef<CFArrayRef> resolutions(CFArrayCreate(nullptr, list, 2, &kCFTypeArrayCallBacks));
  double rate = 48000.0;
  CRef<CFNumberRef> r(CFNumberCreate(nullptr, kCFNumberFloat64Type, &rate));
  const UInt8 raw[] = {0, 1, 2};
  CRef<CFDataRef> data(CFDataCreate(nullptr, raw, 3));
  const char path[] = "/tmp/ZunoAudio.driver/Resources/MyIcon.icns";
  // The length sizeof path - 1 leaves out the terminating NUL, and false marks the path as a file
  // rather than a directory.
  CRef<CFURLRef> url(
      CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path), sizeof path - 1, false));
  const void* keys[] = {CFSTR("cmd"), CFSTR("name"), CFSTR("uuid"), CFSTR("resolutions"), CFSTR("rate"), CFSTR("on"),
                        CFSTR("blob"), CFSTR("icon")};
  const void* values[] = {CFSTR("create_device"), CFSTR("Cam"), CFSTR("U1"), resolutions.get(), r.get(), kCFBooleanTrue,
                          data.get(), url.get()};
  return CRef<CFDictionaryRef>(CFDictionaryCreate(nullptr, keys, values, 8, &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks));
}

TEST(BinaryCoding, RoundTripsEveryValueType) {
  CRef<CFDictionaryRef> command = CreateDeviceCommand();
  CRef<CFDataRef> archive(NSKeyedArchiverArchivedDataWithRootObject(command.get()));
  ASSERT_TRUE(archive);
  CRef<CFTypeRef> back(NSKeyedUnarchiverUnarchiveObjectWithData(archive.get()));
  ASSERT_TRUE(back);
  EXPECT_EQ(CFGetTypeID(back.get()), CFDictionaryGetTypeID());
  EXPECT_TRUE(CFEqual(back.get(), command.get()));
  auto n = static_cast<CFNumberRef>(CFArrayGetValueAtIndex(
      static_cast<CFArrayRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(back.get()), CFSTR("resolutions"))), 0));
  // CFEqual treats numbers of different types with equal values as equal. The stored type of the
  // first element is therefore checked on its own, to show that SInt32 survives the trip and is
  // not widened.
  EXPECT_EQ(CFNumberGetType(n), kCFNumberSInt32Type);
}

TEST(BinaryCoding, ExactBytesOfAString) {
  std::vector<uint8_t> out;
  ASSERT_TRUE(cf::Encode(CFSTR("ab"), out));
  // The tag 's' comes first, then the length 2 as four big-endian bytes, then the UTF-8 bytes with
  // no terminator.
  EXPECT_EQ(out, (std::vector<uint8_t>{'s', 0, 0, 0, 2, 'a', 'b'}));
}

TEST(BinaryCoding, UndecodableBytesGiveNull) {
  // Each entry breaks exactly one rule. A number's payload is a type byte followed by eight
  // big-endian value bytes, so length 8 is one byte short, and the value bytes 0,0,0,0,0,0,1,0
  // read as 256, which does not fit the SInt8 type byte 1.
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {'s', 0, 0, 0, 3, 'a', 'b'},                    // shorter than its length
      {'s', 0, 0, 0, 1, 'a', 'x'},                    // trailing byte
      {'s', 0, 0, 0, 1, 0xFF},                        // not UTF-8
      {'q', 0, 0, 0, 0},                              // unknown tag
      {'b', 0, 0, 0, 1, 2},                           // boolean other than 0/1
      {'n', 0, 0, 0, 8, 3, 0, 0, 0, 0, 0, 0, 0},      // number too short
      {'n', 0, 0, 0, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0},   // unknown number type
      {'n', 0, 0, 0, 9, 1, 0, 0, 0, 0, 0, 0, 1, 0},   // 256 claimed as SInt8
      {'m', 0, 0, 0, 5, 's', 0, 0, 0, 0},             // key without value
      {'a', 0, 0, 0, 6, 's', 0, 0, 0, 2, 'a'},        // element longer than its array
      {'a', 0xFF, 0xFF, 0xFF, 0xFF},                  // huge length
  };
  // The size is streamed into each failure message so that the failing case can be told apart.
  for (const auto& bytes : bad) EXPECT_EQ(cf::Decode(bytes.data(), bytes.size()), nullptr) << bytes.size();
  // A null pointer with a nonzero size must also decode to null.
  EXPECT_EQ(cf::Decode(nullptr, 5), nullptr);
}

TEST(BinaryCoding, NestingBeyondTheLimitIsRefusedBothWays) {
  std::vector<uint8_t> deep;
  // Each pass wraps the bytes built so far in an array header whose length is their size, which
  // gives kMaxDepth + 2 nested arrays. For example, the first pass yields {'a',0,0,0,0} and the
  // second yields {'a',0,0,0,5,'a',0,0,0,0}.
  for (int i = 0; i <= cf::kMaxDepth + 1; ++i) {
    std::vector<uint8_t> outer = {'a', 0, 0, 0, 0};
    const uint32_t len = static_cast<uint32_t>(deep.size());
    // The comma expressions store the length big-endian, and each uint8_t assignment keeps only
    // the low byte of its shift.
    outer[1] = len >> 24, outer[2] = len >> 16, outer[3] = len >> 8, outer[4] = len;
    outer.insert(outer.end(), deep.begin(), deep.end());
    deep.swap(outer);
  }
  EXPECT_EQ(cf::Decode(deep.data(), deep.size()), nullptr);

  // The same depth is built from real arrays, this time for Encode.
  CRef<CFTypeRef> v(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
  for (int i = 0; i <= cf::kMaxDepth + 1; ++i) {
    const void* inner[] = {v.get()};
    v = CRef<CFTypeRef>(CFArrayCreate(nullptr, inner, 1, &kCFTypeArrayCallBacks));
  }
  // out starts with two bytes so the test can show that a refused Encode leaves earlier content
  // untouched, neither clearing it nor appending partial output.
  std::vector<uint8_t> out = {1, 2};
  EXPECT_FALSE(cf::Encode(v.get(), out));
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2}));
  // A UUID is a type the coder refuses, even at depth zero.
  CRef<CFUUIDRef> uuid(CFUUIDCreate(nullptr));
  EXPECT_FALSE(cf::Encode(uuid.get(), out));
}

}  // namespace
