#pragma once
// The DAL object model: every object the plug-in shows the host answers its
// property calls from one map per scope of typed values.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Utils/Property.h"
#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "platform/cmiohost/CMIOHardwarePlugIn.h"

class CObjectInterface {
 public:
  CObjectInterface() = default;
  CObjectInterface(const CObjectInterface&) = delete;
  CObjectInterface& operator=(const CObjectInterface&) = delete;
  virtual ~CObjectInterface() = default;

  virtual void Show();
  virtual bool HasProperty(const CMIOObjectPropertyAddress& address);
  virtual OSStatus IsPropertySettable(const CMIOObjectPropertyAddress& address, Boolean* settable);
  virtual OSStatus GetPropertyDataSize(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                       const void* qualifierData, UInt32* size);
  virtual OSStatus GetPropertyData(const CMIOObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                   const void* qualifierData, UInt32 dataSize, UInt32& dataUsed, void* data);
  virtual OSStatus SetPropertyData(const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                                   const void* qualifierData, UInt32 dataSize, const void* data);

  // Stores the value under the selector in the scope's map, replacing the old one.
  void SetProperty(CMIOObjectPropertySelector selector, std::shared_ptr<SProperty> value,
                   CMIOObjectPropertyScope scope = kCMIOObjectPropertyScopeGlobal);
  // Changes the stored value through its own setter; false when there is none.
  template <typename T>
  bool SetValue(CMIOObjectPropertySelector selector, const T& value,
                CMIOObjectPropertyScope scope = kCMIOObjectPropertyScopeGlobal) {
    base::CLockGuard lock(m_MapLock);
    std::shared_ptr<SProperty> p = Find(Address(selector, scope));
    return p && p->SetValue(value);
  }
  // The stored value, or null.
  std::shared_ptr<SProperty> GetProperty(CMIOObjectPropertySelector selector,
                                         CMIOObjectPropertyScope scope = kCMIOObjectPropertyScopeGlobal);
  static CMIOObjectPropertyAddress Address(CMIOObjectPropertySelector selector,
                                           CMIOObjectPropertyScope scope = kCMIOObjectPropertyScopeGlobal,
                                           CMIOObjectPropertyElement element = kCMIOObjectPropertyElementMain);
  // The CoreMediaIO constant's name of a selector for log lines; its four characters when unknown.
  static std::string GetPropertyName(CMIOObjectPropertySelector selector);

  CMIOObjectID GetObjectID() const { return m_ObjectID; }
  CMIOClassID GetClassID() const { return m_ClassID; }

 protected:
  void SetObjectID(CMIOObjectID id) { m_ObjectID = id; }
  void SetClassID(CMIOClassID id) { m_ClassID = id; }

 private:
  using Map = std::map<CMIOObjectPropertySelector, std::shared_ptr<SProperty>>;
  Map& MapOf(CMIOObjectPropertyScope scope) REQUIRES(m_MapLock);
  std::shared_ptr<SProperty> Find(const CMIOObjectPropertyAddress& address) REQUIRES(m_MapLock);
  bool Contains(const CMIOObjectPropertyAddress& address);

  std::atomic<CMIOObjectID> m_ObjectID{0};
  std::atomic<CMIOClassID> m_ClassID{0};
  // Values are replaced, written and read out only under this lock.
  base::CMutex m_MapLock;
  Map m_Global GUARDED_BY(m_MapLock);
  Map m_Input GUARDED_BY(m_MapLock);
  Map m_Output GUARDED_BY(m_MapLock);
};

class CObject : public CObjectInterface {
 public:
  CObject(CMIOHardwarePlugInRef plugInRef, CObject* owner);
  explicit CObject(CObject* owner);
  // Leaves the owner's children, so the owner never lists a freed object.
  ~CObject() override;

  OSStatus SetPropertyData(const CMIOObjectPropertyAddress* address, UInt32 qualifierDataSize,
                           const void* qualifierData, UInt32 dataSize, const void* data) override;
  virtual OSStatus CreateObject();
  virtual OSStatus RegisterObject(bool publish);
  virtual OSStatus PropertiesChanged(UInt32 count, const CMIOObjectPropertyAddress* addresses);

  // This object or the first match among its children, depth first; null when none.
  CObject* FindObject(CMIOObjectID objectID);
  // 'ownd' becomes the current child list.
  void UpdateChilds();
  // Announces one global property.
  OSStatus Announce(CMIOObjectPropertySelector selector,
                    CMIOObjectPropertyScope scope = kCMIOObjectPropertyScopeGlobal);

 protected:
  CObject* Owner() const { return m_Owner; }
  CMIOHardwarePlugInRef PlugInRef() const { return m_PlugInRef; }

 private:
  void RemoveChild(CObject* child);

  CObject* const m_Owner;
  const CMIOHardwarePlugInRef m_PlugInRef;
  base::CMutex m_ChildLock;
  std::vector<CObject*> m_Children GUARDED_BY(m_ChildLock);
};
