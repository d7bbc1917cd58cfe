// The plug-in object in the application (producer) and in a camera user
// (consumer), with a camera assistant between them: reference counts, commands,
// cameras, stream requests, frames and drops.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "Utils/PlugInLog.h"
#include "ZunoVirtualCam/PlugInInterface.h"
#include "platform/cf/BinaryCoding.h"
#include "platform/cmioext/UptimeClock.h"
#include "platform/cmiohost/DalHost.h"
#include "platform/cmiohost/MainBundle.h"
#include "platform/cmiohost/RunLoop.h"
#include "tests/ZunoVirtualCam/DalFixture.h"
#include "tests/common/OwnProgram.h"
#include "tests/common/PlatformFolder.h"

namespace {

using daltest::DalFixture;

std::mutex g_LogMutex;
// Never destroyed: plug-in threads may still log while the process ends.
std::vector<std::string>& g_Lines = *new std::vector<std::string>();
void Capture(int, const char* line) {
  std::lock_guard<std::mutex> lock(g_LogMutex);
  g_Lines.emplace_back(line);
}
bool Logged(const std::string& part) {
  std::lock_guard<std::mutex> lock(g_LogMutex);
  for (const std::string& l : g_Lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

cf::CRef<CFDictionaryRef> Connect(int pid) {
  CFMutableDictionaryRef d =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  cf::CRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt32Type, &pid));
  CFDictionarySetValue(d, CFSTR("cmd"), CFSTR("connect"));
  CFDictionarySetValue(d, CFSTR("pid"), n.get());
  return cf::CRef<CFDictionaryRef>(d);
}

TEST(PlugInObject, ReferenceCountsAndInterfaces) {
  test_common::EmptyPlatformFolder();  // no assistant: the plug-in goes on without it
  CMIOHardwarePlugInRef ref = CPlugInInterface::Create();
  void* found = nullptr;
  cf::CRef<CFUUIDRef> other(CFUUIDCreate(nullptr));
  EXPECT_EQ((**ref).QueryInterface(ref, CFUUIDGetUUIDBytes(other.get()), &found), E_NOINTERFACE);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ((**ref).QueryInterface(ref, CFUUIDGetUUIDBytes(IUnknownUUID), &found), S_OK);
  EXPECT_EQ(found, ref);
  EXPECT_EQ((**ref).QueryInterface(ref, CFUUIDGetUUIDBytes(IUnknownUUID), nullptr), E_POINTER);
  EXPECT_EQ((**ref).Release(ref), 2u);  // the count before the decrement
  EXPECT_EQ((**ref).Release(ref), 1u);  // a fresh object stays
  EXPECT_EQ((**ref).InitializeWithObjectID(ref, 7), 0);
  EXPECT_EQ((**ref).InitializeWithObjectID(ref, 8), kCMIOHardwareUnspecifiedError);
  EXPECT_EQ((**ref).Release(ref), 0u);  // found 0: destroyed
}

class PlugInTest : public DalFixture {
 protected:
  void SetUp() override {
    DalFixture::SetUp();
    utils::SetLogHook(&Capture);
  }
  void TearDown() override {
    utils::SetLogHook(nullptr);
    DalFixture::TearDown();
  }
};

TEST_F(PlugInTest, ProducerRunsCommandsConsumerRefusesThem) {
  if (!test_common::InOwnProgram()) return;
  const CMIOObjectID producer = AddPlugIn(true);
  ASSERT_NE(producer, 0u);
  EXPECT_EQ(Command(producer, Connect(123).get()), 0);
  EXPECT_TRUE(Logged("pid 123"));
  EXPECT_EQ(ReadString(producer, FourCC("epvb")), "1.0");
  EXPECT_EQ(ReadString(producer, FourCC("cmdc")), "This is not a property you are looking for");
  const CMIOObjectID consumer = AddPlugIn(false);
  EXPECT_EQ(Command(consumer, Connect(123).get()), kCMIOHardwareIllegalOperationError);
}

TEST_F(PlugInTest, BadCommandDataRunsNothing) {
  if (!test_common::InOwnProgram()) return;
  const CMIOObjectID producer = AddPlugIn(true);
  const CMIOObjectPropertyAddress cmdc{FourCC("cmdc"), kCMIOObjectPropertyScopeGlobal, 0};
  const UInt8 garbage[] = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03};
  cf::CRef<CFDataRef> notDictionary(NSKeyedArchiverArchivedDataWithRootObject(CFSTR("connect")));
  struct SCase {
    const char* name;
    const void* data;
    UInt32 size;
  } cases[] = {
      {"null", nullptr, 8},
      {"short", garbage, 1},
      {"garbage", garbage, sizeof garbage},
      {"no dictionary", CFDataGetBytePtr(notDictionary.get()), static_cast<UInt32>(CFDataGetLength(notDictionary.get()))},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cmiohost::SetPropertyData(producer, &cmdc, 0, nullptr, c.size, c.data),
              kCMIOHardwareIllegalOperationError);
  }
  EXPECT_EQ(CreateCamera(producer, "Desk", "abc", {0, 7}), kCMIOHardwareIllegalOperationError);
  EXPECT_EQ(CreateCamera(producer, "", "abc", {2}), kCMIOHardwareIllegalOperationError);
  EXPECT_TRUE(Cameras(producer).empty());
}

TEST_F(PlugInTest, CamerasAppearAndGoInEveryProcess) {
  if (!test_common::InOwnProgram()) return;
  const CMIOObjectID producer = AddPlugIn(true);
  const CMIOObjectID consumer = AddPlugIn(false);
  ASSERT_EQ(CreateCamera(producer, "Desk", "abc", {0, 2, 4, 7, 9}), 0);
  ASSERT_EQ(CreateCamera(producer, "Desk again", "abc", {5}), 0);  // the application resends it
  ASSERT_EQ(Cameras(producer).size(), 1u);
  const CMIOObjectID camera = Cameras(producer)[0];
  EXPECT_EQ(ReadString(camera, kCMIODevicePropertyDeviceUID), "abc");
  EXPECT_EQ(ReadString(camera, kCMIOObjectPropertyName), "Desk");
  EXPECT_EQ(ReadUInt32(camera, FourCC("mcaf")), 2u);
  const std::vector<CMIOObjectID> streams = ReadIDs(camera, kCMIODevicePropertyStreams);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(ReadUInt32(streams[0], kCMIOStreamPropertyDirection), 1u);  // source, then sink
  EXPECT_EQ(ReadUInt32(streams[1], kCMIOStreamPropertyDirection), 0u);
  EXPECT_EQ(ReadIDs(camera, kCMIODevicePropertyStreams, kCMIODevicePropertyScopeInput),
            std::vector<CMIOObjectID>{streams[0]});
  const CMIOObjectPropertyAddress formats{kCMIOStreamPropertyFormatDescriptions, kCMIOObjectPropertyScopeGlobal, 0};
  CFArrayRef list = nullptr;
  UInt32 used = 0;
  ASSERT_EQ(cmiohost::GetPropertyData(streams[0], &formats, 0, nullptr, sizeof list, &used, &list), 0);
  ASSERT_EQ(CFArrayGetCount(list), 2);
  const CMVideoDimensions first = CMVideoFormatDescriptionGetDimensions(
      static_cast<CMFormatDescriptionRef>(CFArrayGetValueAtIndex(list, 0)));
  const CMVideoDimensions second = CMVideoFormatDescriptionGetDimensions(
      static_cast<CMFormatDescriptionRef>(CFArrayGetValueAtIndex(list, 1)));
  EXPECT_EQ(first.height, 480);
  EXPECT_EQ(second.height, 720);
  for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) CFRelease(CFArrayGetValueAtIndex(list, i));
  CFRelease(list);

  ASSERT_TRUE(WaitForCameras(consumer, 1));
  const CMIOObjectID copy = Cameras(consumer)[0];
  EXPECT_EQ(ReadString(copy, kCMIOObjectPropertyName), "Desk");
  EXPECT_EQ(ReadIDs(copy, kCMIODevicePropertyStreams).size(), 1u);  // no sink in a camera user
  const CMIOObjectID later = AddPlugIn(false);                      // a camera user started afterwards
  EXPECT_EQ(Cameras(later).size(), 1u);

  cf::CRef<CFDictionaryRef> destroy([] {
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(d, CFSTR("cmd"), CFSTR("destroy_device"));
    CFDictionarySetValue(d, CFSTR("uuid"), CFSTR("abc"));
    return static_cast<CFDictionaryRef>(d);
  }());
  EXPECT_EQ(Command(producer, destroy.get()), 0);
  EXPECT_TRUE(Cameras(producer).empty());
  EXPECT_TRUE(WaitForCameras(consumer, 0));
  EXPECT_TRUE(WaitForCameras(later, 0));
}

// A camera announced while a camera user's plug-in waits for its host: the
// event is held, the list at initialisation shows the camera, and the held
// event adds no twin.
TEST_F(PlugInTest, EventsBeforeInitialisationAreHeldAndAddNoTwin) {
  if (!test_common::InOwnProgram()) return;
  const CMIOObjectID producer = AddPlugIn(true);
  cmiohost::SetMainBundleFolder("/nonexistent");
  CMIOHardwarePlugInRef waiting = CPlugInInterface::Create();  // registered, not yet initialised
  ASSERT_EQ(CreateCamera(producer, "Desk", "abc", {2}), 0);
  EXPECT_TRUE(RunUntil([] { return Logged("abc, Desk"); }));  // the assistant's 11 has come
  const CMIOObjectID consumer = cmiohost::AddPlugIn("com.zuno.ZunoVirtualCam", waiting);
  ASSERT_TRUE(WaitForCameras(consumer, 1));
  CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.3, false);
  EXPECT_EQ(Cameras(consumer).size(), 1u);
}

TEST_F(PlugInTest, StreamStartsDriveTheRightTimers) {
  if (!test_common::InOwnProgram()) return;
  const CMIOObjectID producer = AddPlugIn(true);
  ASSERT_EQ(CreateCamera(producer, "Desk", "abc", {2}), 0);
  const CMIOObjectID camera = Cameras(producer)[0];
  const std::vector<CMIOObjectID> streams = ReadIDs(camera, kCMIODevicePropertyStreams);
  ASSERT_EQ(cmiohost::DeviceStartStream(camera, streams[0]), 0);  // the source of a device with a sink: no timer
  EXPECT_FALSE(Logged("Thread already started"));
  ASSERT_EQ(cmiohost::DeviceStartStream(camera, streams[1]), 0);
  ASSERT_EQ(cmiohost::DeviceStartStream(camera, streams[1]), 0);
  EXPECT_TRUE(Logged("Thread already started"));
  EXPECT_EQ(ReadUInt32(camera, kCMIODevicePropertyDeviceIsRunning), 1u);
  EXPECT_EQ(cmiohost::DeviceStartStream(camera, 999), 0);  // no such stream: still 0
  EXPECT_TRUE(Logged("no such stream(999)"));
  cmiohost::DeviceStopStream(camera, streams[0]);
  cmiohost::DeviceStopStream(camera, streams[1]);
  EXPECT_EQ(ReadUInt32(camera, kCMIODevicePropertyDeviceIsRunning), 0u);
}

struct SListened {
  std::atomic<int> calls{0};
};
OSStatus Listener(CMIOObjectID, UInt32, const CMIOObjectPropertyAddress*, void* data) {
  ++static_cast<SListened*>(data)->calls;
  return 0;
}

// The application's frames through its sink, the assistant and a camera user's
// source stream; the camera user's request moves the application's 'mcaf'.
TEST_F(PlugInTest, StreamRequestsFramesAndDrops) {
  if (!test_common::InOwnProgram()) return;
  const CMIOObjectID producer = AddPlugIn(true);
  const CMIOObjectID consumer = AddPlugIn(false);
  ASSERT_EQ(CreateCamera(producer, "Desk", "abc", {2, 4, 5}), 0);
  const CMIOObjectID camera = Cameras(producer)[0];
  ASSERT_TRUE(WaitForCameras(consumer, 1));
  const CMIOObjectID copy = Cameras(consumer)[0];
  const CMIOStreamID sink = ReadIDs(camera, kCMIODevicePropertyStreams)[1];
  const CMIOStreamID source = ReadIDs(copy, kCMIODevicePropertyStreams)[0];

  SListened listened;
  const CMIOObjectPropertyAddress mcaf{FourCC("mcaf"), kCMIOObjectPropertyScopeWildcard, 0};
  ASSERT_EQ(cmiohost::AddPropertyListener(camera, &mcaf, &Listener, &listened), 0);

  // The camera user asks for 1080p and starts.
  CMVideoFormatDescriptionRef hd = nullptr;
  CMVideoFormatDescriptionCreate(nullptr, FourCC("420f"), 1920, 1080, nullptr, &hd);
  const CMIOObjectPropertyAddress pft{kCMIOStreamPropertyFormatDescription, kCMIOObjectPropertyScopeGlobal, 0};
  EXPECT_EQ(cmiohost::SetPropertyData(source, &pft, 0, nullptr, sizeof hd, &hd), 0);
  CFRelease(hd);
  CMIOObjectID none = 0;
  EXPECT_EQ(cmiohost::SetPropertyData(source, &pft, 0, nullptr, sizeof none, &none), kCMIOHardwareUnknownPropertyError);
  CMSimpleQueueRef userQueue = nullptr;
  ASSERT_EQ(cmiohost::StreamCopyBufferQueue(source, [](CMIOStreamID, void*, void*) {}, nullptr, &userQueue), 0);
  ASSERT_EQ(cmiohost::DeviceStartStream(copy, source), 0);
  EXPECT_TRUE(RunUntil([&] { return ReadUInt32(camera, FourCC("mcaf")) == 5; }));
  EXPECT_TRUE(RunUntil([&] { return listened.calls > 0; }));

  // The application feeds its sink with pictures in plain memory, as its decoder
  // gives them, stamped ahead as it does; the camera user's source queue fills in
  // order. A picture is stamped from when it is made, as the application's are: one
  // that fell behind its tick skips the ticks it missed. A pause may still make
  // pictures on their way stale: the camera user drops and counts those.
  CMSimpleQueueRef sinkQueue = nullptr;
  ASSERT_EQ(cmiohost::StreamCopyBufferQueue(sink, [](CMIOStreamID, void*, void*) {}, nullptr, &sinkQueue), 0);
  ASSERT_EQ(cmiohost::DeviceStartStream(camera, sink), 0);
  constexpr int64_t kAhead = 5 * kFrameWindowNs;
  std::vector<int64_t> received;
  size_t sent = 0;
  const auto take = [&] {
    while (const void* e = CMSimpleQueueDequeue(userQueue)) {
      received.push_back(CMSampleBufferGetPresentationTimeStamp(static_cast<CMSampleBufferRef>(const_cast<void*>(e))).value);
      CFRelease(e);
    }
  };
  int64_t next = static_cast<int64_t>(clock_gettime_nsec_np(CLOCK_UPTIME_RAW));
  EXPECT_TRUE(RunUntil([&] {
    const auto now = static_cast<int64_t>(clock_gettime_nsec_np(CLOCK_UPTIME_RAW));
    if (now >= next) {
      next = std::max(next, now - kFrameWindowNs);
      CVPixelBufferRef plain = nullptr;
      CVPixelBufferCreate(nullptr, 64, 32, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, nullptr, &plain);
      cf::CRef<CVPixelBufferRef> pixels(plain);
      const CMSampleTimingInfo timing{CMTimeMake(1000, 29970), CMTimeMake(next + kAhead, 1000000000),
                                      kCMTimeInvalid};
      CMSampleBufferRef sample = nullptr;
      if (CMIOSampleBufferCreateForImageBuffer(nullptr, pixels.get(), nullptr, &timing, sent, 0, &sample) == 0) {
        if (CMSimpleQueueEnqueue(sinkQueue, sample) == 0)
          ++sent;
        else
          CFRelease(sample);
      }
      next += kFrameWindowNs;
    }
    take();
    return received.size() >= 10;
  }));
  // Every picture sent is shown or dropped: the count stale ones add starts from there.
  EXPECT_TRUE(RunUntil([&] {
    take();
    return received.size() + ReadUInt32(camera, FourCC("drps")) == sent;
  })) << received.size() << " shown, " << ReadUInt32(camera, FourCC("drps")) << " dropped of " << sent;
  for (size_t i = 1; i < received.size(); ++i) EXPECT_LT(received[i - 1], received[i]);
  const UInt32 late = ReadUInt32(camera, FourCC("drps"));

  // Stale frames are dropped in the camera user; its count reaches the application's 'drps'.
  auto sendStale = [&](int count) {
    for (int i = 0; i < count; ++i) {
      cf::CRef<CVPixelBufferRef> pixels(media::CreateSurfacePixelBuffer(64, 32));
      const auto stale = static_cast<int64_t>(clock_gettime_nsec_np(CLOCK_UPTIME_RAW)) - 10 * kFrameWindowNs;
      const CMSampleTimingInfo timing{CMTimeMake(1000, 29970), CMTimeMake(stale, 1000000000), kCMTimeInvalid};
      CMSampleBufferRef sample = nullptr;
      if (CMIOSampleBufferCreateForImageBuffer(nullptr, pixels.get(), nullptr, &timing, 0, 0, &sample) == 0 &&
          CMSimpleQueueEnqueue(sinkQueue, sample) != 0)
        CFRelease(sample);
    }
  };
  sendStale(3);
  EXPECT_TRUE(RunUntil([&] { return ReadUInt32(camera, FourCC("drps")) == late + 3; }))
      << ReadUInt32(camera, FourCC("drps")) << " after " << late;

  // A 'drps' write in the application resets the camera users' counts and its own.
  const CMIOObjectPropertyAddress drps{FourCC("drps"), kCMIOObjectPropertyScopeGlobal, 0};
  const UInt32 any = 12;
  EXPECT_EQ(cmiohost::SetPropertyData(camera, &drps, 0, nullptr, sizeof any, &any), 0);
  EXPECT_EQ(ReadUInt32(camera, FourCC("drps")), 0u);
  sendStale(1);  // relayed after the reset, on the same connections
  EXPECT_TRUE(RunUntil([&] { return ReadUInt32(camera, FourCC("drps")) != 0; }));
  EXPECT_EQ(ReadUInt32(camera, FourCC("drps")), 1u);

  // The camera user stops: 'mcaf' 7.
  ASSERT_EQ(cmiohost::DeviceStopStream(copy, source), 0);
  EXPECT_TRUE(RunUntil([&] { return ReadUInt32(camera, FourCC("mcaf")) == 7; }));
  cmiohost::DeviceStopStream(camera, sink);
  cmiohost::RemovePropertyListener(camera, &mcaf, &Listener, &listened);
  CFRelease(sinkQueue);
  CFRelease(userQueue);
}

}  // namespace
