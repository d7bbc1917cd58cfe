/*
 * Checks the Property factory: which type tag it picks from the C++ static type of its argument,
 * and the DataSize each result reports. It also checks that getters and setters for a different
 * type give base values and leave the stored value alone. The last tests cover the names returned
 * for types and selectors.
 */
#include <gtest/gtest.h>

#include "ZunoAudio/Object.h"
#include "Utils/Property.h"

namespace {

TEST(Property, FactoryPicksTheClassByStaticType) {
  struct {
    std::shared_ptr<SProperty> value;
    SProperty::EPropertyType type;
    UInt32 size;
  } rows[] = {
      {Property(UInt32(1), true), SProperty::kUInt32, 4},
      {Property(1, true), SProperty::kPidT, 4},
      {Property(UInt8(1), true), SProperty::kBoolean, 1},
      {Property(48000.0, true), SProperty::kFloat64, 8},
      {Property("text", true), SProperty::kString, 8},
      {Property("", true), SProperty::kString, 8},
      {Property(std::string("text"), true), SProperty::kString, 8},
      {Property(std::wstring(L"w"), true), SProperty::kWString, 8},
      {Property(static_cast<const void*>(nullptr), true), SProperty::kClock, 8},
      {Property(std::vector<CObject*>{nullptr, nullptr, nullptr}, false), SProperty::kObjectVector, 12},
      {Property(std::vector<CObject*>{}, false), SProperty::kObjectVector, 0},
      {Property(std::vector<UInt32>{1, 2}, false), SProperty::kUInt32Vector, 8},
      {Property(std::vector<AudioValueRange>{{1, 2}}, false), SProperty::kAudioValueRangeVector, 16},
      {Property(SChannelLayout{}, false), SProperty::kAudioChannelLayout, 52},
      {Property(std::vector<AudioStreamRangedDescription>(2), false), SProperty::kAudioStreamDescRangedVector, 112},
      {Property(std::vector<AudioServerPlugInCustomPropertyInfo>(2), false), SProperty::kCustomPropertyInfoVector, 24},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.value->type, r.type) << r.value->GetType();
    EXPECT_EQ(r.value->DataSize(), r.size) << r.value->GetType();
  }
  EXPECT_EQ(Property("text", true)->GetString(), "text");
  EXPECT_EQ(Property(static_cast<const void*>(nullptr), true)->GetClock(), nullptr);
}

TEST(Property, OtherTypesAnswerTheBaseValues) {
  auto u = Property(UInt32(7), true);
  EXPECT_EQ(u->GetFloat64(), 0.0);
  // A Float64 written to a UInt32 property is refused and the stored 7 remains.
  EXPECT_FALSE(u->SetValue(2.5));
  EXPECT_EQ(u->GetUInt32(), 7u);
  EXPECT_TRUE(u->SetValue(UInt32(9)));
  EXPECT_EQ(u->GetUInt32(), 9u);
  // A pid read from a string property gives -1, and a stream description read from it is all zero.
  EXPECT_EQ(Property("s", true)->GetPid(), -1);
  EXPECT_EQ(Property("s", true)->GetAudioStreamDescBasic().mSampleRate, 0.0);
}

TEST(Property, TypeNames) {
  EXPECT_EQ(Property(std::vector<AudioServerPlugInCustomPropertyInfo>{}, false)->GetType(),
            "AudioServerPlugInCustomPropertyList");
  EXPECT_EQ(Property(std::vector<AudioValueRange>{}, false)->GetType(), "AudioValueRange");
  EXPECT_EQ(Property(1, false)->GetType(), "PidT");
}

TEST(Property, SelectorNames) {
  EXPECT_EQ(GetPropertyName(FourCC("goin")), "kAudioDevicePropertyDeviceIsRunning");
  // Selectors with no entry, such as 'gone' and the custom 'cmdc', come back as their four
  // characters.
  EXPECT_EQ(GetPropertyName(FourCC("gone")), "gone");
  EXPECT_EQ(GetPropertyName(FourCC("tran")), "kAudioTransportManagerPropertyTransportType");
  EXPECT_EQ(GetPropertyName(FourCC("ctrl")), "kAudioObjectPropertyControlList");
  EXPECT_EQ(GetPropertyName(FourCC("cmdc")), "cmdc");
}

}  // namespace
