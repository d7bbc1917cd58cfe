#pragma once
// The object model every published object shares: ID, class, owner, one property
// map per scope and the five property operations the host calls.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Utils/Property.h"
#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"

class CObjectInterface {
 public:
  CObjectInterface(AudioObjectID objectID, AudioClassID classID, AudioClassID baseClassID, AudioObjectID ownerID,
                   AudioServerPlugInHostRef host);
  CObjectInterface(const CObjectInterface&) = delete;
  CObjectInterface& operator=(const CObjectInterface&) = delete;

  virtual void Activate() { m_Active = true; }
  virtual void Deactivate() { m_Active = false; }
  virtual ~CObjectInterface() = default;
  virtual AudioObjectID GetOwnerID() const { return m_OwnerID; }
  virtual bool HasProperty(const AudioObjectPropertyAddress& address);
  virtual OSStatus IsPropertySettable(const AudioObjectPropertyAddress& address, Boolean* settable);
  virtual OSStatus GetPropertyDataSize(const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                       const void* qualifierData, UInt32* size);
  virtual OSStatus GetPropertyData(const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                   const void* qualifierData, UInt32 dataSize, UInt32& dataUsed, void* data);
  virtual OSStatus SetPropertyData(const AudioObjectPropertyAddress& address, UInt32 qualifierDataSize,
                                   const void* qualifierData, UInt32 dataSize, const void* data);

  // Stores the value under the selector in the scope's map, replacing the old one.
  void SetProperty(AudioObjectPropertySelector selector, std::shared_ptr<SProperty> value,
                   AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal);
  static AudioObjectPropertyAddress Address(AudioObjectPropertySelector selector,
                                            AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal,
                                            AudioObjectPropertyElement element = kAudioObjectPropertyElementMain);
  // Tells the host; 0 while no host is known.
  OSStatus PropertiesChanged(UInt32 count, const AudioObjectPropertyAddress* addresses);

  AudioObjectID GetObjectID() const { return m_ObjectID; }
  bool IsActive() const { return m_Active; }

  // Object IDs of the process: the next one goes to the next object built.
  static std::atomic<UInt32> s_object_id;
  static AudioObjectID NextObjectID() { return s_object_id.fetch_add(1); }

 protected:
  void SetHost(AudioServerPlugInHostRef host) { m_Host = host; }
  AudioServerPlugInHostRef Host() const { return m_Host; }

 private:
  using Map = std::map<AudioObjectPropertySelector, std::shared_ptr<SProperty>>;
  Map& MapOf(AudioObjectPropertyScope scope) REQUIRES(m_MapLock);
  std::shared_ptr<SProperty> Find(const AudioObjectPropertyAddress& address) REQUIRES(m_MapLock);

  // Values are replaced, written and read out only under this lock.
  base::CMutex m_MapLock;
  Map m_Global GUARDED_BY(m_MapLock);
  Map m_Input GUARDED_BY(m_MapLock);
  Map m_Output GUARDED_BY(m_MapLock);
  const AudioObjectID m_ObjectID;
  const AudioObjectID m_OwnerID;
  std::atomic<bool> m_Active{false};
  std::atomic<AudioServerPlugInHostRef> m_Host;
};

class CObject : public CObjectInterface {
 public:
  CObject(AudioServerPlugInDriverRef driverRef, AudioServerPlugInHostRef host, AudioObjectID objectID,
          AudioClassID classID, CObject* owner, AudioClassID baseClassID);
  AudioObjectID GetOwnerID() const override { return m_Owner ? m_Owner->GetObjectID() : 0; }
  // This object or the first match in its children, depth first; null when none.
  CObject* FindObject(AudioObjectID objectID);

 protected:
  CObject* const m_Owner;
  const AudioServerPlugInDriverRef m_DriverRef;
  // Filled while the owner is built, read only afterwards.
  std::vector<CObject*> m_Children;
};

// The constant name of a selector for log lines; its four characters when unknown.
std::string GetPropertyName(AudioObjectPropertySelector selector);
// The four characters of a code, most significant first.
std::string FourCCText(UInt32 code);
