/*
 * Provides the shared pieces the driver tests build on: a log capture, a host stub, command
 * builders and a fixture. The log capture collects lines from the driver's log hook into one
 * process-wide list under a mutex. The host stub records every announced (object, selector) pair
 * under its own mutex. The builders turn plain arguments into CF command dictionaries. The fixture
 * creates and initializes a driver against the stub, sends commands through the "cmdc" property on
 * the plug-in object, and reads device lists, strings and integers back.
 */
#include "DriverFixture.h"

namespace zuno_audio_test {
namespace {
// Shared by every CLogCapture instance. The mutex guards the list because the hook can run on any
// driver thread.
std::mutex g_LogMutex;
std::vector<SLogLine> g_Lines;
}  // namespace

void CLogCapture::Hook(int priority, const char* line) {
  std::lock_guard<std::mutex> lock(g_LogMutex);
  g_Lines.push_back({priority, line});
}

std::vector<SLogLine> CLogCapture::Lines() {
  std::lock_guard<std::mutex> lock(g_LogMutex);
  // Returns a copy, so callers can iterate without holding the lock.
  return g_Lines;
}

void CLogCapture::Clear() {
  std::lock_guard<std::mutex> lock(g_LogMutex);
  g_Lines.clear();
}

// Counts suffix matches. For example, a line ending in ": done" matches "done", and an empty
// ending matches every line.
int CLogCapture::Count(const std::string& ending) {
  int n = 0;
  for (const auto& l : Lines())
    if (l.text.size() >= ending.size() && l.text.compare(l.text.size() - ending.size(), ending.size(), ending) == 0)
      ++n;
  return n;
}

// iface is the first member of SInterface, so the host ref handed to the driver points at the
// whole SInterface and can be cast back to reach this object.
CHostStub::CHostStub() : m_Interface{{&PropertiesChanged, nullptr}, this} {}

OSStatus CHostStub::PropertiesChanged(AudioServerPlugInHostRef host, AudioObjectID objectID, UInt32 count,
                                      const AudioObjectPropertyAddress* addresses) {
  CHostStub* self = reinterpret_cast<const SInterface*>(host)->self;
  std::lock_guard<std::mutex> lock(self->m_Mutex);
  // Records one entry per address, so a count of zero records nothing.
  for (UInt32 i = 0; i < count; ++i) self->m_Notifications.push_back({objectID, addresses[i].mSelector});
  return 0;
}

std::vector<SNotification> CHostStub::Notifications() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Notifications;
}

int CHostStub::Count(AudioObjectID object, AudioObjectPropertySelector selector) {
  int n = 0;
  // The bool comparison adds 0 or 1 per matching note.
  for (const auto& note : Notifications()) n += note.object == object && note.selector == selector;
  return n;
}

// The kCFType callbacks make the dictionary retain keys and values, so each key can be released
// right after it is set. A repeated key replaces the earlier value. release() hands ownership to
// the returned immutable ref.
cf::CRef<CFDictionaryRef> MakeDictionary(const std::vector<std::pair<const char*, CFTypeRef>>& entries) {
  cf::CRef<CFMutableDictionaryRef> d(
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  for (const auto& e : entries) {
    cf::CRef<CFStringRef> key(CFStringCreateWithCString(nullptr, e.first, kCFStringEncodingUTF8));
    CFDictionarySetValue(d.get(), key.get(), e.second);
  }
  return cf::CRef<CFDictionaryRef>(d.release());
}

cf::CRef<CFDictionaryRef> MakeConnectCommand(int32_t pid) {
  cf::CRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt32Type, &pid));
  return MakeDictionary({{"cmd", CFSTR("connect")}, {"pid", n.get()}});
}

cf::CRef<CFDictionaryRef> MakeCreateDeviceCommand(const char* name, const char* uuid,
                                                  const std::vector<uint32_t>& resolutions) {
  cf::CRef<CFMutableArrayRef> list(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
  for (uint32_t code : resolutions) {
    // Codes are stored as signed 32-bit numbers, so values above INT32_MAX come out negative.
    const auto v = static_cast<int32_t>(code);
    cf::CRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt32Type, &v));
    CFArrayAppendValue(list.get(), n.get());
  }
  cf::CRef<CFStringRef> n(CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8));
  cf::CRef<CFStringRef> u(CFStringCreateWithCString(nullptr, uuid, kCFStringEncodingUTF8));
  return MakeDictionary({{"cmd", CFSTR("create_device")}, {"name", n.get()}, {"uuid", u.get()}, {"resolutions", list.get()}});
}

cf::CRef<CFDictionaryRef> MakeDestroyDeviceCommand(const char* uuid) {
  cf::CRef<CFStringRef> u(CFStringCreateWithCString(nullptr, uuid, kCFStringEncodingUTF8));
  return MakeDictionary({{"cmd", CFSTR("destroy_device")}, {"uuid", u.get()}});
}

cf::CRef<CFDictionaryRef> MakeDestroyAllDevicesCommand() { return MakeDictionary({{"cmd", CFSTR("destroy_all_devices")}}); }

// Uses EXPECT rather than ASSERT because a constructor cannot return early from the test.
CDriverTest::CDriverTest() : m_Driver(CPlugInInterface::Create()) {
  EXPECT_EQ(Table().Initialize(m_Driver, m_Host.Ref()), 0);
}

CDriverTest::~CDriverTest() { Table().Release(m_Driver); }

OSStatus CDriverTest::Send(CFDictionaryRef command) {
  const AudioObjectPropertyAddress address{FourCC("cmdc"), kAudioObjectPropertyScopeWildcard,
                                           kAudioObjectPropertyElementWildcard};
  // The property data is the dictionary ref itself, passed by address with a pointer-sized length.
  return Table().SetPropertyData(m_Driver, kAudioObjectPlugInObject, 0, &address, 0, nullptr, sizeof command, &command);
}

OSStatus CDriverTest::CreatePair(const char* name, const char* uuid) {
  // Creates the device with resolution codes 2 and 4.
  return Send(MakeCreateDeviceCommand(name, uuid, {2, 4}).get());
}

std::vector<AudioObjectID> CDriverTest::DeviceList() {
  const AudioObjectPropertyAddress address{kAudioPlugInPropertyDeviceList, kAudioObjectPropertyScopeGlobal, 0};
  UInt32 size = 0;
  EXPECT_EQ(Table().GetPropertyDataSize(m_Driver, kAudioObjectPlugInObject, 0, &address, 0, nullptr, &size), 0);
  // The extra slot keeps data() non-null when the list is empty. Afterwards, used / 4 converts
  // bytes to IDs.
  std::vector<AudioObjectID> ids(size / 4 + 1);
  UInt32 used = 0;
  EXPECT_EQ(Table().GetPropertyData(m_Driver, kAudioObjectPlugInObject, 0, &address, 0, nullptr, size, &used,
                                    ids.data()),
            0);
  ids.resize(used / 4);
  return ids;
}

std::string CDriverTest::ReadString(AudioObjectID object, AudioObjectPropertySelector selector,
                                    AudioObjectPropertyScope scope) {
  const AudioObjectPropertyAddress address{selector, scope, 0};
  CFStringRef s = nullptr;
  UInt32 used = 0;
  // A failed read returns "<error>" so that tests can compare it as an ordinary string.
  if (Table().GetPropertyData(m_Driver, object, 0, &address, 0, nullptr, sizeof s, &used, &s) != 0) return "<error>";
  cf::CRef<CFStringRef> owned(s);
  // Yields an empty string whenever CF offers no direct UTF-8 pointer for the string.
  const char* text = CFStringGetCStringPtr(s, kCFStringEncodingUTF8);
  return text ? text : "";
}

UInt32 CDriverTest::ReadUInt32(AudioObjectID object, AudioObjectPropertySelector selector,
                               AudioObjectPropertyScope scope) {
  const AudioObjectPropertyAddress address{selector, scope, 0};
  // The preset value is what comes back if the driver does not write v.
  UInt32 v = 0xDEADBEEF, used = 0;
  EXPECT_EQ(Table().GetPropertyData(m_Driver, object, 0, &address, 0, nullptr, sizeof v, &used, &v), 0);
  return v;
}

AudioObjectID CDriverTest::DeviceByUID(const std::string& uid) {
  for (AudioObjectID id : DeviceList())
    if (ReadString(id, kAudioDevicePropertyDeviceUID) == uid) return id;
  // Returns 0 when no device has that UID.
  return 0;
}

// Both timestamps get the same flags. By default only the sample time is marked valid.
AudioServerPlugInIOCycleInfo Cycle(UInt64 counter, Float64 inputTime, Float64 outputTime, UInt32 flags) {
  AudioServerPlugInIOCycleInfo c{};
  c.mIOCycleCounter = counter;
  c.mInputTime.mSampleTime = inputTime;
  c.mInputTime.mFlags = flags;
  c.mOutputTime.mSampleTime = outputTime;
  c.mOutputTime.mFlags = flags;
  return c;
}

}  // namespace zuno_audio_test
