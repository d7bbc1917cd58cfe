/*
 * Stores and serves the properties of every plug-in object. CObjectInterface keeps three maps from
 * selector to a typed SProperty: one for input scope, one for output, and one for every other
 * scope. All three are guarded by m_MapLock. Host get and set calls find the property there and
 * convert it to or from the host's raw buffer according to its type tag. CObject adds an owner and
 * child tree: construction joins the owner's child list and refreshes the owner's owned-objects
 * property, destruction leaves it, and FindObject walks the tree. A successful set on a CObject is
 * announced to the host.
 */
#include "ZunoVirtualCam/Object.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Utils/PropertyData.h"

#include "Utils/videoresolution.h"
#include "XpcWrapper/Log.h"
#include "platform/media/CoreMediaExtras.h"

namespace {

using utils::TakeValue;
using utils::WriteList;
using utils::WriteRecord;

// Whether an owned object passes a class qualifier.
bool Qualify(CMIOObjectPropertySelector selector, UInt32 qualifierDataSize, const void* qualifierData,
             const CObject* object) {
  // The qualifier only filters the owned-objects list. Any other selector, an empty or null
  // qualifier, or a null object passes, so GetPropertyData's own null check still sees and logs
  // null children.
  if (selector != kCMIOObjectPropertyOwnedObjects || qualifierDataSize == 0 || !qualifierData || !object)
    return true;
  // The qualifier is read as a packed array of class IDs, and trailing bytes short of a whole ID
  // are ignored. For example, 10 bytes with 4-byte IDs gives 2 entries.
  const UInt32 count = qualifierDataSize / sizeof(CMIOClassID);
  for (UInt32 i = 0; i < count; ++i) {
    CMIOClassID wanted;
    // memcpy reads each ID without assuming the host's buffer is aligned for CMIOClassID.
    std::memcpy(&wanted, static_cast<const UInt8*>(qualifierData) + i * sizeof wanted, sizeof wanted);
    if (wanted == object->GetClassID()) return true;
  }
  return false;
}

// Width and height come from the resolution type's table entry. The caller owns the returned
// description under the CoreFoundation create rule. When creation fails, d stays null and null is
// returned.
CMVideoFormatDescriptionRef Describe(const SVideoFormat& format) {
  const SVideoResolution size = CVideoResolution::forType(format.resolution);
  CMVideoFormatDescriptionRef d = nullptr;
  CMVideoFormatDescriptionCreate(kCFAllocatorDefault, format.codec, size.width, size.height, nullptr, &d);
  return d;
}

}  // namespace

// ---- CObjectInterface

void CObjectInterface::Show() {
  std::printf("Object(id(%u) class%u)\n", static_cast<unsigned>(m_ObjectID), static_cast<unsigned>(m_ClassID));
  std::fflush(stdout);
}

// Every scope other than input and output, including the global scope and any wildcard, resolves
// to the global map.
CObjectInterface::Map& CObjectInterface::MapOf(CMIOObjectPropertyScope scope) {
  if (scope == kCMIODevicePropertyScopeInput) return m_Input;
  if (scope == kCMIODevicePropertyScopeOutput) return m_Output;
  return m_Global;
}

// Only selector and scope are used; the element is ignored. The caller must already hold
// m_MapLock.
std::shared_ptr<SProperty> CObjectInterface::Find(const CMIOObjectPropertyAddress& address) {
  Map& map = MapOf(address.mScope);
  auto it = map.find(address.mSelector);
  return it == map.end() ? nullptr : it->second;
}

bool CObjectInterface::Contains(const CMIOObjectPropertyAddress& address) {
  base::CLockGuard lock(m_MapLock);
  return Find(address) != nullptr;
}

void CObjectInterface::SetProperty(CMIOObjectPropertySelector selector, std::shared_ptr<SProperty> value,
                                   CMIOObjectPropertyScope scope) {
  // old is declared before the guard, so it is destroyed after the guard unlocks. The replaced
  // property's destructor therefore never runs under m_MapLock.
  std::shared_ptr<SProperty> old;  // freed after unlocking
  base::CLockGuard lock(m_MapLock);
  std::shared_ptr<SProperty>& slot = MapOf(scope)[selector];
  old.swap(slot);
  slot = std::move(value);
}

std::shared_ptr<SProperty> CObjectInterface::GetProperty(CMIOObjectPropertySelector selector,
                                                         CMIOObjectPropertyScope scope) {
  base::CLockGuard lock(m_MapLock);
  return Find(Address(selector, scope));
}

CMIOObjectPropertyAddress CObjectInterface::Address(CMIOObjectPropertySelector selector,
                                                    CMIOObjectPropertyScope scope, CMIOObjectPropertyElement element) {
  return {selector, scope, element};
}

// Contains takes m_MapLock itself, so HasProperty must not be called with that lock held. Unknown
// properties are logged with the object ID and the selector's name.
bool CObjectInterface::HasProperty(const CMIOObjectPropertyAddress& address) {
  if (Contains(address)) return true;
  VC_ERROR("[%d} kCMIOHardwareUnknownPropertyError %s", static_cast<int>(m_ObjectID),
           GetPropertyName(address.mSelector).c_str());
  return false;
}

OSStatus CObjectInterface::IsPropertySettable(const CMIOObjectPropertyAddress& address, Boolean* settable) {
  if (!settable) return kCMIOHardwareIllegalOperationError;
  if (std::shared_ptr<SProperty> p = GetProperty(address.mSelector, address.mScope)) {
    *settable = p->settable;
    return kCMIOHardwareNoError;
  }
  // The property is already known to be missing; the call only produces the same log line
  // HasProperty writes for unknown properties.
  HasProperty(address);  // its log line
  return kCMIOHardwareUnknownPropertyError;
}

OSStatus CObjectInterface::GetPropertyDataSize(const CMIOObjectPropertyAddress& address, UInt32, const void*,
                                               UInt32* size) {
  if (!size) return kCMIOHardwareIllegalOperationError;
  if (std::shared_ptr<SProperty> p = GetProperty(address.mSelector, address.mScope)) {
    *size = p->DataSize();
    return kCMIOHardwareNoError;
  }
  HasProperty(address);
  return kCMIOHardwareUnknownPropertyError;
}

OSStatus CObjectInterface::GetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                           const void* qualifierData, UInt32 dataSize, UInt32& dataUsed,
                                           void* data) {
  // HasProperty locks m_MapLock through Contains, so it runs before this function takes its own
  // lock.
  const bool present = HasProperty(address);
  base::CUniqueLock lock(m_MapLock);
  std::shared_ptr<SProperty> p = present ? Find(address) : nullptr;
  // The call fails when the property is missing, data is null, or the caller's buffer is smaller
  // than the property's DataSize.
  if (!p || !data || p->DataSize() > dataSize) {
    // The lock is released before Contains, which takes m_MapLock again.
    lock.Unlock();
    VC_ERROR("kCMIOHardwareUnknownPropertyError %s count(%ld) size %d", GetPropertyName(address.mSelector).c_str(),
             Contains(address) ? 1L : 0L, static_cast<int>(dataSize));
    return kCMIOHardwareUnknownPropertyError;
  }
  if (qualifierDataSize != 0)
    VC_LISTING("\n%s, id: %d type: %d, qualifierDataSize: %d", GetPropertyName(address.mSelector).c_str(),
               static_cast<int>(m_ObjectID), static_cast<int>(p->type), static_cast<int>(qualifierDataSize));
  switch (p->type) {
    case SProperty::kUInt32: {
      // For the can-be-default selector, only the input scope reports the stored value; any other
      // scope reads 0.
      const bool defaultRule = address.mSelector == kCMIODevicePropertyDeviceCanBeDefaultDevice &&
                               address.mScope != kCMIODevicePropertyScopeInput;
      dataUsed = WriteRecord(defaultRule ? UInt32(0) : p->GetUInt32(), data);
      break;
    }
    case SProperty::kFloat64: dataUsed = WriteRecord(p->GetFloat64(), data); break;
    case SProperty::kPidT: dataUsed = WriteRecord(static_cast<SInt32>(p->GetPid()), data); break;
    case SProperty::kString:
      dataUsed = WriteRecord(CFStringCreateWithCString(kCFAllocatorDefault, p->GetString().c_str(),
                                                       kCFStringEncodingUTF8),
                             data);
      break;
    case SProperty::kWString: {
      const std::wstring w = p->GetWString();
      // Each wchar_t is 4 bytes, so a 5-character string hands 20 bytes to CFString as
      // little-endian UTF-32.
      static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32");
      dataUsed = WriteRecord(CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(w.data()),
                                                     static_cast<CFIndex>(w.size() * 4), kCFStringEncodingUTF32LE,
                                                     false),
                             data);
      break;
    }
    case SProperty::kObjectVector: {
      // Children leave this list under this lock before they go, so each is alive here.
      std::vector<CMIOObjectID> ids;
      // Qualify runs before the null test, and null objects pass it, so a null entry is logged and
      // skipped rather than filtered silently.
      for (CObject* o : p->GetObjectVector()) {
        if (!Qualify(address.mSelector, qualifierDataSize, qualifierData, o)) continue;
        if (!o) {
          VC_EVENT("NULL OBJECT");
          continue;
        }
        ids.push_back(o->GetObjectID());
      }
      dataUsed = WriteList(ids, data);
      break;
    }
    case SProperty::kVideoFormat: {
      CMVideoFormatDescriptionRef d = Describe(p->GetVideoFormat());
      // A failed description returns an error without writing dataUsed; the unique lock still
      // unlocks on return.
      if (!d) return kCMIOHardwareUnspecifiedError;
      dataUsed = WriteRecord(d, data);
      break;
    }
    case SProperty::kVideoFormats: {
      CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, nullptr);
      // Formats whose description cannot be made are skipped, so the array may be shorter than the
      // format list, or empty.
      for (const SVideoFormat& f : p->GetVideoFormats())
        if (CMVideoFormatDescriptionRef d = Describe(f)) {
          CFArrayAppendValue(array, d);  // the array, made without callbacks, is the only holder
        }
      dataUsed = WriteRecord(static_cast<CFArrayRef>(array), data);
      break;
    }
    case SProperty::kFloat64Vector: dataUsed = WriteList(p->GetFloat64Vector(), data); break;
    case SProperty::kAudioValueRangeVector: dataUsed = WriteList(p->GetAudioValueRangeVector(), data); break;
    // CFRetain gives the caller its own reference to the clock, separate from the one the property
    // holds.
    case SProperty::kClock: dataUsed = WriteRecord(CFRetain(p->GetClock()), data); break;
    case SProperty::kBoolean: dataUsed = WriteRecord(p->GetBoolean(), data); break;
    default:  // addresses and the audio driver's types are not readable
      return kCMIOHardwareUnknownPropertyError;
  }
  return kCMIOHardwareNoError;
}

OSStatus CObjectInterface::SetPropertyData(const CMIOObjectPropertyAddress* address, UInt32, const void*,
                                           UInt32 dataSize, const void* data) {
  if (!address) return kCMIOHardwareIllegalOperationError;
  base::CUniqueLock lock(m_MapLock);
  std::shared_ptr<SProperty> p = Find(*address);
  // Unknown and read-only properties get the same error, and nothing is stored.
  if (!p || !p->settable) return kCMIOHardwareUnknownPropertyError;
  bool taken = false;
  switch (p->type) {
    case SProperty::kUInt32: taken = TakeValue<UInt32>(*p, dataSize, data); break;
    case SProperty::kPidT: taken = TakeValue<pid_t>(*p, dataSize, data); break;
    case SProperty::kFloat64: taken = TakeValue<Float64>(*p, dataSize, data); break;
    // A Boolean is written as a single UInt8, so the incoming data must be that one byte.
    case SProperty::kBoolean: taken = TakeValue<UInt8>(*p, dataSize, data); break;
    case SProperty::kAddress: taken = TakeValue<CMIOObjectPropertyAddress>(*p, dataSize, data); break;
    case SProperty::kVideoFormat: {
      CMFormatDescriptionRef d = nullptr;
      // The data carries a description pointer, not the description itself. Any other dataSize
      // leaves d null, and the write fails.
      if (dataSize == sizeof d && data) std::memcpy(&d, data, sizeof d);
      // Only a video description names a frame size.
      if (!d || CFGetTypeID(d) != CMFormatDescriptionGetTypeID()) break;
      const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(d);
      if (size.width <= 0 || size.height <= 0) break;
      // The description's media subtype becomes the codec, and its dimensions are mapped to the
      // nearest known resolution type.
      taken = p->SetValue(SVideoFormat{CMFormatDescriptionGetMediaSubType(d),
                                       CVideoResolution::TypeForResolution(size.width, size.height)});
      // The lock is dropped before logging the new frame size.
      lock.Unlock();
      VC_EVENT("%dx%d", size.width, size.height);
      return kCMIOHardwareNoError;
    }
    default: break;
  }
  // A value of the wrong size or type, or an unsettable type, falls through to the error log
  // below.
  if (taken) return kCMIOHardwareNoError;
  lock.Unlock();
  VC_ERROR("CObjectInterface::%s kCMIOHardwareUnknownPropertyError %s property Type_%s", "SetPropertyData",
           GetPropertyName(address->mSelector).c_str(), p->GetType().c_str());
  return kCMIOHardwareUnknownPropertyError;
}

// ---- CObject

CObject::CObject(CMIOHardwarePlugInRef plugInRef, CObject* owner) : m_Owner(owner), m_PlugInRef(plugInRef) {
  // Every object starts with an empty, settable owned-objects list, plus three more global
  // properties set here.
  SetProperty(kCMIOObjectPropertyOwnedObjects, Property(std::vector<CObject*>(), true));
  SetProperty(FourCC("lisa"), Property(Address(0), true));
  SetProperty(FourCC("lisr"), Property(Address(0), true));
  SetProperty(FourCC("lmak"), Property("Zuno Inc.", false));
  if (m_Owner) {
    {
      // The guard is scoped so m_ChildLock is released before UpdateChilds takes it again.
      base::CLockGuard lock(m_Owner->m_ChildLock);
      m_Owner->m_Children.push_back(this);
    }
    m_Owner->UpdateChilds();
  }
}

// The plug-in reference is inherited from the owner; a null owner yields a null reference and no
// parent.
CObject::CObject(CObject* owner) : CObject(owner ? owner->m_PlugInRef : nullptr, owner) {}

CObject::~CObject() {
  // Leaving the owner here keeps FindObject and the owner's owned-objects list from reaching this
  // object once it is gone.
  if (m_Owner) m_Owner->RemoveChild(this);
}

void CObject::RemoveChild(CObject* child) {
  {
    base::CLockGuard lock(m_ChildLock);
    // Erase-remove drops every entry equal to child, including duplicates; a child that is not
    // listed leaves the list unchanged.
    m_Children.erase(std::remove(m_Children.begin(), m_Children.end(), child), m_Children.end());
  }
  UpdateChilds();
}

void CObject::UpdateChilds() {
  base::CLockGuard lock(m_ChildLock);
  // m_MapLock is taken inside SetValue while m_ChildLock is held, which fixes the lock order as
  // child list first, then property map.
  SetValue(kCMIOObjectPropertyOwnedObjects, m_Children);
}

CObject* CObject::FindObject(CMIOObjectID objectID) {
  // The search is depth first, and each level's child lock stays held while its children are
  // searched.
  if (GetObjectID() == objectID) return this;
  base::CLockGuard lock(m_ChildLock);
  for (CObject* child : m_Children)
    if (CObject* found = child->FindObject(objectID)) return found;
  return nullptr;
}

// These base versions refuse. Only objects that override them can be created or registered with
// the host.
OSStatus CObject::CreateObject() { return kCMIOHardwareUnspecifiedError; }

OSStatus CObject::RegisterObject(bool) { return kCMIOHardwareUnspecifiedError; }

OSStatus CObject::PropertiesChanged(UInt32 count, const CMIOObjectPropertyAddress* addresses) {
  return CMIOObjectPropertiesChanged(m_PlugInRef, GetObjectID(), count, addresses);
}

OSStatus CObject::Announce(CMIOObjectPropertySelector selector, CMIOObjectPropertyScope scope) {
  const CMIOObjectPropertyAddress address = Address(selector, scope);
  return PropertiesChanged(1, &address);
}

OSStatus CObject::SetPropertyData(const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                  const void* qualifierData, UInt32 dataSize, const void* data) {
  const OSStatus status = CObjectInterface::SetPropertyData(address, qualifierDataSize, qualifierData, dataSize, data);
  if (status != kCMIOHardwareNoError) return status;
  // After a successful store, the host is told that exactly this one address changed. A failed
  // store is returned without any announcement.
  return PropertiesChanged(1, address);
}
