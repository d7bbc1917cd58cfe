/*
 * Holds the out-of-line half of the value family: the name lookup for a value's type code, and one
 * Property() factory per value class, each returning make_shared of that class with the given
 * datum and flag.
 */
#include "Utils/Property.h"

std::string SProperty::GetType() const {
  // The names are in enum order: index 0 is UInt32 and index 19 is
  // AudioServerPlugInCustomPropertyList.
  static const char* const kNames[] = {
      "UInt32",        "Float64",        "PidT",
      "String",        "WString",        "UInt32Vector",
      "ObjectVector",  "VideoFormat",    "VideoFormats",
      "Float64Vector", "AudioValueRange", "Clock",
      "Address",       "Boolean",        "AudioChannelLayout",
      "AudioStreamDescBasic", "AudioStreamDescRanged", "AudioStreamDescBasicVector",
      "AudioStreamDescRangedVector", "AudioServerPlugInCustomPropertyList",
  };
  // type is unsigned, so one bound check covers every code; a code of 20 or above gives an empty
  // name.
  return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : "";
}

// Expands to one overload that matches a declaration in Property.h; the parameter type alone
// selects the class.
#define ZA_FACTORY(Param, Class) \
  std::shared_ptr<SProperty> Property(Param value, bool settable) { return std::make_shared<Class>(value, settable); }

ZA_FACTORY(UInt32, SPropertyUint32)
ZA_FACTORY(Float64, SPropertyFloat64)
ZA_FACTORY(int, SPropertyPidT)
ZA_FACTORY(const std::string&, SPropertyString)
ZA_FACTORY(const std::wstring&, SPropertyWString)
ZA_FACTORY(const std::vector<UInt32>&, SPropertyUInt32Vector)
ZA_FACTORY(const std::vector<CObject*>&, SPropertyObjectVector)
ZA_FACTORY(const SVideoFormat&, SPropertyVideoFormat)
ZA_FACTORY(const std::vector<SVideoFormat>&, SPropertyVideoFormats)
ZA_FACTORY(const std::vector<Float64>&, SPropertyFloat64Vector)
ZA_FACTORY(const std::vector<AudioValueRange>&, SPropertyAudioValueRangeVector)
ZA_FACTORY(const void*, SPropertyClock)
ZA_FACTORY(CMIOObjectPropertyAddress, SPropertyAddress)
ZA_FACTORY(UInt8, SPropertyBoolean)
ZA_FACTORY(SChannelLayout, SPropertyAudioChannelLayout)
ZA_FACTORY(AudioStreamBasicDescription, SPropertyAudioStreamDescBasic)
ZA_FACTORY(AudioStreamRangedDescription, SPropertyAudioStreamDescRanged)
ZA_FACTORY(const std::vector<AudioStreamBasicDescription>&, SPropertyAudioStreamDescBasicVector)
ZA_FACTORY(const std::vector<AudioStreamRangedDescription>&, SPropertyAudioStreamDescRangedVector)
ZA_FACTORY(const std::vector<AudioServerPlugInCustomPropertyInfo>&, SPropertyCustomPropertyInfoVector)

#undef ZA_FACTORY

std::shared_ptr<SProperty> Property(const char* value, bool settable) {
  // This overload exists so that a text literal builds a String instead of converting to const
  // void* and building a Clock; null becomes an empty string.
  return std::make_shared<SPropertyString>(value ? value : "", settable);
}
