/*
 * Each value class overrides only its own getter and SetValue. Reading through another getter
 * gives the base default (zero, empty, null, or -1 for a pid), and writing another type returns
 * false. DataSize reports the bytes a class claims for its datum: a literal for single records,
 * and count times element size for lists. Property.cpp supplies GetType and the factory bodies.
 */
#pragma once
// Typed property values of both plug-ins: one class per value type, each holding one datum, and
// the Property() factories that pick the class by the argument's static type.
#include <memory>
#include <string>
#include <vector>

#include "Utils/videoresolution.h"
#include "platform/coreaudio/AudioServerPlugIn.h"
#include "platform/cmio/CoreMediaIO.h"

// Each plug-in has its own object class of this name; the value family only
// keeps pointers to it.
class CObject;

// The camera plug-in's format record; carried in the family, never built here.
struct SVideoFormat {
  // These four bytes plus the four-byte resolution code make the 8 that SPropertyVideoFormat
  // reports as its size.
  UInt32 codec;
  VideoResolutionType resolution;
};

// A channel layout with room for exactly two channel descriptions (52 bytes).
struct SChannelLayout {
  // The fields copy the head of AudioChannelLayout; only the description array is fixed, at two
  // entries.
  UInt32 mChannelLayoutTag;
  UInt32 mChannelBitmap;
  UInt32 mNumberChannelDescriptions;
  // 3 × 4 header bytes plus 2 × 20-byte descriptions give the asserted 52.
  AudioChannelDescription mChannelDescriptions[2];
};
// These asserts pin the literal DataSize values given to the classes below to the real record
// sizes.
static_assert(sizeof(SChannelLayout) == 52, "published as 52 bytes");
static_assert(sizeof(CMIOObjectPropertyAddress) == 12, "written as 12 bytes");
static_assert(sizeof(AudioStreamBasicDescription) == 40, "published as 40 bytes");
static_assert(sizeof(AudioStreamRangedDescription) == 56, "published as 56 bytes");
static_assert(sizeof(AudioServerPlugInCustomPropertyInfo) == 12, "published as 12 bytes");

struct SProperty {
  // The code is fixed at construction and also indexes the name table in GetType, in the same
  // order, so a new code goes at the end of both.
  enum EPropertyType : UInt32 {
    // Codes count up from 0 with no gaps, which the name lookup relies on.
    kUInt32 = 0,
    kFloat64,
    kPidT,
    kString,
    kWString,
    kUInt32Vector,
    kObjectVector,
    kVideoFormat,
    kVideoFormats,
    kFloat64Vector,
    kAudioValueRangeVector,
    kClock,
    kAddress,
    kBoolean,
    kAudioChannelLayout,
    kAudioStreamDescBasic,
    kAudioStreamDescRanged,
    kAudioStreamDescBasicVector,
    kAudioStreamDescRangedVector,
    // This is the last code, 19; the name table holds 20 entries.
    kCustomPropertyInfoVector,
  };

  SProperty(EPropertyType type, bool settable) : type(type), settable(settable) {}
  virtual ~SProperty() = default;
  // Returns 0 for a value with no datum; each subclass returns its own size.
  virtual UInt32 DataSize() const { return 0; }

  // Getters return copies, so a caller can keep the result after the value changes.
  virtual UInt32 GetUInt32() const { return 0; }
  virtual Float64 GetFloat64() const { return 0.0; }
  // The default for a value that holds no pid is -1, not 0.
  virtual pid_t GetPid() const { return -1; }
  virtual std::string GetString() const { return {}; }
  virtual std::wstring GetWString() const { return {}; }
  virtual std::vector<UInt32> GetUInt32Vector() const { return {}; }
  virtual std::vector<CObject*> GetObjectVector() const { return {}; }
  virtual SVideoFormat GetVideoFormat() const { return {}; }
  virtual std::vector<SVideoFormat> GetVideoFormats() const { return {}; }
  virtual std::vector<Float64> GetFloat64Vector() const { return {}; }
  virtual std::vector<AudioValueRange> GetAudioValueRangeVector() const { return {}; }
  // The pointer is returned as stored; the value never frees what it points to.
  virtual const void* GetClock() const { return nullptr; }
  virtual CMIOObjectPropertyAddress GetAddress() const { return {}; }
  virtual UInt8 GetBoolean() const { return 0; }
  virtual SChannelLayout GetAudioChannelLayout() const { return {}; }
  virtual AudioStreamBasicDescription GetAudioStreamDescBasic() const { return {}; }
  virtual AudioStreamRangedDescription GetAudioStreamDescRanged() const { return {}; }
  virtual std::vector<AudioStreamBasicDescription> GetAudioStreamDescBasicVector() const { return {}; }
  virtual std::vector<AudioStreamRangedDescription> GetAudioStreamDescRangedVector() const { return {}; }
  virtual std::vector<AudioServerPlugInCustomPropertyInfo> GetAudioServerPlugInCustomPropertyVector() const {
    return {};
  }

  // A write of a type the class does not hold returns false and changes nothing.
  virtual bool SetValue(const UInt32&) { return false; }
  virtual bool SetValue(const Float64&) { return false; }
  // pid_t is int, so a bool or char argument promotes to int and lands here instead of on the
  // UInt8 overload.
  virtual bool SetValue(const pid_t&) { return false; }
  virtual bool SetValue(const std::string&) { return false; }
  virtual bool SetValue(const std::wstring&) { return false; }
  virtual bool SetValue(const std::vector<UInt32>&) { return false; }
  virtual bool SetValue(const std::vector<CObject*>&) { return false; }
  virtual bool SetValue(const SVideoFormat&) { return false; }
  virtual bool SetValue(const std::vector<SVideoFormat>&) { return false; }
  virtual bool SetValue(const std::vector<Float64>&) { return false; }
  virtual bool SetValue(const std::vector<AudioValueRange>&) { return false; }
  // This takes a const reference to the pointer, so a pointer argument binds like the other
  // overloads; any object pointer converts to it.
  virtual bool SetValue(const void* const&) { return false; }
  virtual bool SetValue(const CMIOObjectPropertyAddress&) { return false; }
  virtual bool SetValue(const UInt8&) { return false; }
  virtual bool SetValue(const SChannelLayout&) { return false; }
  virtual bool SetValue(const AudioStreamBasicDescription&) { return false; }
  virtual bool SetValue(const AudioStreamRangedDescription&) { return false; }
  virtual bool SetValue(const std::vector<AudioStreamBasicDescription>&) { return false; }
  virtual bool SetValue(const std::vector<AudioStreamRangedDescription>&) { return false; }
  virtual bool SetValue(const std::vector<AudioServerPlugInCustomPropertyInfo>&) { return false; }

  // The type name of the value's code ("property Type_" lines); empty outside the table.
  std::string GetType() const;

  // Fixed by the constructing class; it selects the GetType name.
  const EPropertyType type;
  // The flag is only stored: the SetValue overrides assign whatever it says.
  const bool settable;
};

// One value class per type: the datum, its getter and its own SetValue.
#define ZA_PROPERTY_CLASS(Class, Datum, Getter, Code, Size)                                        \
  struct Class : SProperty {                                                                       \
    using ValueType = Datum;                                                                       \
    Class(const ValueType& value, bool settable) : SProperty(SProperty::Code, settable), m_Value(value) {} \
    UInt32 DataSize() const override { return Size; }                                              \
    ValueType Getter() const override { return m_Value; }                                          \
    using SProperty::SetValue;                                                                     \
    bool SetValue(const ValueType& value) override {                                               \
      m_Value = value;                                                                             \
      return true;                                                                                 \
    }                                                                                              \
    ValueType m_Value;                                                                             \
  };
// Evaluated on each DataSize call, so list sizes follow the current contents: three Float64 give
// 24.
#define ZA_LIST_SIZE(element) static_cast<UInt32>(element * m_Value.size())

// String, WString, VideoFormats and Clock report a fixed 8 whatever their contents; lists built
// with ZA_LIST_SIZE scale with their length.
ZA_PROPERTY_CLASS(SPropertyUint32, UInt32, GetUInt32, kUInt32, 4)
ZA_PROPERTY_CLASS(SPropertyFloat64, Float64, GetFloat64, kFloat64, 8)
ZA_PROPERTY_CLASS(SPropertyPidT, pid_t, GetPid, kPidT, 4)
ZA_PROPERTY_CLASS(SPropertyString, std::string, GetString, kString, 8)
ZA_PROPERTY_CLASS(SPropertyWString, std::wstring, GetWString, kWString, 8)
ZA_PROPERTY_CLASS(SPropertyUInt32Vector, std::vector<UInt32>, GetUInt32Vector, kUInt32Vector, ZA_LIST_SIZE(4))
ZA_PROPERTY_CLASS(SPropertyObjectVector, std::vector<CObject*>, GetObjectVector, kObjectVector, ZA_LIST_SIZE(4))
ZA_PROPERTY_CLASS(SPropertyVideoFormat, SVideoFormat, GetVideoFormat, kVideoFormat, 8)
ZA_PROPERTY_CLASS(SPropertyVideoFormats, std::vector<SVideoFormat>, GetVideoFormats, kVideoFormats, 8)
ZA_PROPERTY_CLASS(SPropertyFloat64Vector, std::vector<Float64>, GetFloat64Vector, kFloat64Vector, ZA_LIST_SIZE(8))
ZA_PROPERTY_CLASS(SPropertyAudioValueRangeVector, std::vector<AudioValueRange>, GetAudioValueRangeVector,
                  kAudioValueRangeVector, ZA_LIST_SIZE(16))
ZA_PROPERTY_CLASS(SPropertyClock, const void*, GetClock, kClock, 8)
ZA_PROPERTY_CLASS(SPropertyAddress, CMIOObjectPropertyAddress, GetAddress, kAddress, 12)
ZA_PROPERTY_CLASS(SPropertyBoolean, UInt8, GetBoolean, kBoolean, 1)
ZA_PROPERTY_CLASS(SPropertyAudioChannelLayout, SChannelLayout, GetAudioChannelLayout, kAudioChannelLayout, 52)
ZA_PROPERTY_CLASS(SPropertyAudioStreamDescBasic, AudioStreamBasicDescription, GetAudioStreamDescBasic,
                  kAudioStreamDescBasic, 40)
ZA_PROPERTY_CLASS(SPropertyAudioStreamDescRanged, AudioStreamRangedDescription, GetAudioStreamDescRanged,
                  kAudioStreamDescRanged, 56)
ZA_PROPERTY_CLASS(SPropertyAudioStreamDescBasicVector, std::vector<AudioStreamBasicDescription>,
                  GetAudioStreamDescBasicVector, kAudioStreamDescBasicVector, ZA_LIST_SIZE(40))
ZA_PROPERTY_CLASS(SPropertyAudioStreamDescRangedVector, std::vector<AudioStreamRangedDescription>,
                  GetAudioStreamDescRangedVector, kAudioStreamDescRangedVector, ZA_LIST_SIZE(56))
ZA_PROPERTY_CLASS(SPropertyCustomPropertyInfoVector, std::vector<AudioServerPlugInCustomPropertyInfo>,
                  GetAudioServerPlugInCustomPropertyVector, kCustomPropertyInfoVector, ZA_LIST_SIZE(12))

#undef ZA_LIST_SIZE
#undef ZA_PROPERTY_CLASS

// Factories, chosen by the argument's static type. Literal numbers pick int (a
// pid): write UInt32(…) for a UInt32 value, and a text literal builds a String.
std::shared_ptr<SProperty> Property(UInt32 value, bool settable);
// A float argument promotes to Float64 and lands here.
std::shared_ptr<SProperty> Property(Float64 value, bool settable);
// Every int argument, including plain literals and int expressions, builds a PidT.
std::shared_ptr<SProperty> Property(int value, bool settable);
// Chosen over const void* for text; null gives an empty String.
std::shared_ptr<SProperty> Property(const char* value, bool settable);
std::shared_ptr<SProperty> Property(const std::string& value, bool settable);
std::shared_ptr<SProperty> Property(const std::wstring& value, bool settable);
// Vectors are taken by reference and copied into the value.
std::shared_ptr<SProperty> Property(const std::vector<UInt32>& value, bool settable);
// Only the pointers are copied; the objects stay where they are.
std::shared_ptr<SProperty> Property(const std::vector<CObject*>& value, bool settable);
std::shared_ptr<SProperty> Property(const SVideoFormat& value, bool settable);
std::shared_ptr<SProperty> Property(const std::vector<SVideoFormat>& value, bool settable);
std::shared_ptr<SProperty> Property(const std::vector<Float64>& value, bool settable);
std::shared_ptr<SProperty> Property(const std::vector<AudioValueRange>& value, bool settable);
// Any other object pointer converts here and builds a Clock.
std::shared_ptr<SProperty> Property(const void* value, bool settable);
std::shared_ptr<SProperty> Property(CMIOObjectPropertyAddress value, bool settable);
// Only an argument already typed UInt8 builds a Boolean; a bool promotes to int and builds a PidT.
std::shared_ptr<SProperty> Property(UInt8 value, bool settable);
std::shared_ptr<SProperty> Property(SChannelLayout value, bool settable);
std::shared_ptr<SProperty> Property(AudioStreamBasicDescription value, bool settable);
std::shared_ptr<SProperty> Property(AudioStreamRangedDescription value, bool settable);
std::shared_ptr<SProperty> Property(const std::vector<AudioStreamBasicDescription>& value, bool settable);
std::shared_ptr<SProperty> Property(const std::vector<AudioStreamRangedDescription>& value, bool settable);
std::shared_ptr<SProperty> Property(const std::vector<AudioServerPlugInCustomPropertyInfo>& value, bool settable);
