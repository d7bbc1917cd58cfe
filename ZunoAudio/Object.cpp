/*
 * Keeps each audio object's properties in three maps keyed by selector, one per scope, and answers
 * the host's property calls from them. Each of the five property calls takes m_MapLock, looks the
 * property up by scope and selector, and then reports whether it exists, its size or its settable
 * flag, copies its value out by type, or stores a new value for settable plain types. CObject adds
 * an owner and a tree of children that is searched by object ID. FourCCText and GetPropertyName
 * turn selectors and scopes into readable text for the error lines.
 */
#include "ZunoAudio/Object.h"

#include <algorithm>
#include <cstring>

#include "Utils/PropertyData.h"
#include <unordered_map>

#include "ZunoAudio/Log.h"

std::atomic<UInt32> CObjectInterface::s_object_id{1};

CObjectInterface::CObjectInterface(AudioObjectID objectID, AudioClassID classID, AudioClassID baseClassID,
                                   AudioObjectID ownerID, AudioServerPlugInHostRef host)
    : m_ObjectID(objectID), m_OwnerID(ownerID), m_Host(host) {
  // Class, base class and owner are set before any other property, so every object answers these
  // three queries as soon as it is constructed.
  SetProperty(kAudioObjectPropertyClass, Property(classID, false));
  SetProperty(kAudioObjectPropertyBaseClass, Property(baseClassID, false));
  SetProperty(kAudioObjectPropertyOwner, Property(ownerID, false));
}

// Any scope other than input or output, including global and every other scope value, is answered
// from the global map.
CObjectInterface::Map& CObjectInterface::MapOf(AudioObjectPropertyScope scope) {
  if (scope == kAudioObjectPropertyScopeInput) return m_Input;
  if (scope == kAudioObjectPropertyScopeOutput) return m_Output;
  return m_Global;
}

// Callers must hold m_MapLock. The lookup uses only scope and selector; the element of the address
// is ignored. A selector missing from that scope's map gives null.
std::shared_ptr<SProperty> CObjectInterface::Find(const AudioObjectPropertyAddress& address) {
  Map& map = MapOf(address.mScope);
  auto it = map.find(address.mSelector);
  return it == map.end() ? nullptr : it->second;
}

void CObjectInterface::SetProperty(AudioObjectPropertySelector selector, std::shared_ptr<SProperty> value,
                                   AudioObjectPropertyScope scope) {
  // Locals are destroyed in reverse order, so this pointer outlives the guard below. The replaced
  // property is therefore freed only after the lock is released.
  std::shared_ptr<SProperty> old;  // freed after unlocking
  base::CLockGuard lock(m_MapLock);
  // For a new selector, operator[] first creates an empty slot, which is then filled.
  std::shared_ptr<SProperty>& slot = MapOf(scope)[selector];
  old.swap(slot);
  slot = std::move(value);
}

AudioObjectPropertyAddress CObjectInterface::Address(AudioObjectPropertySelector selector,
                                                     AudioObjectPropertyScope scope,
                                                     AudioObjectPropertyElement element) {
  return {selector, scope, element};
}

OSStatus CObjectInterface::PropertiesChanged(UInt32 count, const AudioObjectPropertyAddress* addresses) {
  // With no host or no change callback, the change is dropped and success is still returned.
  AudioServerPlugInHostRef host = m_Host;
  if (!host || !host->PropertiesChanged) return kAudioHardwareNoError;
  return host->PropertiesChanged(host, m_ObjectID, count, addresses);
}

bool CObjectInterface::HasProperty(const AudioObjectPropertyAddress& address) {
  {
    base::CLockGuard lock(m_MapLock);
    if (Find(address)) return true;
  }
  ZA_ERROR("kAudioHardwareUnknownPropertyError %s", GetPropertyName(address.mSelector).c_str());
  return false;
}

OSStatus CObjectInterface::IsPropertySettable(const AudioObjectPropertyAddress& address, Boolean* settable) {
  {
    base::CLockGuard lock(m_MapLock);
    // *settable is written only when the property exists; for an unknown property it is left as
    // the caller passed it.
    if (std::shared_ptr<SProperty> p = Find(address)) {
      *settable = p->settable;
      return kAudioHardwareNoError;
    }
  }
  ZA_ERROR("kAudioHardwareUnknownPropertyError %s %s", GetPropertyName(address.mSelector).c_str(),
           FourCCText(address.mScope).c_str());
  return kAudioHardwareUnknownPropertyError;
}

OSStatus CObjectInterface::GetPropertyDataSize(const AudioObjectPropertyAddress& address, UInt32, const void*,
                                               UInt32* size) {
  {
    base::CLockGuard lock(m_MapLock);
    if (std::shared_ptr<SProperty> p = Find(address)) {
      *size = p->DataSize();
      return kAudioHardwareNoError;
    }
  }
  ZA_ERROR("kAudioHardwareUnknownPropertyError %s %s", GetPropertyName(address.mSelector).c_str(),
           FourCCText(address.mScope).c_str());
  return kAudioHardwareUnknownPropertyError;
}

namespace {

using utils::TakeValue;
using utils::WriteList;
using utils::WriteRecord;

// As many leading records as the buffer holds.
template <typename T>
UInt32 WriteFirst(const std::vector<T>& list, UInt32 dataSize, void* data) {
  // Whole records only, up to the list length. Example: 5 records of 8 bytes with dataSize 20
  // gives min(5, 2) × 8 = 16 bytes copied and returned. With dataSize below one record, nothing is
  // copied and 0 is returned.
  const size_t bytes = std::min<size_t>(list.size(), dataSize / sizeof(T)) * sizeof(T);
  if (bytes) std::memcpy(data, list.data(), bytes);
  return static_cast<UInt32>(bytes);
}

}  // namespace

OSStatus CObjectInterface::GetPropertyData(const AudioObjectPropertyAddress& address, UInt32, const void*,
                                           UInt32 dataSize, UInt32& dataUsed, void* data) {
  base::CUniqueLock lock(m_MapLock);
  std::shared_ptr<SProperty> p = Find(address);
  // A buffer smaller than the property's full size is refused with the same error as a missing
  // property. In the log, count(1) tells this case apart from count(0), the missing one.
  if (!p || p->DataSize() > dataSize) {
    // The lock is released so that the error is logged without holding it. On every other path,
    // the lock stays held through the whole switch until return.
    lock.Unlock();
    ZA_ERROR("kAudioHardwareUnknownPropertyError %s count(%ld) size %d", GetPropertyName(address.mSelector).c_str(),
             p ? 1L : 0L, static_cast<int>(dataSize));
    return kAudioHardwareUnknownPropertyError;
  }
  switch (p->type) {
    case SProperty::kUInt32: dataUsed = WriteRecord(p->GetUInt32(), data); break;
    case SProperty::kFloat64: dataUsed = WriteRecord(p->GetFloat64(), data); break;
    // A pid_t is written as a 32-bit signed integer.
    case SProperty::kPidT: dataUsed = WriteRecord(static_cast<SInt32>(p->GetPid()), data); break;
    case SProperty::kString: {
      // Under the CoreFoundation create rule, the new string belongs to the caller, who must
      // release it.
      CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, p->GetString().c_str(), kCFStringEncodingUTF8);
      dataUsed = WriteRecord(s, data);
      break;
    }
    case SProperty::kWString: {
      const std::wstring w = p->GetWString();
      // Each wide character is four bytes, so the byte count is the length times 4. The bytes are
      // read as little-endian UTF-32.
      static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32");
      CFStringRef s = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(w.data()),
                                              static_cast<CFIndex>(w.size() * 4), kCFStringEncodingUTF32LE, false);
      dataUsed = WriteRecord(s, data);
      break;
    }
    case SProperty::kUInt32Vector: dataUsed = WriteList(p->GetUInt32Vector(), data); break;
    case SProperty::kObjectVector: {
      std::vector<AudioObjectID> ids;
      // Child objects are reported by their object IDs, not by pointer.
      for (CObject* o : p->GetObjectVector()) ids.push_back(o->GetObjectID());
      dataUsed = WriteList(ids, data);
      break;
    }
    case SProperty::kFloat64Vector: dataUsed = WriteList(p->GetFloat64Vector(), data); break;
    case SProperty::kAudioValueRangeVector: dataUsed = WriteList(p->GetAudioValueRangeVector(), data); break;
    case SProperty::kClock: {
      const void* ref = p->GetClock();
      // A property with no clock reference fails here instead of handing out null.
      if (!ref) return kAudioHardwareUnspecifiedError;
      // Retaining gives the caller its own reference, so the clock is owned by the caller just as
      // the created strings are.
      dataUsed = WriteRecord(CFRetain(ref), data);
      break;
    }
    case SProperty::kBoolean: dataUsed = WriteRecord(p->GetBoolean(), data); break;
    case SProperty::kAudioChannelLayout: dataUsed = WriteRecord(p->GetAudioChannelLayout(), data); break;
    case SProperty::kAudioStreamDescBasic: dataUsed = WriteRecord(p->GetAudioStreamDescBasic(), data); break;
    case SProperty::kAudioStreamDescRangedVector:
      // Ranged stream descriptions and custom property info are copied with WriteFirst, which
      // writes as many whole records as dataSize holds.
      dataUsed = WriteFirst(p->GetAudioStreamDescRangedVector(), dataSize, data);
      break;
    case SProperty::kCustomPropertyInfoVector:
      dataUsed = WriteFirst(p->GetAudioServerPlugInCustomPropertyVector(), dataSize, data);
      break;
    default:  // video formats, addresses, ranged and basic-vector descriptions are not readable here
      return kAudioHardwareUnknownPropertyError;
  }
  return kAudioHardwareNoError;
}

OSStatus CObjectInterface::SetPropertyData(const AudioObjectPropertyAddress& address, UInt32, const void*,
                                           UInt32 dataSize, const void* data) {
  base::CUniqueLock lock(m_MapLock);
  std::shared_ptr<SProperty> p = Find(address);
  // A missing property and a read-only one give the same error, and neither is logged.
  if (!p || !p->settable) return kAudioHardwareUnknownPropertyError;
  bool taken = false;
  switch (p->type) {
    case SProperty::kUInt32: taken = TakeValue<UInt32>(*p, dataSize, data); break;
    case SProperty::kPidT: taken = TakeValue<pid_t>(*p, dataSize, data); break;
    case SProperty::kFloat64: taken = TakeValue<Float64>(*p, dataSize, data); break;
    case SProperty::kAddress: taken = TakeValue<CMIOObjectPropertyAddress>(*p, dataSize, data); break;
    // A Boolean property is taken as a single byte.
    case SProperty::kBoolean: taken = TakeValue<UInt8>(*p, dataSize, data); break;
    // Video format properties return here without a log line.
    case SProperty::kVideoFormat: return kAudioHardwareUnknownPropertyError;
    // Strings, vectors and the other types leave taken false, so setting them is logged and
    // refused below. A value that TakeValue does not accept ends the same way.
    default: break;
  }
  if (taken) return kAudioHardwareNoError;
  // The lock is released before logging, but p stays valid because this function still holds its
  // shared reference.
  lock.Unlock();
  ZA_ERROR("CObjectInterface::%s kAudioHardwareUnknownPropertyError %s property Type_%s", "SetPropertyData",
           GetPropertyName(address.mSelector).c_str(), p->GetType().c_str());
  return kAudioHardwareUnknownPropertyError;
}

// An object without an owner reports the plug-in object as its owner.
CObject::CObject(AudioServerPlugInDriverRef driverRef, AudioServerPlugInHostRef host, AudioObjectID objectID,
                 AudioClassID classID, CObject* owner, AudioClassID baseClassID)
    : CObjectInterface(objectID, classID, baseClassID, owner ? owner->GetObjectID() : kAudioObjectPlugInObject, host),
      m_Owner(owner),
      m_DriverRef(driverRef) {}

// Depth-first search: the object checks itself, then each child's subtree in order. The first
// match wins, and null means no object in the tree has that ID.
CObject* CObject::FindObject(AudioObjectID objectID) {
  if (GetObjectID() == objectID) return this;
  for (CObject* child : m_Children)
    if (CObject* found = child->FindObject(objectID)) return found;
  return nullptr;
}

std::string FourCCText(UInt32 code) {
  // The high byte comes first, so the text reads in the usual four-character order. A zero byte
  // inside the code would end the text early.
  const char text[] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
                       static_cast<char>(code), 0};
  return text;
}

std::string GetPropertyName(AudioObjectPropertySelector selector) {
  // The table is built once, on first use, and is then only read.
  static const std::unordered_map<UInt32, const char*> kNames = {
      {FourCC("bcls"), "kAudioObjectPropertyBaseClass"},
      {FourCC("clas"), "kAudioObjectPropertyClass"},
      {FourCC("stdv"), "kAudioObjectPropertyOwner"},
      {FourCC("lnam"), "kAudioObjectPropertyName"},
      {FourCC("lmod"), "kAudioObjectPropertyModelName"},
      {FourCC("lmak"), "kAudioObjectPropertyManufacturer"},
      {FourCC("lchn"), "kAudioObjectPropertyElementName"},
      {FourCC("lccn"), "kAudioObjectPropertyElementCategoryName"},
      {FourCC("lcnn"), "kAudioObjectPropertyElementNumberName"},
      {FourCC("ownd"), "kAudioObjectPropertyOwnedObjects"},
      {FourCC("iden"), "kAudioObjectPropertyIdentify"},
      {FourCC("snum"), "kAudioObjectPropertySerialNumber"},
      {FourCC("fwvn"), "kAudioObjectPropertyFirmwareVersion"},
      {FourCC("ctrl"), "kAudioObjectPropertyControlList"},
      {FourCC("piid"), "kAudioPlugInPropertyBundleID"},
      {FourCC("dev#"), "kAudioPlugInPropertyDeviceList"},
      {FourCC("uidd"), "kAudioPlugInPropertyTranslateUIDToDevice"},
      {FourCC("box#"), "kAudioPlugInPropertyBoxList"},
      {FourCC("uidb"), "kAudioPlugInPropertyTranslateUIDToBox"},
      {FourCC("clk#"), "kAudioPlugInPropertyClockDeviceList"},
      {FourCC("uidc"), "kAudioPlugInPropertyTranslateUIDToClockDevice"},
      {FourCC("end#"), "kAudioTransportManagerPropertyEndPointList"},
      {FourCC("uide"), "kAudioTransportManagerPropertyTranslateUIDToEndPoint"},
      {FourCC("tran"), "kAudioTransportManagerPropertyTransportType"},
      {FourCC("buid"), "kAudioBoxPropertyBoxUID"},
      {FourCC("bhau"), "kAudioBoxPropertyHasAudio"},
      {FourCC("bhvi"), "kAudioBoxPropertyHasVideo"},
      {FourCC("bhmi"), "kAudioBoxPropertyHasMIDI"},
      {FourCC("bpro"), "kAudioBoxPropertyIsProtected"},
      {FourCC("bxon"), "kAudioBoxPropertyAcquired"},
      {FourCC("bxof"), "kAudioBoxPropertyAcquisitionFailed"},
      {FourCC("bdv#"), "kAudioBoxPropertyDeviceList"},
      {FourCC("bcl#"), "kAudioBoxPropertyClockDeviceList"},
      {FourCC("capp"), "kAudioDevicePropertyConfigurationApplication"},
      {FourCC("uid "), "kAudioDevicePropertyDeviceUID"},
      {FourCC("muid"), "kAudioDevicePropertyModelUID"},
      {FourCC("akin"), "kAudioDevicePropertyRelatedDevices"},
      {FourCC("clkd"), "kAudioDevicePropertyClockDomain"},
      {FourCC("livn"), "kAudioDevicePropertyDeviceIsAlive"},
      {FourCC("goin"), "kAudioDevicePropertyDeviceIsRunning"},
      {FourCC("dflt"), "kAudioDevicePropertyDeviceCanBeDefaultDevice"},
      {FourCC("sflt"), "kAudioDevicePropertyDeviceCanBeDefaultSystemDevice"},
      {FourCC("ltnc"), "kAudioDevicePropertyLatency"},
      {FourCC("stm#"), "kAudioDevicePropertyStreams"},
      {FourCC("saft"), "kAudioDevicePropertySafetyOffset"},
      {FourCC("nsrt"), "kAudioDevicePropertyNominalSampleRate"},
      {FourCC("nsr#"), "kAudioDevicePropertyAvailableNominalSampleRates"},
      {FourCC("icon"), "kAudioDevicePropertyIcon"},
      {FourCC("hidn"), "kAudioDevicePropertyIsHidden"},
      {FourCC("dch2"), "kAudioDevicePropertyPreferredChannelsForStereo"},
      {FourCC("srnd"), "kAudioDevicePropertyPreferredChannelLayout"},
      {FourCC("cuid"), "kAudioClockDevicePropertyDeviceUID"},
      {FourCC("acom"), "kAudioEndPointDevicePropertyComposition"},
      {FourCC("agrp"), "kAudioEndPointDevicePropertyEndPointList"},
      {FourCC("priv"), "kAudioEndPointDevicePropertyIsPrivate"},
      {FourCC("sact"), "kAudioStreamPropertyIsActive"},
      {FourCC("sdir"), "kAudioStreamPropertyDirection"},
      {FourCC("term"), "kAudioStreamPropertyTerminalType"},
      {FourCC("schn"), "kAudioStreamPropertyStartingChannel"},
      {FourCC("sfmt"), "kAudioStreamPropertyVirtualFormat"},
      {FourCC("sfma"), "kAudioStreamPropertyAvailableVirtualFormats"},
      {FourCC("pft "), "kAudioStreamPropertyPhysicalFormat"},
      {FourCC("pfta"), "kAudioStreamPropertyAvailablePhysicalFormats"},
      {FourCC("lcsv"), "kAudioLevelControlPropertyScalarValue"},
      {FourCC("lcdv"), "kAudioLevelControlPropertyDecibelValue"},
      {FourCC("lcdr"), "kAudioLevelControlPropertyDecibelRange"},
      {FourCC("lcsd"), "kAudioLevelControlPropertyConvertScalarToDecibels"},
      {FourCC("lcds"), "kAudioLevelControlPropertyConvertDecibelsToScalar"},
      {FourCC("scci"), "kAudioSelectorControlPropertyCurrentItem"},
      {FourCC("scai"), "kAudioSelectorControlPropertyAvailableItems"},
      {FourCC("scin"), "kAudioSelectorControlPropertyItemName"},
      {FourCC("clkk"), "kAudioSelectorControlPropertyItemKind"},
      {FourCC("spcv"), "kAudioStereoPanControlPropertyValue"},
      {FourCC("spcc"), "kAudioStereoPanControlPropertyPanningChannels"},
  };
  auto it = kNames.find(selector);
  // A selector not in the table is shown as its four characters, so log lines still name it.
  return it != kNames.end() ? it->second : FourCCText(selector);
}
