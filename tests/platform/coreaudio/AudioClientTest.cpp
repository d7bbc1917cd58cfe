// The client calls against a host serving the built driver over its socket.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <vector>
#include <memory>
#include <thread>

#include "platform/coreaudio/AudioHardware.h"
#include "hosts/audiohost/AudioHostServer.h"
#include "platform/coreaudio/HostProtocol.h"
#include "tests/common/ProgramFolder.h"
#include "tests/common/WaitFor.h"

using test_common::Sleep;
using test_common::WaitFor;

namespace {

using namespace std::chrono_literals;

// The plug-in's device list, in global scope on the main element. It is read both on the system
// object and on the plug-in.
const AudioObjectPropertyAddress kDeviceList{kAudioPlugInPropertyDeviceList, kAudioObjectPropertyScopeGlobal, 0};

// Atomic, because the test thread reads it in WaitFor while the listener counts.
std::atomic<int> g_DeviceListChanges{0};

OSStatus CountChanges(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void*) {
  ++g_DeviceListChanges;
  return 0;
}

class AudioClient : public ::testing::Test {
 protected:
  // Points the platform folder at a fresh folder once for the whole suite, before any fixture
  // builds its host and server.
  static void SetUpTestSuite() {
    const std::string dir = test_common::NewFolder("zunoaudio");
    ASSERT_FALSE(dir.empty());
    setenv("ZUNO_PLATFORM_DIR", dir.c_str(), 1);
  }
  // Each test loads the built audio bundle through its factory function and serves it at the host
  // socket, and the client calls then go over that socket.
  AudioClient()
      : host(std::make_unique<CAudioHost>(ZUNO_AUDIO_BUNDLE, "ZunoAudio_Create")),
        server(std::make_unique<CAudioHostServer>(*host, audiohost::SocketPath())) {}

  // Passes `text` as the qualifier of a translation property on the system object. id starts at
  // 99, so a call that writes nothing shows.
  AudioObjectID Translate(UInt32 selector, CFStringRef text) {
    const AudioObjectPropertyAddress address{selector, kAudioObjectPropertyScopeGlobal, 0};
    AudioObjectID id = 99;
    UInt32 size = sizeof id;
    EXPECT_EQ(AudioObjectGetPropertyData(CAudioHost::kAudioObjectSystemObject, &address, sizeof text, &text, &size, &id),
              0);
    return id;
  }
  OSStatus Send(AudioObjectID plugIn, CFDictionaryRef command) {
    // The command property in wildcard scope and on every element. The dictionary goes by pointer,
    // which is why its size is sizeof command.
    const AudioObjectPropertyAddress cmdc{FourCC("cmdc"), kAudioObjectPropertyScopeWildcard, 0xFFFFFFFFu};
    return AudioObjectSetPropertyData(plugIn, &cmdc, 0, nullptr, sizeof command, &command);
  }
  static cf::CRef<CFDictionaryRef> Create(CFStringRef uuid) {
    // A create command with a name and a uuid. The tests then find the device by uids built from
    // that uuid.
    const void* keys[] = {CFSTR("cmd"), CFSTR("name"), CFSTR("uuid")};
    const void* values[] = {CFSTR("create_device"), CFSTR("Cam"), uuid};
    return cf::CRef<CFDictionaryRef>(CFDictionaryCreate(nullptr, keys, values, 3, &kCFTypeDictionaryKeyCallBacks,
                                                        &kCFTypeDictionaryValueCallBacks));
  }

  std::unique_ptr<CAudioHost> host;
  std::unique_ptr<CAudioHostServer> server;
};

// A list with nothing in it, as when the application's devices went.
TEST_F(AudioClient, AnEmptyListReadsAsNoBytes) {
  AudioObjectID list[4] = {};
  UInt32 size = sizeof list;
  ASSERT_EQ(AudioObjectGetPropertyData(CAudioHost::kPlugInObjectID, &kDeviceList, 0, nullptr, &size, list), 0);
  // No devices exist yet, so the size comes back 0 although the buffer had room for four ids.
  EXPECT_EQ(size, 0u);
}

TEST_F(AudioClient, CommandsNamesAndListenersOverTheSocket) {
  const AudioObjectID plugIn = Translate(FourCC("bidp"), CFSTR("com.zuno.ZunoAudio"));
  ASSERT_EQ(plugIn, CAudioHost::kPlugInObjectID);
  ASSERT_EQ(AudioObjectAddPropertyListener(CAudioHost::kAudioObjectSystemObject, &kDeviceList, &CountChanges, nullptr),
            0);
  // Taken before the create command, so a later change can only come from it.
  const int before = g_DeviceListChanges;
  ASSERT_EQ(Send(plugIn, Create(CFSTR("U1")).get()), 0);
  const void* keys[] = {CFSTR("cmd")};
  const void* values[] = {CFSTR("reboot")};
  cf::CRef<CFDictionaryRef> reboot(
      CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  // An unknown command answers 'nope'.
  EXPECT_EQ(Send(plugIn, reboot.get()), FourCC("nope"));

  // Waits up to 5 s, in 5 ms steps, for the listener to be told of the new device.
  WaitFor([&] { return g_DeviceListChanges != before; }, Sleep(5ms), 5s);
  EXPECT_GT(g_DeviceListChanges.load(), before);

  EXPECT_EQ(Translate(kAudioPlugInPropertyTranslateUIDToDevice, CFSTR("aud_U1_source")), 4u);
  AudioObjectID list[4] = {};
  UInt32 size = sizeof list;
  ASSERT_EQ(AudioObjectGetPropertyData(plugIn, &kDeviceList, 0, nullptr, &size, list), 0);
  // Two ids, 8 bytes: object 2, then object 4, which is the "_source" device.
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(list[0], 2u);
  EXPECT_EQ(list[1], 4u);
  const AudioObjectPropertyAddress name{kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, 0};
  CFStringRef text = nullptr;
  size = sizeof text;
  ASSERT_EQ(AudioObjectGetPropertyData(4, &name, 0, nullptr, &size, &text), 0);
  EXPECT_STREQ(CFStringGetCStringPtr(text, kCFStringEncodingUTF8), "Cam_source");
  // The returned name is a CF object the caller must release.
  CFRelease(text);
  EXPECT_TRUE(AudioObjectHasProperty(2, &name));
  const AudioObjectPropertyAddress icon{kAudioDevicePropertyIcon, kAudioObjectPropertyScopeGlobal, 0};
  CFURLRef url = nullptr;
  size = sizeof url;
  ASSERT_EQ(AudioObjectGetPropertyData(2, &icon, 0, nullptr, &size, &url), 0);
  UInt8 path[1024];
  ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, path, sizeof path));
  // The icon URL points into the loaded bundle's Resources folder.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(path)), std::string(ZUNO_AUDIO_BUNDLE) + "/Resources/MyIcon.icns");
  CFRelease(url);
  const AudioObjectPropertyAddress who{FourCC("zzzz"), kAudioObjectPropertyScopeGlobal, 0};
  UInt32 value = 0;
  size = sizeof value;
  // A selector no object knows answers 'who?'.
  EXPECT_EQ(AudioObjectGetPropertyData(2, &who, 0, nullptr, &size, &value), FourCC("who?"));
  EXPECT_EQ(AudioObjectRemovePropertyListener(CAudioHost::kAudioObjectSystemObject, &kDeviceList, &CountChanges,
                                              nullptr),
            0);
}

TEST_F(AudioClient, AVanishedHostAnswersAnErrorAndAReturningOneIsFoundAgain) {
  ASSERT_TRUE(AudioObjectHasProperty(CAudioHost::kAudioObjectSystemObject, &kDeviceList));
  // With the server gone, client calls answer 'stop' instead of blocking.
  server.reset();
  UInt32 size = 0;
  EXPECT_EQ(AudioObjectGetPropertyDataSize(CAudioHost::kAudioObjectSystemObject, &kDeviceList, 0, nullptr, &size),
            FourCC("stop"));
  // A server started again at the same path is found on the very next call.
  server = std::make_unique<CAudioHostServer>(*host, audiohost::SocketPath());
  EXPECT_EQ(AudioObjectGetPropertyDataSize(CAudioHost::kAudioObjectSystemObject, &kDeviceList, 0, nullptr, &size), 0);
}

// A listener that asks the host from inside its call gets the answer.
struct SGoneReader {
  std::mutex mutex;
  std::vector<std::pair<OSStatus, UInt32>> reads;
  // Reads the changed property from inside its own notification. The mutex guards reads, which the
  // listener fills while the test polls Count.
  static OSStatus Listener(AudioObjectID object, UInt32, const AudioObjectPropertyAddress* addresses, void* data) {
    auto* self = static_cast<SGoneReader*>(data);
    UInt32 value = 99;
    UInt32 size = sizeof value;
    const OSStatus status = AudioObjectGetPropertyData(object, addresses, 0, nullptr, &size, &value);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->reads.emplace_back(status, value);
    return 0;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return reads.size();
  }
};

// What the hidden output device is given: each frame carries its own sample time.
Float32 Mark(Float64 sample) { return static_cast<Float32>(std::fmod(sample, 1000.0) + 1.0); }

// Each frame's mark is written into both interleaved channels, and the byte count over 8 is the
// frame count of two Float32 channels. Mark adds 1 to an integer from 0 to 999, so every played
// frame is nonzero and held exactly.
OSStatus PlayMarks(AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
                   AudioBufferList* output, const AudioTimeStamp* time, void* data) {
  auto* calls = static_cast<std::atomic<int>*>(data);
  ++*calls;
  auto* frames = static_cast<Float32*>(output->mBuffers[0].mData);
  const UInt32 count = output->mBuffers[0].mDataByteSize / 8;
  for (UInt32 i = 0; i < count; ++i) frames[2 * i] = frames[2 * i + 1] = Mark(time->mSampleTime + i);
  return 0;
}

TEST_F(AudioClient, ListenersMayAskTheHostAndAreGoneWhenRemoved) {
  ASSERT_EQ(Send(CAudioHost::kPlugInObjectID, Create(CFSTR("U2")).get()), 0);
  const AudioObjectID microphone = Translate(kAudioPlugInPropertyTranslateUIDToDevice, CFSTR("aud_U2"));
  const AudioObjectPropertyAddress gone{kAudioDevicePropertyDeviceIsRunningSomewhere, kAudioObjectPropertyScopeWildcard,
                                        0xFFFFFFFFu};
  SGoneReader reader;
  ASSERT_EQ(AudioObjectAddPropertyListener(microphone, &gone, &SGoneReader::Listener, &reader), 0);
  // Starting IO on the microphone makes it run somewhere, so the listener fires once and reads 1.
  ASSERT_EQ(host->StartIO(microphone, 7, [](const AudioTimeStamp&, Float32*, UInt32) {}), 0);
  ASSERT_TRUE(WaitFor([&] { return reader.Count() == 1; }, Sleep(5ms), 5s));
  EXPECT_EQ(reader.reads[0], std::make_pair(OSStatus(0), UInt32(1)));
  EXPECT_EQ(AudioObjectRemovePropertyListener(microphone, &gone, &SGoneReader::Listener, &reader), 0);
  ASSERT_EQ(host->StopIO(microphone, 7), 0);
  // Stopping IO changes the property again, but the removed listener must not be called.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(reader.Count(), 1u);
}

TEST_F(AudioClient, AnOutputProcedurePlaysAtTheSampleTimesItIsGiven) {
  ASSERT_EQ(Send(CAudioHost::kPlugInObjectID, Create(CFSTR("U3")).get()), 0);
  const AudioObjectID source = Translate(kAudioPlugInPropertyTranslateUIDToDevice, CFSTR("aud_U3_source"));
  const AudioObjectID microphone = Translate(kAudioPlugInPropertyTranslateUIDToDevice, CFSTR("aud_U3"));
  AudioDeviceIOProcID id = nullptr;
  // Object 0 is no device, so it gets no IO procedure.
  EXPECT_EQ(AudioDeviceCreateIOProcID(0, &PlayMarks, nullptr, &id), kAudioHardwareBadDeviceError);
  std::atomic<int> calls{0};
  ASSERT_EQ(AudioDeviceCreateIOProcID(source, &PlayMarks, &calls, &id), 0);
  ASSERT_EQ(AudioDeviceStart(source, id), 0);

  std::mutex mutex;
  int matching = 0, wrong = 0;
  ASSERT_EQ(host->AddClient(microphone, 7, getpid(), nullptr), 0);
  ASSERT_EQ(host->StartIO(microphone, 7,
                          [&](const AudioTimeStamp& time, Float32* frames, UInt32 count) {
                            std::lock_guard<std::mutex> lock(mutex);
                            for (UInt32 i = 0; i < count; ++i) {
                              // A captured frame must carry the mark of its own sample time, so
                              // any offset between playing and capturing counts as wrong.
                              if (frames[2 * i] == 0.0f) continue;  // not played (yet)
                              ++(frames[2 * i] == Mark(time.mSampleTime + i) ? matching : wrong);
                            }
                          }),
            0);
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    // 1024 matching frames.
    return matching >= 1024;  // a few cycles, also on slow (instrumented) runs
  }, Sleep(5ms), 5s));
  ASSERT_EQ(AudioDeviceStop(source, id), 0);
  const int after = calls;
  std::this_thread::sleep_for(50ms);
  // Stopped means no further call.
  EXPECT_EQ(calls.load(), after);  // stopped means no further call
  EXPECT_EQ(AudioDeviceDestroyIOProcID(source, id), 0);
  EXPECT_EQ(host->RemoveClient(microphone, 7), 0);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
