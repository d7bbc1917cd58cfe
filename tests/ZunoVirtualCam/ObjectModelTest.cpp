// The object model and the streams, alone: reads and writes by scope, size and
// type, the owned-objects qualifier, format descriptions, names, and what a
// stream publishes.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Utils/PlugInLog.h"
#include "ZunoVirtualCam/Stream.h"
#include "platform/media/CoreMediaExtras.h"

namespace {

// Guards g_Lines, which Capture fills from whatever thread logs while Logged reads it from the
// test thread.
std::mutex g_Mutex;
// Never destroyed: plug-in threads may still log while the process ends.
std::vector<std::string>& g_Lines = *new std::vector<std::string>();
// The log hook that SetUp installs keeps every line whole and drops the level. g_Lines is never
// cleared, so lines from earlier tests in the process can still be counted.
void Capture(int, const char* line) {
  std::lock_guard<std::mutex> lock(g_Mutex);
  g_Lines.emplace_back(line);
}

class ObjectModel : public ::testing::Test {
 protected:
  void SetUp() override { utils::SetLogHook(&Capture); }
  void TearDown() override { utils::SetLogHook(nullptr); }
  // Counts the lines that contain part, one per line however often it occurs in that line. Since
  // g_Lines is never emptied, an expected count of 1 also relies on no earlier test having logged
  // the same text.
  static size_t Logged(const std::string& part) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    size_t n = 0;
    for (const std::string& l : g_Lines) n += l.find(part) != std::string::npos;
    return n;
  }
};

// An object whose ID and class the test sets.
struct CTestObject : CObject {
  // The ID and class are set after the base is built with owner. The owned-objects test expects
  // owner to list and find the object by these values.
  CTestObject(CObject* owner, CMIOObjectID id, CMIOClassID classID) : CObject(nullptr, owner) {
    SetObjectID(id);
    SetClassID(classID);
  }
};

// The address uses element 0 and the global scope unless another scope is given, so most cases
// vary only the selector.
CMIOObjectPropertyAddress At(CMIOObjectPropertySelector s, CMIOObjectPropertyScope scope = kCMIOObjectPropertyScopeGlobal) {
  return {s, scope, 0};
}

TEST_F(ObjectModel, ReadsByScopeAndBufferSize) {
  CObjectInterface object;
  object.SetProperty(kCMIODevicePropertyDeviceCanBeDefaultDevice, Property(UInt32(1), false));
  object.SetProperty(FourCC("mcaf"), Property(UInt32(5), true));
  struct SCase {
    const char* name;
    CMIOObjectPropertyAddress address;
    UInt32 size;
    bool withData;
    OSStatus status;
    UInt32 value;
  } cases[] = {
      {"'dflt' reads 0 in the global scope", At(FourCC("dflt")), 4, true, 0, 0},
      {"'dflt' reads 0 with the wildcard", At(FourCC("dflt"), kCMIOObjectPropertyScopeWildcard), 4, true, 0, 0},
      {"'dflt' is absent from the input map", At(FourCC("dflt"), kCMIODevicePropertyScopeInput), 4, true,
       kCMIOHardwareUnknownPropertyError, 77},
      {"a plain value", At(FourCC("mcaf")), 4, true, 0, 5},
      {"one byte short", At(FourCC("mcaf")), 3, true, kCMIOHardwareUnknownPropertyError, 77},
      {"no buffer", At(FourCC("mcaf")), 4, false, kCMIOHardwareUnknownPropertyError, 77},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // 77 is a marker: a case that expects 77 shows that the failed read left the buffer untouched.
    UInt32 value = 77, used = 0;
    // Without a buffer, the read is refused with the unknown-property status.
    EXPECT_EQ(object.GetPropertyData(c.address, 0, nullptr, c.size, used, c.withData ? &value : nullptr), c.status);
    EXPECT_EQ(value, c.value);
  }
  // A selector with a known constant is logged by that name and any other by its four characters,
  // as the PropertyNames test shows. Each logged failure names the requested size.
  EXPECT_EQ(Logged("kCMIOHardwareUnknownPropertyError kCMIODevicePropertyDeviceCanBeDefaultDevice count(0) size 4"), 1u);
  EXPECT_EQ(Logged("kCMIOHardwareUnknownPropertyError mcaf count(1) size 3"), 1u);
}

TEST_F(ObjectModel, WritesByTypeAndSize) {
  CObjectInterface object;
  object.SetProperty(FourCC("mcaf"), Property(UInt32(5), true));
  object.SetProperty(FourCC("lnam"), Property("Desk", true));
  object.SetProperty(FourCC("lisa"), Property(CObjectInterface::Address(0), true));
  object.SetProperty(FourCC("pft "), Property(SVideoFormat{FourCC("y420"), VideoResolutionType480p}, true));
  object.SetProperty(FourCC("muid"), Property("Zuno", false));
  CMVideoFormatDescriptionRef hd = nullptr, square = nullptr;
  CMVideoFormatDescriptionCreate(nullptr, FourCC("420f"), 1920, 1080, nullptr, &hd);
  CMVideoFormatDescriptionCreate(nullptr, FourCC("420f"), 1000, 1000, nullptr, &square);
  cf::CRef<CMVideoFormatDescriptionRef> held1(hd), held2(square);
  // four holds the value written: 'mcaf' reads 9 afterwards only if the 4-byte write went through.
  const UInt32 four = 9;
  const UInt8 twelve[12] = {};
  // These are passed by address, as hd is, so each case offers the 8 bytes of a reference. What
  // differs is the content, null or not a format.
  const CMFormatDescriptionRef nothing = nullptr;
  const CFStringRef notFormat = CFSTR("not a format");
  struct SCase {
    const char* name;
    CMIOObjectPropertySelector selector;
    UInt32 size;
    const void* data;
    OSStatus status;
  } cases[] = {
      {"2 bytes to a UInt32", FourCC("mcaf"), 2, &four, kCMIOHardwareUnknownPropertyError},
      {"4 bytes to a UInt32", FourCC("mcaf"), 4, &four, 0},
      {"null data", FourCC("mcaf"), 4, nullptr, kCMIOHardwareUnknownPropertyError},
      {"a settable string", FourCC("lnam"), 8, &notFormat, kCMIOHardwareUnknownPropertyError},
      {"a read-only value", FourCC("muid"), 8, &notFormat, kCMIOHardwareUnknownPropertyError},
      {"12 bytes to an address", FourCC("lisa"), 12, twelve, 0},
      {"a 1080p description", FourCC("pft "), 8, &hd, 0},
      {"a null description", FourCC("pft "), 8, &nothing, kCMIOHardwareUnknownPropertyError},
      {"no description at all", FourCC("pft "), 8, &notFormat, kCMIOHardwareUnknownPropertyError},
      {"an absent selector", FourCC("zzzz"), 4, &four, kCMIOHardwareUnknownPropertyError},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CMIOObjectPropertyAddress address = At(c.selector);
    EXPECT_EQ(object.SetPropertyData(&address, 0, nullptr, c.size, c.data), c.status);
  }
  // The 9 comes from the one accepted 4-byte write, and 1080p from the 1920x1080 description.
  EXPECT_EQ(object.GetProperty(FourCC("mcaf"))->GetUInt32(), 9u);
  EXPECT_EQ(object.GetProperty(FourCC("pft "))->GetVideoFormat().resolution, VideoResolutionType1080p);
  // Exactly two lines naming the UInt32 type are expected in the whole process log so far.
  EXPECT_EQ(Logged("property Type_UInt32"), 2u);
  const CMIOObjectPropertyAddress pft = At(FourCC("pft "));
  // A 1000x1000 description matches no listed size and is stored as 720p.
  EXPECT_EQ(object.SetPropertyData(&pft, 0, nullptr, 8, &square), 0);
  EXPECT_EQ(object.GetProperty(FourCC("pft "))->GetVideoFormat().resolution, VideoResolutionType720p);
  EXPECT_EQ(object.SetPropertyData(nullptr, 0, nullptr, 4, &four), kCMIOHardwareIllegalOperationError);
  // An address is written, never read; a format of no listed size reads as 1280x720.
  UInt8 buffer[16];
  UInt32 used = 0;
  EXPECT_EQ(object.GetPropertyData(At(FourCC("lisa")), 0, nullptr, sizeof buffer, used, buffer),
            kCMIOHardwareUnknownPropertyError);
  object.SetProperty(FourCC("pft "), Property(SVideoFormat{FourCC("y420"), VideoResolutionTypeNone}, true));
  CMFormatDescriptionRef read = nullptr;
  // The read hands back a description the caller owns, hence the CFRelease once its width is
  // checked.
  ASSERT_EQ(object.GetPropertyData(pft, 0, nullptr, sizeof read, used, &read), 0);
  EXPECT_EQ(CMVideoFormatDescriptionGetDimensions(read).width, 1280);
  CFRelease(read);
}

// a and b join owner in that order, so the unqualified list reads 11 then 12. b is held on the
// heap so it can be destroyed mid-test.
TEST_F(ObjectModel, OwnedObjectsQualifierAndLeavingChildren) {
  CTestObject owner(nullptr, 10, FourCC("adev"));
  CTestObject a(&owner, 11, FourCC("astr"));
  auto b = std::make_unique<CTestObject>(&owner, 12, FourCC("bbbb"));
  const CMIOClassID streams = FourCC("astr");
  const UInt16 half = 1;
  struct SCase {
    const char* name;
    CMIOObjectPropertySelector selector;
    UInt32 qualifierSize;
    const void* qualifier;
    std::vector<CMIOObjectID> ids;
  } cases[] = {
      {"no qualifier", kCMIOObjectPropertyOwnedObjects, 0, nullptr, {11, 12}},
      {"one class", kCMIOObjectPropertyOwnedObjects, 4, &streams, {11}},
      {"shorter than a class", kCMIOObjectPropertyOwnedObjects, 2, &half, {}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    CMIOObjectID ids[4] = {};
    UInt32 used = 0;
    // Every case succeeds, even the 2-byte qualifier, which yields no IDs instead of an error.
    ASSERT_EQ(owner.GetPropertyData(At(c.selector), c.qualifierSize, c.qualifier, sizeof ids, used, ids), 0);
    // used counts bytes, so used / 4 gives the ID count: two IDs report 8 bytes and read back as
    // {11, 12}.
    EXPECT_EQ(std::vector<CMIOObjectID>(ids, ids + used / 4), c.ids);
  }
  // FindObject matches the ID among owner's children; an ID no child has gives nullptr.
  EXPECT_EQ(owner.FindObject(12), b.get());
  EXPECT_EQ(owner.FindObject(99), nullptr);
  b.reset();  // a child that goes leaves its owner's list
  EXPECT_EQ(owner.FindObject(12), nullptr);
  // The owned-objects property drops the destroyed child as well, leaving only a.
  EXPECT_EQ(owner.GetProperty(kCMIOObjectPropertyOwnedObjects)->GetObjectVector().size(), 1u);
}

TEST_F(ObjectModel, PropertyNames) {
  // A selector without a known constant comes back as its four characters. A selector shared by
  // several constants lists them joined by '|'.
  EXPECT_EQ(CObjectInterface::GetPropertyName(FourCC("pmot")), "pmot");
  EXPECT_EQ(CObjectInterface::GetPropertyName(FourCC("ltnc")), "kCMIOStreamPropertyLatency|kCMIODevicePropertyLatency");
  EXPECT_EQ(CObjectInterface::GetPropertyName(FourCC("pibi")), "kCMIOHardwarePropertyPlugInForBundleID");
}

TEST_F(ObjectModel, StreamsPublishFormatsRatesAndTheirQueue) {
  CTestObject device(nullptr, 20, FourCC("adev"));
  // Three resolutions give three published descriptions. The first constructor argument is both
  // the current and the preferred format.
  const std::vector<VideoResolutionType> list{VideoResolutionType480p, VideoResolutionType720p,
                                              VideoResolutionType1080p};
  CSourceStream source(VideoResolutionType480p, list, false, &device);
  CSinkStream sink(VideoResolutionType480p, list, false, &device);
  EXPECT_EQ(source.GetProperty(kCMIOStreamPropertyDirection)->GetUInt32(), 1u);
  EXPECT_EQ(sink.GetProperty(kCMIOStreamPropertyDirection)->GetUInt32(), 0u);
  EXPECT_EQ(source.GetProperty(kCMIOStreamPropertyFormatDescriptions)->GetVideoFormats().size(), 3u);
  EXPECT_EQ(source.GetProperty(kCMIOStreamPropertyFormatDescription)->GetVideoFormat().resolution,
            VideoResolutionType480p);
  EXPECT_EQ(source.GetProperty(kCMIOStreamPropertyPreferredFormatDescription)->GetVideoFormat().resolution,
            VideoResolutionType480p);
  // Both the rate and the top of the first rate range are 29.97.
  EXPECT_DOUBLE_EQ(source.GetProperty(kCMIOStreamPropertyFrameRate)->GetFloat64(), 29.97);
  EXPECT_DOUBLE_EQ(source.GetProperty(kCMIOStreamPropertyFrameRateRanges)->GetAudioValueRangeVector()[0].mMaximum,
                   29.97);
  EXPECT_EQ(source.CreateObject(), kCMIOHardwareUnspecifiedError);  // no plug-in to ask

  // No callback: no queue. With one: the queue, and the callback on every take.
  CMSimpleQueueRef queue = reinterpret_cast<CMSimpleQueueRef>(1);
  EXPECT_EQ(sink.CopyBufferQueue(nullptr, nullptr, &queue), 0);
  EXPECT_EQ(queue, nullptr);
  EXPECT_EQ(sink.CopyBufferQueue(nullptr, nullptr, nullptr), kCMIOHardwareIllegalOperationError);
  int altered = 0;
  // The callback captures nothing, so it converts to a plain function pointer; altered reaches it
  // as the third argument.
  ASSERT_EQ(sink.CopyBufferQueue([](CMIOStreamID, void*, void* n) { ++*static_cast<int*>(n); }, &altered, &queue), 0);
  ASSERT_NE(queue, nullptr);
  // Taking from an empty queue gives nullptr, yet the callback still runs once.
  EXPECT_EQ(sink.ConsumeSampleBuf(), nullptr);
  EXPECT_EQ(altered, 1);
  CFRelease(queue);

  source.StartStream();
  // A second start on a started stream leaves it started.
  source.StartStream();
  EXPECT_TRUE(source.StreamStarted());
  EXPECT_EQ(Logged("CStream::StartStream() "), 2u);  // "+" and "-" once
}

}  // namespace
