// The client calls against a host serving the built driver over its socket.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/audiohost/AudioHardware.h"
#include "platform/audiohost/AudioHostServer.h"
#include "platform/audiohost/HostProtocol.h"

namespace {

using namespace std::chrono_literals;

// The plug-in device-list address in global scope, element 0, used by the listener in the first
// test and by the vanished-host probe in the second.
const AudioObjectPropertyAddress kDeviceList{kAudioPlugInPropertyDeviceList, kAudioObjectPropertyScopeGlobal, 0};

// Atomic because the test thread polls it while the listener callback increments it.
std::atomic<int> g_DeviceListChanges{0};

OSStatus CountChanges(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void*) {
  ++g_DeviceListChanges;
  return 0;
}

class AudioClient : public ::testing::Test {
 protected:
  // Runs once for the suite, before any fixture builds a host; the buffer is static because
  // mkdtemp rewrites the XXXXXX in place, and setenv overwrites any earlier value.
  static void SetUpTestSuite() {
    static char dir[] = "/tmp/zunoaudioXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    setenv("ZUNO_PLATFORM_DIR", dir, 1);
  }
  // Each test gets its own host loaded from the built bundle through its factory name, plus a
  // server on the protocol's socket path; member order creates the host before the server that
  // refers to it.
  AudioClient()
      : host(std::make_unique<CAudioHost>(ZUNO_AUDIO_BUNDLE, "ZunoAudio_Create")),
        server(std::make_unique<CAudioHostServer>(*host, audiohost::SocketPath())) {}

  // The text goes in as the qualifier of a translation selector on the system object; id starts at
  // 99 so an unchanged result cannot pass for the plug-in or device ids the tests expect.
  AudioObjectID Translate(UInt32 selector, CFStringRef text) {
    const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal, 0};
    AudioObjectID id = 99;
    UInt32 size = sizeof id;
    EXPECT_EQ(AudioObjectGetPropertyData(CAudioHost::kAudioObjectSystemObject, &address, sizeof text, &text, &size, &id),
              0);
    return id;
  }
  // A command is the dictionary reference itself written to the 'cmdc' property, with wildcard
  // scope and element.
  OSStatus Send(AudioObjectID plugIn, CFDictionaryRef command) {
    const AudioObjectPropertyAddress cmdc{FourCC("cmdc"), kAudioObjectPropertyScopeWildcard, 0xFFFFFFFFu};
    return AudioObjectSetPropertyData(plugIn, &cmdc, 0, nullptr, sizeof command, &command);
  }
  // A create_device command named Cam for the given uuid.
  static cf::CRef<CFDictionaryRef> Create(CFStringRef uuid) {
    const void* keys[] = {CFSTR("cmd"), CFSTR("name"), CFSTR("uuid")};
    const void* values[] = {CFSTR("create_device"), CFSTR("Cam"), uuid};
    return cf::CRef<CFDictionaryRef>(CFDictionaryCreate(nullptr, keys, values, 3, &kCFTypeDictionaryKeyCallBacks,
                                                        &kCFTypeDictionaryValueCallBacks));
  }

  std::unique_ptr<CAudioHost> host;
  std::unique_ptr<CAudioHostServer> server;
};

TEST_F(AudioClient, CommandsNamesAndListenersOverTheSocket) {
  const AudioObjectID plugIn = Translate(FourCC("bidp"), CFSTR("com.zuno.ZunoAudio"));
  ASSERT_EQ(plugIn, CAudioHost::kPlugInObjectID);
  ASSERT_EQ(AudioObjectAddPropertyListener(CAudioHost::kAudioObjectSystemObject, &kDeviceList, &CountChanges, nullptr),
            0);
  const int before = g_DeviceListChanges;
  // create_device should succeed and change the device list, while the unknown reboot command
  // answers 'nope'.
  ASSERT_EQ(Send(plugIn, Create(CFSTR("U1")).get()), 0);
  const void* keys[] = {CFSTR("cmd")};
  const void* values[] = {CFSTR("reboot")};
  cf::CRef<CFDictionaryRef> reboot(
      CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  EXPECT_EQ(Send(plugIn, reboot.get()), FourCC("nope"));

  // The list change reaches the listener asynchronously, so the test polls every 5 ms for up to 5
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (g_DeviceListChanges == before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_GT(g_DeviceListChanges.load(), before);

  // The device made for U1 is found by its source UID as object 4.
  EXPECT_EQ(Translate(kAudioPlugInPropertyTranslateUIDToDevice, CFSTR("aud_U1_source")), 4u);
  AudioObjectID list[4] = {};
  UInt32 size = sizeof list;
  ASSERT_EQ(AudioObjectGetPropertyData(plugIn, &kDeviceList, 0, nullptr, &size, list), 0);
  // 8 bytes are two object ids: 2 and the new device 4.
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(list[0], 2u);
  EXPECT_EQ(list[1], 4u);
  const AudioObjectPropertyAddress name{kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, 0};
  CFStringRef text = nullptr;
  size = sizeof text;
  ASSERT_EQ(AudioObjectGetPropertyData(4, &name, 0, nullptr, &size, &text), 0);
  EXPECT_STREQ(CFStringGetCStringPtr(text, kCFStringEncodingUTF8), "Cam_source");
  CFRelease(text);
  EXPECT_TRUE(AudioObjectHasProperty(2, &name));
  const AudioObjectPropertyAddress icon{kAudioDevicePropertyIcon, kAudioObjectPropertyScopeGlobal, 0};
  CFURLRef url = nullptr;
  size = sizeof url;
  // The icon URL of device 2 must resolve into the bundle's Resources folder.
  ASSERT_EQ(AudioObjectGetPropertyData(2, &icon, 0, nullptr, &size, &url), 0);
  UInt8 path[1024];
  ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, path, sizeof path));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(path)), std::string(ZUNO_AUDIO_BUNDLE) + "/Resources/MyIcon.icns");
  CFRelease(url);
  const AudioObjectPropertyAddress who{FourCC("zzzz"), kAudioObjectPropertyScopeGlobal, 0};
  UInt32 value = 0;
  size = sizeof value;
  // An unknown selector answers 'who?'.
  EXPECT_EQ(AudioObjectGetPropertyData(2, &who, 0, nullptr, &size, &value), FourCC("who?"));
  EXPECT_EQ(AudioObjectRemovePropertyListener(CAudioHost::kAudioObjectSystemObject, &kDeviceList, &CountChanges,
                                              nullptr),
            0);
}

TEST_F(AudioClient, AVanishedHostAnswersAnErrorAndAReturningOneIsFoundAgain) {
  ASSERT_TRUE(AudioObjectHasProperty(CAudioHost::kAudioObjectSystemObject, &kDeviceList));
  // Destroying the server makes the next call fail with 'stop'; a new server on the same path must
  // be found again by the client.
  server.reset();
  UInt32 size = 0;
  EXPECT_EQ(AudioObjectGetPropertyDataSize(CAudioHost::kAudioObjectSystemObject, &kDeviceList, 0, nullptr, &size),
            FourCC("stop"));
  server = std::make_unique<CAudioHostServer>(*host, audiohost::SocketPath());
  EXPECT_EQ(AudioObjectGetPropertyDataSize(CAudioHost::kAudioObjectSystemObject, &kDeviceList, 0, nullptr, &size), 0);
}

}  // namespace
