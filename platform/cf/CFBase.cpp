// Reference counting, type ids, equality and descriptions of every CF object.
#include <cstdio>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/cf/CFInternal.h"

namespace cf {
namespace {

// Names of types registered at run time, keyed by id. The mutex guards the map because
// registration and lookup may come from different threads.
struct SRegistry {
  std::mutex mutex;
  std::map<CFTypeID, std::string> names;
};
// Registered ids start above every fixed built-in id.
constexpr CFTypeID kFirstRegistered = 1000;

SRegistry& Registry() {
  // Built on first use.
  static SRegistry registry;
  return registry;
}

}  // namespace

void CRefObject::Retain() const {
  // Immortal objects are never counted, and so never deleted.
  if (!m_Immortal) m_Refs.fetch_add(1, std::memory_order_relaxed);
}

void CRefObject::Release() const {
  if (m_Immortal) return;
  // fetch_sub returns the count before the decrement, so only the release that takes it from 1 to
  // 0 deletes. acq_rel makes other owners' earlier writes visible before the delete.
  if (m_Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// The id follows from the name alone, so a plug-in with its own copy of this
// layer and its host agree on every type (FNV-1a of the name).
CFTypeID RegisterType(const char* name) {
  uint32_t hash = 2166136261u;
  for (const char* c = name; *c; ++c) hash = (hash ^ static_cast<uint8_t>(*c)) * 16777619u;
  // The modulo keeps the id below 1000 + 0x7FFFFFFF. emplace keeps the name first stored under an
  // id, so registering a name twice changes nothing.
  const CFTypeID id = kFirstRegistered + hash % 0x7FFFFFFFu;
  SRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.names.emplace(id, name);
  return id;
}

const char* TypeName(CFTypeID type) {
  switch (type) {
    case kTypeString: return "CFString";
    case kTypeNumber: return "CFNumber";
    case kTypeBoolean: return "CFBoolean";
    case kTypeData: return "CFData";
    case kTypeArray: return "CFArray";
    case kTypeDictionary: return "CFDictionary";
    case kTypeURL: return "CFURL";
    case kTypeBundle: return "CFBundle";
    case kTypeUUID: return "CFUUID";
    default: break;
  }
  SRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.names.find(type);
  // Ids with no registered name describe as "CFType". The returned pointer stays valid because
  // names are never erased.
  return it == r.names.end() ? "CFType" : it->second.c_str();
}

std::string DescriptionHead(const CRefObject& obj) {
  char head[64];
  std::snprintf(head, sizeof head, " %p>", static_cast<const void*>(&obj));
  return std::string("<") + TypeName(obj.TypeID()) + head;
}

}  // namespace cf

namespace {
struct SNullAllocatorTag {};
const SNullAllocatorTag g_nullAllocator{};
}  // namespace
const CFAllocatorRef kCFAllocatorNull = reinterpret_cast<CFAllocatorRef>(&g_nullAllocator);

CFTypeRef CFRetain(CFTypeRef ref) {
  if (ref) cf::Obj(ref)->Retain();
  return ref;
}

void CFRelease(CFTypeRef ref) {
  if (ref) cf::Obj(ref)->Release();
}

// Null gives 0 here, in CFGetTypeID and in CFHash.
CFIndex CFGetRetainCount(CFTypeRef ref) { return ref ? cf::Obj(ref)->RetainCount() : 0; }

CFTypeID CFGetTypeID(CFTypeRef ref) { return ref ? cf::Obj(ref)->TypeID() : 0; }

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  // Identical pointers, including two nulls, are equal. Type ids are matched before Equal, because
  // each Equal override casts the other object to its own type.
  if (a == b) return true;
  if (!a || !b) return false;
  const cf::CRefObject* x = cf::Obj(a);
  const cf::CRefObject* y = cf::Obj(b);
  return x->TypeID() == y->TypeID() && x->Equal(*y);
}

CFHashCode CFHash(CFTypeRef ref) { return ref ? cf::Obj(ref)->Hash() : 0; }

CFStringRef CFCopyDescription(CFTypeRef ref) {
  if (!ref) return nullptr;
  const cf::CRefObject* o = cf::Obj(ref);
  return new __CFString(cf::DescriptionHead(*o) + o->Describe());
}

void CFShow(CFTypeRef ref) {
  if (!ref) {
    std::fprintf(stderr, "(null)\n");
    return;
  }
  // A string shows its text, anything else its description.
  if (const auto* s = CFCast<__CFString>(ref, cf::kTypeString)) {
    std::fprintf(stderr, "%s\n", s->text.c_str());
    return;
  }
  cf::CRef<CFStringRef> d(CFCopyDescription(ref));
  std::fprintf(stderr, "%s\n", d.get()->text.c_str());
}
