#pragma once
// A driver in the test's own process: log lines through the hook, the host's
// notifications recorded, commands built as the application builds them.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ZunoAudio/Log.h"
#include "ZunoAudio/PlugInInterface.h"

namespace zuno_audio_test {

struct SLogLine {
  int priority;
  std::string text;
};

class CLogCapture {
 public:
  CLogCapture() { utils::SetLogHook(&Hook); Clear(); }
  ~CLogCapture() { utils::SetLogHook(nullptr); }
  static std::vector<SLogLine> Lines();
  static void Clear();
  // Lines that end with the text (what follows "[Zuno][ZunoAudio] <function> <line>: ").
  static int Count(const std::string& ending);

 private:
  static void Hook(int priority, const char* line);
};

struct SNotification {
  AudioObjectID object;
  AudioObjectPropertySelector selector;
};

// The host side the driver announces property changes to.
class CHostStub {
 public:
  CHostStub();
  std::vector<SNotification> Notifications();
  int Count(AudioObjectID object, AudioObjectPropertySelector selector);
  AudioServerPlugInHostRef Ref() const { return &m_Interface.iface; }

 private:
  static OSStatus PropertiesChanged(AudioServerPlugInHostRef host, AudioObjectID objectID, UInt32 count,
                                    const AudioObjectPropertyAddress* addresses);
  struct SInterface {
    AudioServerPlugInHostInterface iface;
    CHostStub* self;
  } m_Interface;
  std::mutex m_Mutex;
  std::vector<SNotification> m_Notifications;
};

// The application's four commands.
cf::CRef<CFDictionaryRef> MakeConnectCommand(int32_t pid);
cf::CRef<CFDictionaryRef> MakeCreateDeviceCommand(const char* name, const char* uuid,
                                                  const std::vector<uint32_t>& resolutions);
cf::CRef<CFDictionaryRef> MakeDestroyDeviceCommand(const char* uuid);
cf::CRef<CFDictionaryRef> MakeDestroyAllDevicesCommand();
// Any dictionary of string keys and values.
cf::CRef<CFDictionaryRef> MakeDictionary(const std::vector<std::pair<const char*, CFTypeRef>>& entries);

// A created and initialized driver; released at the end.
class CDriverTest : public ::testing::Test {
 protected:
  CDriverTest();
  ~CDriverTest() override;

  AudioServerPlugInDriverInterface& Table() { return **m_Driver; }
  OSStatus Send(CFDictionaryRef command);
  OSStatus CreatePair(const char* name, const char* uuid);
  std::vector<AudioObjectID> DeviceList();
  std::string ReadString(AudioObjectID object, AudioObjectPropertySelector selector,
                         AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal);
  UInt32 ReadUInt32(AudioObjectID object, AudioObjectPropertySelector selector,
                    AudioObjectPropertyScope scope = kAudioObjectPropertyScopeGlobal);
  AudioObjectID DeviceByUID(const std::string& uid);

  CLogCapture m_Log;
  CHostStub m_Host;
  AudioServerPlugInDriverRef m_Driver;
};

AudioServerPlugInIOCycleInfo Cycle(UInt64 counter, Float64 inputTime, Float64 outputTime,
                                   UInt32 flags = kAudioTimeStampSampleTimeValid);

}  // namespace zuno_audio_test
