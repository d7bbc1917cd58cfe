// The host's property questions through the function table, as one table.
#include "DriverFixture.h"

namespace zuno_audio_test {
namespace {

// Short aliases that keep the rows below on one line.
constexpr UInt32 kGlob = kAudioObjectPropertyScopeGlobal;
constexpr UInt32 kInpt = kAudioObjectPropertyScopeInput;

class PropertyQuestions : public CDriverTest {};

TEST_F(PropertyQuestions, ReadsAnswerStatusAndLogLine) {
  ASSERT_EQ(CreatePair("Cam", "U1"), 0);
  const std::vector<AudioObjectID> list = DeviceList();
  ASSERT_EQ(list.size(), 2u);
  const AudioObjectID mic = list[0];
  // A device's stream takes the ID right after the device.
  const AudioObjectID stream = mic + 1;
  struct {
    const char* what;
    AudioObjectID object;
    UInt32 selector;
    UInt32 scope;
    UInt32 size;
    OSStatus status;
    const char* log;  // ending of the one line expected, or null
  } rows[] = {
      {"name", mic, FourCC("lnam"), kGlob, 8, 0, nullptr},
      {"name in input map", mic, FourCC("lnam"), kInpt, 8, FourCC("who?"),
       "kAudioHardwareUnknownPropertyError kAudioObjectPropertyName count(0) size 8"},
      {"buffer too small", mic, FourCC("tran"), kGlob, 3, FourCC("who?"),
       "kAudioHardwareUnknownPropertyError kAudioTransportManagerPropertyTransportType count(1) size 3"},
      {"unknown object", 999, FourCC("lnam"), kGlob, 8, FourCC("!obj"), nullptr},
      {"stream direction", stream, FourCC("sdir"), kGlob, 4, 0, nullptr},
      {"null icon", mic, FourCC("icon"), kGlob, 8, FourCC("what"), nullptr},
      {"plug-in name", kAudioObjectPlugInObject, FourCC("lnam"), kGlob, 8, 0, nullptr},
  };
  for (const auto& r : rows) {
    CLogCapture::Clear();
    const AudioObjectPropertyAddress address{r.selector, r.scope, 0};
    // alignas(8) lets an 8-byte reference be stored here and copied out with memcpy.
    alignas(8) unsigned char buffer[64] = {};
    UInt32 used = 0;
    const OSStatus status = Table().GetPropertyData(m_Driver, r.object, 0, &address, 0, nullptr, r.size, &used, buffer);
    EXPECT_EQ(status, r.status) << r.what;
    // A successful 8-byte name read hands back a CFString that the test must release.
    if (status == 0 && r.size == 8 && r.selector == FourCC("lnam")) {
      CFStringRef s;
      memcpy(&s, buffer, sizeof s);
      CFRelease(s);
    }
    if (r.log) {
      EXPECT_EQ(CLogCapture::Count(r.log), 1) << r.what;
    } else {
      // gtest evaluates the streamed message only when the check fails, so Lines()[0] is read only
      // when there is a line.
      EXPECT_TRUE(CLogCapture::Lines().empty()) << r.what << ": " << CLogCapture::Lines()[0].text;
    }
  }
}

// Every row's call runs while the array is initialised, before any check, and the log is not
// cleared between them. Lines accumulate, so each row expects at least one match.
TEST_F(PropertyQuestions, NullArgumentsAreRefusedWithTheirLines) {
  const AudioObjectPropertyAddress address{FourCC("lnam"), kGlob, 0};
  UInt32 used = 0, size = 0;
  char data[8];
  Boolean settable;
  struct {
    OSStatus status;
    OSStatus expected;
    const char* log;
  } rows[] = {
      {Table().GetPropertyData(m_Driver, 1, 0, nullptr, 0, nullptr, 8, &used, data), FourCC("nope"), "🔴 no address"},
      {Table().GetPropertyData(m_Driver, 1, 0, &address, 0, nullptr, 8, nullptr, data), FourCC("nope"),
       "🔴 no place to put the return value size"},
      {Table().GetPropertyData(m_Driver, 1, 0, &address, 0, nullptr, 8, &used, nullptr), FourCC("nope"),
       "🔴 no place to put the return value"},
      {Table().GetPropertyData(nullptr, 1, 0, &address, 0, nullptr, 8, &used, data), FourCC("!obj"),
       "🔴 bad driver reference"},
      {Table().SetPropertyData(nullptr, 1, 0, &address, 0, nullptr, 8, data), FourCC("!obj"),
       "🔴  bad driver reference"},
      {Table().IsPropertySettable(m_Driver, 1, 0, &address, nullptr), FourCC("nope"),
       "🔴 kAudioHardwareIllegalOperationError"},
      {Table().IsPropertySettable(nullptr, 1, 0, &address, &settable), FourCC("!obj"),
       "🔴 kAudioHardwareBadObjectError"},
      {Table().GetPropertyDataSize(m_Driver, 1, 0, nullptr, 0, nullptr, &size), FourCC("nope"),
       "🔴 kAudioHardwareBadObjectError"},
      {Table().StartIO(nullptr, 2, 1), FourCC("!obj"), "🔴 bad driver reference"},
      {Table().StartIO(m_Driver, 77, 1), FourCC("!obj"), "🔴 bad device ID"},
      {Table().CreateDevice(m_Driver, nullptr, nullptr, nullptr), FourCC("unop"), nullptr},
      {Table().DestroyDevice(m_Driver, 2), FourCC("unop"), nullptr},
      {Table().AbortDeviceConfigurationChange(m_Driver, 2, 0, nullptr), FourCC("unop"), nullptr},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.status, r.expected) << (r.log ? r.log : "");
    if (r.log) { EXPECT_GE(CLogCapture::Count(r.log), 1) << r.log; }
  }
  // HasProperty has no status to return, so a null driver and an unknown object both answer false.
  EXPECT_FALSE(Table().HasProperty(nullptr, 1, 0, &address));
  EXPECT_FALSE(Table().HasProperty(m_Driver, 99, 0, &address));
}

// Each row expects the "SetProperty" trace line, plus the refusal line when one is listed. 'saft'
// accepts exactly 4 bytes. Strings are never written. A non-settable or absent property is refused
// without a refusal line. 'nsrt' accepts only 48000 in any scope.
TEST_F(PropertyQuestions, WritesFollowTypeAndSize) {
  ASSERT_EQ(CreatePair("Cam", "U1"), 0);
  const AudioObjectID mic = DeviceList()[0];
  const UInt32 four = 5;
  const uint16_t two = 5;
  const double rate48 = 48000.0, rate44 = 44100.0;
  const CFStringRef text = CFSTR("x");
  struct {
    const char* what;
    AudioObjectID object;
    UInt32 selector;
    UInt32 scope;
    UInt32 size;
    const void* data;
    OSStatus status;
    const char* log;
  } rows[] = {
      {"UInt32 4 bytes", mic, FourCC("saft"), kGlob, 4, &four, 0, nullptr},
      {"UInt32 2 bytes", mic, FourCC("saft"), kGlob, 2, &two, FourCC("who?"),
       "kAudioHardwareUnknownPropertyError kAudioDevicePropertySafetyOffset property Type_UInt32"},
      {"String", mic, FourCC("lnam"), kGlob, 8, &text, FourCC("who?"),
       "kAudioHardwareUnknownPropertyError kAudioObjectPropertyName property Type_String"},
      {"not settable", mic + 1, FourCC("sdir"), kGlob, 4, &four, FourCC("who?"), nullptr},
      {"absent", mic, FourCC("zzzz"), kGlob, 4, &four, FourCC("who?"), nullptr},
      {"plug-in String", kAudioObjectPlugInObject, FourCC("lmak"), kGlob, 8, &text, FourCC("who?"),
       "kAudioHardwareUnknownPropertyError kAudioObjectPropertyManufacturer property Type_String"},
      {"nominal rate 48 kHz", mic, FourCC("nsrt"), kGlob, 8, &rate48, 0, nullptr},
      {"nominal rate 44.1 kHz", mic, FourCC("nsrt"), kGlob, 8, &rate44, FourCC("who?"), nullptr},
      {"nominal rate 44.1 kHz input", mic, FourCC("nsrt"), kInpt, 8, &rate44, FourCC("who?"), nullptr},
      {"nominal rate 44.1 kHz output", mic, FourCC("nsrt"), kAudioObjectPropertyScopeOutput, 8, &rate44,
       FourCC("who?"), nullptr},
  };
  for (const auto& r : rows) {
    CLogCapture::Clear();
    const AudioObjectPropertyAddress address{r.selector, r.scope, 0};
    EXPECT_EQ(Table().SetPropertyData(m_Driver, r.object, 0, &address, 0, nullptr, r.size, r.data), r.status)
        << r.what;
    const int expectedLines = 1 + (r.log ? 1 : 0);  // the "SetProperty" trace, then the refusal
    EXPECT_EQ(static_cast<int>(CLogCapture::Lines().size()), expectedLines) << r.what;
    if (r.log) { EXPECT_EQ(CLogCapture::Count(r.log), 1) << r.what; }
  }
  // Only the 4-byte write stored 5.
  EXPECT_EQ(ReadUInt32(mic, FourCC("saft")), 5u);
  const AudioObjectPropertyAddress nsrt{FourCC("nsrt"), kGlob, 0};
  double rate = 0;
  UInt32 used = 0;
  ASSERT_EQ(Table().GetPropertyData(m_Driver, mic, 0, &nsrt, 0, nullptr, 8, &used, &rate), 0);
  // The refused 44100 writes left the rate at 48000.
  EXPECT_EQ(rate, 48000.0);
  // A write announces nothing.
  EXPECT_EQ(m_Host.Count(mic, FourCC("saft")), 0);
}

TEST_F(PropertyQuestions, DeviceAndStreamTables) {
  ASSERT_EQ(CreatePair("Cam", "ABC"), 0);
  const AudioObjectID mic = DeviceByUID("aud_ABC");
  const AudioObjectID hidden = DeviceByUID("aud_ABC_source");
  ASSERT_NE(mic, 0u);
  // The hidden device sits two IDs after the microphone because the microphone's stream takes the
  // ID between them.
  ASSERT_EQ(hidden, mic + 2);
  EXPECT_EQ(ReadString(hidden, FourCC("lnam")), "Cam_source");
  EXPECT_EQ(ReadString(mic + 1, FourCC("lnam")), "Stream 1");
  // The microphone's stream reports 'micr' as its terminal type and the hidden device's stream
  // reports 'spdf'.
  EXPECT_EQ(ReadUInt32(mic + 1, FourCC("term")), FourCC("micr"));
  EXPECT_EQ(ReadString(hidden + 1, FourCC("lnam")), "Stream 0");
  EXPECT_EQ(ReadUInt32(hidden + 1, FourCC("term")), FourCC("spdf"));
  // 'stdv' climbs the ownership chain: stream → microphone → plug-in object 1 → 0.
  EXPECT_EQ(ReadUInt32(mic, FourCC("stdv")), 1u);
  EXPECT_EQ(ReadUInt32(mic + 1, FourCC("stdv")), mic);
  EXPECT_EQ(ReadUInt32(kAudioObjectPlugInObject, FourCC("stdv")), 0u);
  // The microphone reads 'hidn' as 1 only in output scope and 0 in global. The hidden device reads
  // 1 in global.
  EXPECT_EQ(ReadUInt32(mic, FourCC("hidn"), kAudioObjectPropertyScopeOutput), 1u);
  EXPECT_EQ(ReadUInt32(mic, FourCC("hidn")), 0u);
  EXPECT_EQ(ReadUInt32(hidden, FourCC("hidn")), 1u);
  EXPECT_EQ(ReadUInt32(mic, FourCC("ring"), kInpt), 16384u);
  // 'clkd' and 'livn' stay pid-typed: 4 bytes either way.
  EXPECT_EQ(ReadUInt32(mic, FourCC("livn")), 1u);

  const AudioObjectPropertyAddress formats{FourCC("sfma"), kGlob, 0};
  AudioStreamRangedDescription one[2] = {};
  UInt32 used = 0;
  // 56 bytes is one AudioStreamRangedDescription (a 40-byte stream description plus a 16-byte
  // range). The buffer has room for two, but one is returned.
  ASSERT_EQ(Table().GetPropertyData(m_Driver, mic + 1, 0, &formats, 0, nullptr, 56, &used, one), 0);
  EXPECT_EQ(used, 56u);
  EXPECT_EQ(one[0].mFormat.mSampleRate, 48000.0);
  EXPECT_EQ(one[0].mFormat.mFormatFlags, 9u);
  EXPECT_EQ(one[0].mFormat.mChannelsPerFrame, 2u);

  const AudioObjectPropertyAddress custom{FourCC("cust"), kGlob, 0};
  AudioServerPlugInCustomPropertyInfo infos[2];
  ASSERT_EQ(Table().GetPropertyData(m_Driver, 1, 0, &custom, 0, nullptr, sizeof infos, &used, infos), 0);
  // 24 bytes is two 12-byte custom property infos, and the second describes 'cmdc' as 'plst'.
  EXPECT_EQ(used, 24u);
  EXPECT_EQ(infos[1].mSelector, FourCC("cmdc"));
  EXPECT_EQ(infos[1].mPropertyDataType, FourCC("plst"));
  // Reading the write-only command property returns a fixed string.
  EXPECT_EQ(ReadString(1, FourCC("cmdc")), "This is not a property you are looking for");
  EXPECT_EQ(ReadString(1, FourCC("epvb")), "1.0");
}

}  // namespace
}  // namespace zuno_audio_test
