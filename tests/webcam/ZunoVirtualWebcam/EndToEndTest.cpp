// The extension program as camera users and the application meet it: started as
// a child in the test's own platform directory, reached through the CoreMediaIO
// client calls.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/MachTime.h"
#include "hosts/camera-user/FrameFile.h"
#include "platform/cf/BinaryCoding.h"
#include "platform/cmio/CoreMediaIO.h"
#include "platform/iosurface/IOSurface.h"
#include "platform/xpc/IOSurfaceXpc.h"
#include "platform/xpc/Xpc.h"
#include "platform/xpc/XpcObjects.h"
#include "tests/platform/cmioext/CmioextTestUtil.h"
#include "tests/common/PlatformFolder.h"
#include "tests/common/ProcessUse.h"
#include "tests/common/WaitFor.h"

using namespace std::chrono_literals;
using test_common::Sleep;
using test_common::WaitFor;

using namespace cmioext_test;

namespace {

// Bundle identifier under which the extension's provider is looked up
// (kCMIOHardwarePropertyPlugInForBundleID) and its XPC service is reached; the second-instance
// message also starts with it.
constexpr const char* kBundleID = "com.zuno.wireless.webcam.CameraExtension";
// One frame window, in host-time units: the feeding loop spaces pictures a window apart, and
// frames a window old or more count as stale.
constexpr int64_t W = 33366700;

// Forks and execs args[0] as a path (execv does no PATH search); the parent gets the child's pid,
// or -1 if fork fails.
pid_t Spawn(const std::vector<std::string>& args, const char* out = nullptr) {
  const pid_t pid = fork();
  if (pid == 0) {
    // When a log path is given, both stdout and stderr of the child go to that file, truncated
    // first, so the tests can read the child's first line.
    if (out) {
      const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit rather than exit, so a failed exec leaves the child without running the parent's
    // atexit handlers or test teardown; the 127 status is all the parent sees.
    _exit(127);
  }
  return pid;
}

// Wildcard scope and element, so one address matches the property whatever scope or element it is
// published under.
CMIOObjectPropertyAddress Address(CMIOObjectPropertySelector s) {
  return {s, kCMIOObjectPropertyScopeWildcard, kCMIOObjectPropertyElementWildcard};
}

// Asks the system object to translate a string key into an object ID through an
// AudioValueTranslation; the CRef keeps the string alive for the call. Any failure yields 0, which
// every caller treats as not found.
CMIOObjectID Translate(CMIOObjectPropertySelector selector, const std::string& key) {
  cf::CRef<CFStringRef> s(CFStringCreateWithCString(nullptr, key.c_str(), kCFStringEncodingUTF8));
  CFStringRef input = s.get();
  CMIOObjectID out = 0;
  AudioValueTranslation t{&input, sizeof input, &out, sizeof out};
  const CMIOObjectPropertyAddress a = Address(selector);
  UInt32 used = 0;
  return CMIOObjectGetPropertyData(kCMIOObjectSystemObject, &a, 0, nullptr, sizeof t, &used, &t) == 0 ? out : 0;
}

// Two-step read: the size first, then the data into size / 4 IDs, since each CMIOObjectID takes 4
// bytes. A failed call gives an empty list, and a size of 0 skips the second call.
std::vector<CMIOObjectID> IDs(CMIOObjectID object, CMIOObjectPropertySelector selector) {
  const CMIOObjectPropertyAddress a = Address(selector);
  UInt32 size = 0;
  if (CMIOObjectGetPropertyDataSize(object, &a, 0, nullptr, &size) != 0) return {};
  std::vector<CMIOObjectID> ids(size / 4);
  UInt32 used = 0;
  if (size && CMIOObjectGetPropertyData(object, &a, 0, nullptr, size, &used, ids.data()) != 0) return {};
  return ids;
}

std::string StringOf(CMIOObjectID object, CMIOObjectPropertySelector selector) {
  const CMIOObjectPropertyAddress a = Address(selector);
  CFStringRef s = nullptr;
  UInt32 used = 0;
  if (CMIOObjectGetPropertyData(object, &a, 0, nullptr, sizeof s, &used, &s) != 0 || !s) return "<none>";
  if (used != sizeof s) return "<dataUsed " + std::to_string(used) + ">";
  char text[256] = {};
  CFStringGetCString(s, text, sizeof text, kCFStringEncodingUTF8);
  // The getter hands back a reference that is released here once the text is copied out.
  CFRelease(s);
  return text;
}

std::vector<uint8_t> BytesOf(CMIOObjectID object, CMIOObjectPropertySelector selector) {
  const CMIOObjectPropertyAddress a = Address(selector);
  UInt32 size = 0;
  if (CMIOObjectGetPropertyDataSize(object, &a, 0, nullptr, &size) != 0) return {};
  std::vector<uint8_t> bytes(size);
  UInt32 used = 0;
  if (CMIOObjectGetPropertyData(object, &a, 0, nullptr, size, &used, bytes.data()) != 0) return {};
  return bytes;
}

// Assembles the 4 bytes little-endian, e.g. {5,0,0,0} gives 5. Any other length gives 0xFFFFFFFF,
// so a short or failed read never matches the 4, 5 or 7 the tests wait for.
uint32_t U32Of(CMIOObjectID object, CMIOObjectPropertySelector selector) {
  const std::vector<uint8_t> b = BytesOf(object, selector);
  return b.size() == 4 ? b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24) : 0xFFFFFFFF;
}

// Commands travel as an archived dictionary written to the provider's 'cmdc' property; the result
// is the write's status.
OSStatus SendCommand(CMIOObjectID provider, const SValue& command) {
  cf::CRef<CFDataRef> archive = Archive(command);
  const CMIOObjectPropertyAddress a = Address(FourCC("cmdc"));
  return CMIOObjectSetPropertyData(provider, &a, 0, nullptr, static_cast<UInt32>(CFDataGetLength(archive.get())),
                                   CFDataGetBytePtr(archive.get()));
}

// The application's command for a camera of the given formats.
OSStatus CreateCamera(CMIOObjectID provider, const std::string& name, const std::string& uuid,
                      std::vector<SValue> resolutions) {
  // Each entry of the resolutions array is one format code given by the caller.
  return SendCommand(provider, Dict({{"cmd", Str("create_device")},
                                     {"name", Str(name)},
                                     {"uuid", Str(uuid)},
                                     {"resolutions", Arr(std::move(resolutions))}}));
}

// A picture whose pixels carry its number.
cf::CRef<CMSampleBufferRef> NumberedFrame(uint32_t number, int64_t hostNs, size_t width = 64, size_t height = 48) {
  // Fills each of the two planes row by row with (number + r + plane) & 0xFF. For number 3, luma
  // row 1 and chroma row 0 both hold 4, which is what FramesReachACameraUser checks.
  cf::CRef<CVPixelBufferRef> picture(media::CreateSurfacePixelBuffer(width, height));
  // The base addresses are only valid while the buffer is locked; the unlock below ends that.
  CVPixelBufferLockBaseAddress(picture.get(), 0);
  for (size_t plane = 0; plane < 2; ++plane) {
    auto* base = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(picture.get(), plane));
    const size_t rows = CVPixelBufferGetHeightOfPlane(picture.get(), plane);
    const size_t row = CVPixelBufferGetBytesPerRowOfPlane(picture.get(), plane);
    for (size_t r = 0; r < rows; ++r) std::memset(base + r * row, static_cast<int>((number + r + plane) & 0xFF), row);
  }
  // The first 4 bytes of luma row 0 are then overwritten with the number itself, so row 0 no
  // longer follows the pattern and the checks read from row 1.
  std::memcpy(CVPixelBufferGetBaseAddressOfPlane(picture.get(), 0), &number, sizeof number);
  CVPixelBufferUnlockBaseAddress(picture.get(), 0);
  // The presentation time is hostNs on a nanosecond timescale and becomes the host time the camera
  // user reports; the decode time is left invalid.
  const CMSampleTimingInfo timing{CMTimeMake(1000, 29970), CMTimeMake(hostNs, 1000000000), kCMTimeInvalid};
  CMSampleBufferRef sample = nullptr;
  // On failure the sample stays null and the returned ref is empty.
  CMIOSampleBufferCreateForImageBuffer(nullptr, picture.get(), nullptr, &timing, 0, 0, &sample);
  return cf::CRef<CMSampleBufferRef>(sample);
}

// As the application feeds its sink: a full queue is emptied first.
OSStatus EnqueueFrame(CMSimpleQueueRef sink, cf::CRef<CMSampleBufferRef> frame) {
  // A capacity of 0 skips the reset. Otherwise a full queue is emptied before the enqueue, so a
  // new picture never fails for lack of room.
  if (CMSimpleQueueGetCapacity(sink) && CMSimpleQueueGetCount(sink) >= CMSimpleQueueGetCapacity(sink))
    CMSimpleQueueReset(sink);
  const OSStatus status = CMSimpleQueueEnqueue(sink, frame.get());
  // The reference is handed over only on success; a refused frame stays with the wrapper and goes
  // away with it.
  if (status == 0) frame.release();
  return status;
}

class ExtensionProgramTest : public ::testing::Test {
 protected:
  // Every pid still listed is killed and then reaped, so no child outlives the test. A test that
  // reaps a child itself takes it out of the list first.
  void TearDown() override {
    for (pid_t p : m_Children) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
  }

  // Starts the extension (from a bundle of the test's own when given) and waits
  // until its provider answers.
  CMIOObjectID StartExtension(const std::string& infoPlist = {}) {
    // With a plist, the program is copied beside an Info.plist in a bundle directory under m_Dir,
    // so the extension reads that plist. Without one, the built program runs as is.
    std::string program = ZUNO_EXTENSION_PROGRAM;
    if (!infoPlist.empty()) {
      const std::string bundle = m_Dir + "/test.systemextension";
      mkdir(bundle.c_str(), 0700);
      std::ofstream(bundle + "/Info.plist") << infoPlist;
      std::system(("cp '" + program + "' '" + bundle + "/extension'").c_str());
      program = bundle + "/extension";
    }
    // The extension's own output goes to extension.log in the test's folder.
    m_Extension = Spawn({program}, (m_Dir + "/extension.log").c_str());
    m_Children.push_back(m_Extension);
    CMIOObjectID provider = 0;
    // The wait's result is not checked: after a timeout the provider is still 0, and every caller
    // asserts against that.
    WaitFor([&]() { return (provider = Translate(kCMIOHardwarePropertyPlugInForBundleID, kBundleID)) != 0; }, Sleep(2ms));
    return provider;
  }

  // Every child is recorded so that TearDown can kill it.
  pid_t SpawnChild(const std::vector<std::string>& args, const std::string& log) {
    const pid_t p = Spawn(args, (m_Dir + "/" + log).c_str());
    m_Children.push_back(p);
    return p;
  }

  // A fresh empty platform folder for each test; the extension is started in it, and the
  // second-instance message names it.
  const std::string m_Dir = test_common::EmptyPlatformFolder();
  // Stays -1 until StartExtension runs.
  pid_t m_Extension = -1;
  std::vector<pid_t> m_Children;
};

// Keys and values are pasted in without escaping, so they must be plain text; each value becomes a
// string entry.
std::string Plist(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string s = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [k, v] : entries) s += "\t<key>" + k + "</key>\n\t<string>" + v + "</string>\n";
  return s + "</dict>\n</plist>\n";
}

}  // namespace

TEST_F(ExtensionProgramTest, ProviderIdentityAndVersion) {
  // The version property is expected to combine the short version with the build in parentheses:
  // "1.2.0" and "45" read as "1.2.0(45)".
  const CMIOObjectID provider = StartExtension(Plist(
      {{"CFBundleIdentifier", kBundleID}, {"CFBundleShortVersionString", "1.2.0"}, {"CFBundleVersion", "45"}}));
  ASSERT_NE(provider, 0u);
  EXPECT_EQ(StringOf(provider, FourCC("lmak")), "Quillrex");
  EXPECT_EQ(StringOf(provider, FourCC("lnam")), "ZunoWebcamProvider");
  EXPECT_EQ(StringOf(provider, FourCC("epvb")), "1.2.0(45)");
  // Reading the command property returns a fixed text rather than a command.
  const std::vector<uint8_t> cmdc = BytesOf(provider, FourCC("cmdc"));
  EXPECT_EQ(std::string(cmdc.begin(), cmdc.end()), "This is not a property you are looking for");
  const CMIOObjectPropertyAddress epvb = Address(FourCC("epvb"));
  EXPECT_TRUE(CMIOObjectHasProperty(provider, &epvb));
}

TEST_F(ExtensionProgramTest, VersionIsEmptyWithoutBundleVersion) {
  const CMIOObjectID provider =
      StartExtension(Plist({{"CFBundleIdentifier", kBundleID}, {"CFBundleShortVersionString", "1.2.0"}}));
  ASSERT_NE(provider, 0u);
  // With no CFBundleVersion the whole version is empty, not just the short version.
  EXPECT_EQ(StringOf(provider, FourCC("epvb")), "");
}

TEST_F(ExtensionProgramTest, ASecondInstanceExitsWithALine) {
  ASSERT_NE(StartExtension(), 0u);
  // Started while the first instance runs in the same folder, so it must exit on its own.
  const pid_t second = SpawnChild({ZUNO_EXTENSION_PROGRAM}, "second.log");
  int status = 0;
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  // Already reaped by the waitpid above, so it leaves the list before TearDown would kill it.
  m_Children.pop_back();
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream log(m_Dir + "/second.log");
  std::string line;
  std::getline(log, line);
  // The line names the bundle and the folder the running instance uses.
  EXPECT_EQ(line, std::string(kBundleID) + " is already running in " + m_Dir);
}

TEST_F(ExtensionProgramTest, CreatedCameraIsFoundByItsUuid) {
  const CMIOObjectID provider = StartExtension();
  ASSERT_NE(provider, 0u);
  ASSERT_EQ(CreateCamera(provider, "Desk", "6F1C", {Num(4), Num(5)}), 0);
  const CMIOObjectID device = Translate(kCMIOHardwarePropertyDeviceForUID, "6F1C");
  ASSERT_NE(device, 0u);
  // The device reports the provider that made it as its plug-in.
  EXPECT_EQ(IDs(device, kCMIODevicePropertyPlugIn), std::vector<CMIOObjectID>{provider});
  EXPECT_EQ(StringOf(device, kCMIOObjectPropertyName), "Desk");
  EXPECT_EQ(StringOf(device, FourCC("lmod")), "Zuno Camera");
  EXPECT_EQ(U32Of(device, FourCC("tran")), FourCC("virt"));
  EXPECT_EQ(IDs(device, kCMIODevicePropertyStreams).size(), 2u);
  // 7 is what the device reads while no camera user streams.
  EXPECT_EQ(U32Of(device, FourCC("mcaf")), 7u);
  EXPECT_EQ(IDs(kCMIOObjectSystemObject, kCMIOHardwarePropertyDevices), std::vector<CMIOObjectID>{device});
  // Not an archive: the write still succeeds and the extension lives on.
  const CMIOObjectPropertyAddress cmdc = Address(FourCC("cmdc"));
  // Three bytes that are no archive: the write still returns 0, and the next line shows the device
  // survived.
  EXPECT_EQ(CMIOObjectSetPropertyData(provider, &cmdc, 0, nullptr, 3, "abc"), 0);
  EXPECT_EQ(Translate(kCMIOHardwarePropertyDeviceForUID, "6F1C"), device);
}

// The application (a child here) connects and makes two cameras; its death removes them.
TEST_F(ExtensionProgramTest, ApplicationDeathRemovesItsCameras) {
  const CMIOObjectID provider = StartExtension();
  ASSERT_NE(provider, 0u);
  // An ordinary child whose pid the extension is told about in "connect"; its death is what the
  // extension has to notice.
  const pid_t app = SpawnChild({"/bin/sleep", "60"}, "app.log");
  ASSERT_EQ(SendCommand(provider, Dict({{"cmd", Str("connect")}, {"pid", Num(app)}})), 0);
  for (const char* uuid : {"A1", "B2"})
    ASSERT_EQ(CreateCamera(provider, uuid, uuid, {Num(4)}), 0);
  ASSERT_EQ(IDs(kCMIOObjectSystemObject, kCMIOHardwarePropertyDevices).size(), 2u);
  ::kill(app, SIGKILL);
  // Both cameras made under this connection must vanish once the process is killed.
  EXPECT_TRUE(WaitFor([&]() { return IDs(kCMIOObjectSystemObject, kCMIOHardwarePropertyDevices).empty(); }, Sleep(2ms)));
}

namespace {

// Atomics because the listener runs on a thread of the runtime's, not the test's.
std::atomic<int> g_ActiveFormatChanges{0};
// Starts at the value U32Of returns for a bad read, so a listener that never ran cannot pass the
// check for 4.
std::atomic<uint32_t> g_ActiveFormatHeard{0xFFFFFFFF};
// Listeners may ask the runtime.
OSStatus CountChange(CMIOObjectID object, UInt32, const CMIOObjectPropertyAddress*, void*) {
  // Reads the property from inside the callback, so the test also shows that a listener may call
  // back into the runtime.
  g_ActiveFormatHeard = U32Of(object, FourCC("mcaf"));
  ++g_ActiveFormatChanges;
  return 0;
}

}  // namespace

// The sink's count is the runtime's after each picture and reset: a full queue
// is seen and emptied before the next picture.
TEST_F(ExtensionProgramTest, TheSinkCountsWhatTheRuntimeHolds) {
  const CMIOObjectID provider = StartExtension();
  ASSERT_NE(provider, 0u);
  ASSERT_EQ(CreateCamera(provider, "Desk", "U", {Num(4)}), 0);
  const std::vector<CMIOObjectID> streams =
      IDs(Translate(kCMIOHardwarePropertyDeviceForUID, "U"), kCMIODevicePropertyStreams);
  ASSERT_EQ(streams.size(), 2u);
  CMSimpleQueueRef sink = nullptr;
  // Streams[1] is the sink; the no-op callback is only there because the call takes one.
  ASSERT_EQ(CMIOStreamCopyBufferQueue(streams[1], [](CMIOStreamID, void*, void*) {}, nullptr, &sink), 0);
  // Takes ownership of the copied queue so it is released when the test ends.
  cf::CRef<CMSimpleQueueRef> heldSink(sink);
  // Not started: nothing takes the pictures out.
  const int64_t due = static_cast<int64_t>(mach_absolute_time()) + 10 * W;
  // No stream is started, so nothing drains the queue and its count climbs with each enqueue, up
  // to capacity.
  for (int32_t i = 1; i <= CMSimpleQueueGetCapacity(sink); ++i) {
    ASSERT_EQ(EnqueueFrame(sink, NumberedFrame(uint32_t(i), due)), 0);
    EXPECT_EQ(CMSimpleQueueGetCount(sink), i);
  }
  const cf::CRef<CMSampleBufferRef> extra = NumberedFrame(99, due);
  // A plain enqueue on the full queue is refused.
  EXPECT_EQ(CMSimpleQueueEnqueue(sink, extra.get()), kCMSimpleQueueError_QueueIsFull);
  // EnqueueFrame empties the full queue first, so the count drops to 1.
  ASSERT_EQ(EnqueueFrame(sink, NumberedFrame(100, due)), 0);
  EXPECT_EQ(CMSimpleQueueGetCount(sink), 1);
}

// Frames from the sink reach a camera user in order, once each, with their bytes
// and time stamps; stale ones are dropped and counted.
TEST_F(ExtensionProgramTest, FramesReachACameraUser) {
  const CMIOObjectID provider = StartExtension();
  ASSERT_NE(provider, 0u);
  ASSERT_EQ(CreateCamera(provider, "Desk", "U", {Num(4)}), 0);
  const CMIOObjectID device = Translate(kCMIOHardwarePropertyDeviceForUID, "U");
  const std::vector<CMIOObjectID> streams = IDs(device, kCMIODevicePropertyStreams);
  ASSERT_EQ(streams.size(), 2u);
  const CMIOObjectPropertyAddress mcaf = Address(FourCC("mcaf"));
  // Counts active-format changes and records the value heard, so the test can check notifications
  // as well as reads.
  ASSERT_EQ(CMIOObjectAddPropertyListener(device, &mcaf, CountChange, nullptr), 0);

  CMSimpleQueueRef sink = nullptr;
  ASSERT_EQ(CMIOStreamCopyBufferQueue(streams[1], [](CMIOStreamID, void*, void*) {}, nullptr, &sink), 0);
  cf::CRef<CMSimpleQueueRef> heldSink(sink);
  // Starting the sink makes the extension pull pictures out of it.
  ASSERT_EQ(CMIODeviceStartStream(device, streams[1]), 0);

  const std::string out = m_Dir + "/frames.bin";
  // The camera user stops after 45 frames or 60 seconds and writes the frames it got to the out
  // file.
  const pid_t user =
      SpawnChild({ZUNO_CAMERA_USER, "--camera", "Desk", "--out", out, "--frames", "45", "--seconds", "60"}, "user.log");
  // 4 once the user streams the camera's only format.
  ASSERT_TRUE(WaitFor([&]() { return U32Of(device, FourCC("mcaf")) == 4; }, Sleep(2ms)));
  EXPECT_TRUE(WaitFor([&]() { return g_ActiveFormatChanges >= 1; }, Sleep(2ms)));
  EXPECT_EQ(g_ActiveFormatHeard, 4u);

  // Frames a window old or more are dropped and counted. Sent first, while the
  // user surely streams: it leaves at its 45th frame, and the ticks end with it.
  const int64_t now = static_cast<int64_t>(mach_absolute_time());
  // Each of these is two windows old when sent, past the one-window limit, so each is dropped and
  // counted rather than sent.
  for (uint32_t i = 100; i < 103; ++i) ASSERT_EQ(EnqueueFrame(sink, NumberedFrame(i, now - 2 * W)), 0);
  EXPECT_TRUE(WaitFor([&]() { return U32Of(device, FourCC("drps")) >= 3; }, Sleep(2ms)));

  // Each frame is due a period after it is sent, as the application's pictures are
  // due ahead by its latency. One due at once reaches the buffer queue with the
  // next pull, up to half a period later, and may then wait a whole period for
  // the send tick: with the ticks' phase against it every frame is a window old
  // by then, and dropped as stale. Frames come, a period apart, until the user
  // leaves: one that fell behind its period (a pause) skips the periods it missed,
  // and frames that a pause or a slow path made stale on the way are dropped, as
  // they should.
  std::vector<int64_t> stamps;
  int status = 0;
  pid_t ended = 0;
  int64_t sendAt = static_cast<int64_t>(mach_absolute_time());
  // Keeps feeding until the user exits; WNOHANG keeps the loop from blocking.
  while ((ended = ::waitpid(user, &status, WNOHANG)) == 0) {
    const auto now = static_cast<int64_t>(mach_absolute_time());
    // Sleeps in short steps until the next period is due.
    if (now < sendAt) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    // The frame's number is its index in stamps, so the reader can map each received frame back to
    // the host time it was given.
    ASSERT_EQ(EnqueueFrame(sink, NumberedFrame(static_cast<uint32_t>(stamps.size()), now + W)), 0);
    stamps.push_back(now + W);
    // Catches up at most one period after a pause. With W=10 and sendAt=110, a loop at now=150
    // sets max(110,140)+10=150, so one more frame goes at once, then 160: the missed periods are
    // skipped rather than sent as a burst.
    sendAt = std::max(sendAt, now - W) + W;
  }
  ASSERT_EQ(ended, user);
  // Already reaped by waitpid, so TearDown must not kill it.
  m_Children.erase(std::find(m_Children.begin(), m_Children.end(), user));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The active format goes back to 7 once the only user has gone.
  EXPECT_TRUE(WaitFor([&]() { return U32Of(device, FourCC("mcaf")) == 7; }, Sleep(2ms)));
  ASSERT_EQ(CMIODeviceStopStream(device, streams[1]), 0);

  const std::vector<camera_user::SFrame> frames = camera_user::ReadFrames(out.c_str());
  ASSERT_GE(frames.size(), 45u);
  int64_t last = -1;
  for (const camera_user::SFrame& f : frames) {
    uint32_t number = 0;
    std::memcpy(&number, f.planes.data(), sizeof number);
    // Every received number must be one the loop sent, not one of the stale pictures numbered 100
    // to 102.
    ASSERT_LT(number, stamps.size());
    // Strictly rising: frames may be missing where drops happened, but none comes twice or out of
    // order.
    EXPECT_GT(static_cast<int64_t>(number), last);  // in order, none repeated
    last = number;
    EXPECT_EQ(f.head.hostTime, static_cast<uint64_t>(stamps[number]));
    EXPECT_EQ(f.head.width, 64u);
    // 64x48 luma plus 64x24 chroma, 4608 bytes, so each plane is held with 64 bytes per row.
    EXPECT_EQ(f.planes.size(), 64u * 48 + 64u * 24);
    // Offset 64 is the start of luma row 1, past the number written over row 0.
    EXPECT_EQ(f.planes[64], static_cast<uint8_t>((number + 1) & 0xFF));  // luma row 1
    // Offset 64*48 is the first byte of the chroma plane.
    EXPECT_EQ(f.planes[64 * 48], static_cast<uint8_t>((number + 1) & 0xFF));  // chroma row 0
  }
  // A write resets the count.
  const uint8_t five[4] = {5, 0, 0, 0};
  const CMIOObjectPropertyAddress drps = Address(FourCC("drps"));
  // Any written value, here 5, sets the drop count to 0.
  ASSERT_EQ(CMIOObjectSetPropertyData(device, &drps, 0, nullptr, 4, five), 0);
  EXPECT_EQ(U32Of(device, FourCC("drps")), 0u);
  CMIOObjectRemovePropertyListener(device, &mcaf, CountChange, nullptr);
}

TEST_F(ExtensionProgramTest, AKilledCameraUserCountsDownOnce) {
  const CMIOObjectID provider = StartExtension();
  ASSERT_NE(provider, 0u);
  ASSERT_EQ(CreateCamera(provider, "Desk", "U", {Num(5)}), 0);
  const CMIOObjectID device = Translate(kCMIOHardwarePropertyDeviceForUID, "U");
  const pid_t first = SpawnChild({ZUNO_CAMERA_USER, "--camera", "Desk", "--out", m_Dir + "/a.bin"}, "a.log");
  // 5 once the first user streams the camera's only format.
  ASSERT_TRUE(WaitFor([&]() { return U32Of(device, FourCC("mcaf")) == 5; }, Sleep(2ms)));
  const pid_t second = SpawnChild({ZUNO_CAMERA_USER, "--camera", "Desk", "--out", m_Dir + "/b.bin"}, "b.log");
  // The second user's first log line shows that it streams before the first one is killed.
  ASSERT_TRUE(WaitFor([&]() {
    std::ifstream log(m_Dir + "/b.log");
    std::string line;
    return std::getline(log, line) && line == "streaming Desk";
  }, Sleep(2ms)));
  ::kill(first, SIGKILL);
  ::waitpid(first, nullptr, 0);
  // One user left: still streaming.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // After 300 ms with one user left, the active format must still be 5: the killed user's
  // departure alone must not end streaming.
  EXPECT_EQ(U32Of(device, FourCC("mcaf")), 5u);
  ::kill(second, SIGKILL);
  ::waitpid(second, nullptr, 0);
  // Only when both users have gone does it return to 7.
  EXPECT_TRUE(WaitFor([&]() { return U32Of(device, FourCC("mcaf")) == 7; }, Sleep(2ms)));
}

// A camera user asking for a frame size streams the camera's format of that size.
TEST_F(ExtensionProgramTest, ACameraUserPicksItsFrameSize) {
  const CMIOObjectID provider = StartExtension();
  ASSERT_NE(provider, 0u);
  ASSERT_EQ(CreateCamera(provider, "Desk", "U", {Num(4), Num(5)}), 0);
  const CMIOObjectID device = Translate(kCMIOHardwarePropertyDeviceForUID, "U");
  const struct {
    const char* size;
    uint32_t activeFormat;
  } cases[] = {{"1920x1080", 5}, {"1280x720", 4}};
  for (const auto& c : cases) {
    const pid_t user = SpawnChild(
        {ZUNO_CAMERA_USER, "--camera", "Desk", "--out", m_Dir + "/frames.bin", "--size", c.size}, "user.log");
    EXPECT_TRUE(WaitFor([&]() { return U32Of(device, FourCC("mcaf")) == c.activeFormat; }, Sleep(2ms))) << c.size;
    ::kill(user, SIGKILL);
    ::waitpid(user, nullptr, 0);
    // Already reaped above, so it leaves the list for TearDown.
    m_Children.erase(std::find(m_Children.begin(), m_Children.end(), user));
    // Waits for the idle 7 before the next case, so the next wait cannot be met by the previous
    // user's format.
    ASSERT_TRUE(WaitFor([&]() { return U32Of(device, FourCC("mcaf")) == 7; }, Sleep(2ms)));
  }
}

// Hostile messages are refused with their descriptors closed; other clients go on.
TEST_F(ExtensionProgramTest, HostileMessagesAreRefused) {
  const CMIOObjectID provider = StartExtension();
  ASSERT_NE(provider, 0u);
  // A direct XPC connection to the extension's service under the bundle ID, bypassing the
  // CoreMediaIO client calls so that malformed messages can be sent.
  xpc_connection_t raw = xpc_connection_create_mach_service(kBundleID, nullptr, 0);
  ASSERT_TRUE(raw);
  // A handler must be set before resume; events are ignored.
  xpc_connection_set_event_handler(raw, [](xpc_object_t) {});
  xpc_connection_resume(raw);
  // Each call sends one dictionary and returns its "status", or -1 when the reply is no
  // dictionary. Each value is released right after it is set, leaving the dictionary as its only
  // holder.
  const auto ask = [&](const std::vector<std::pair<const char*, xpc_object_t>>& entries) {
    xpc_object_t m = xpc_dictionary_create(nullptr, nullptr, 0);
    for (const auto& [k, v] : entries) {
      xpc_dictionary_set_value(m, k, v);
      xpc_release(v);
    }
    xpc_object_t reply = xpc_connection_send_message_with_reply_sync(raw, m);
    xpc_release(m);
    const int64_t status = xpc_get_type(reply) == XPC_TYPE_DICTIONARY ? xpc_dictionary_get_int64(reply, "status") : -1;
    xpc_release(reply);
    return status;
  };
  // The status the extension answers for a refused message.
  const int64_t nope = FourCC("nope");
  // In order: an unknown op, no op, an op of the wrong type, then get and set with a string object
  // ID or wrong-typed fields.
  EXPECT_EQ(ask({{"op", xpc_string_create("launch")}}), nope);
  EXPECT_EQ(ask({{"nop", xpc_int64_create(1)}}), nope);
  EXPECT_EQ(ask({{"op", xpc_int64_create(1)}}), nope);
  EXPECT_EQ(ask({{"op", xpc_string_create("get")}, {"obj", xpc_string_create("1")}}), nope);
  EXPECT_EQ(ask({{"op", xpc_string_create("get")}, {"obj", xpc_int64_create(provider)}, {"props", xpc_int64_create(1)}}),
            nope);
  EXPECT_EQ(ask({{"op", xpc_string_create("set")}, {"obj", xpc_int64_create(provider)},
                 {"values", xpc_string_create("zz")}}),
            nope);
  // A negative stream ID, then an enqueue with a time but no picture.
  EXPECT_EQ(ask({{"op", xpc_string_create("enqueue")}, {"stream", xpc_int64_create(-4)}}), nope);
  EXPECT_EQ(ask({{"op", xpc_string_create("enqueue")}, {"stream", xpc_int64_create(2)}, {"pts", xpc_int64_create(1)},
                 {"scale", xpc_int64_create(1000000000)}}),
            nope);
  // An unknown stream is only required to fail, not to answer with that particular status.
  EXPECT_NE(ask({{"op", xpc_string_create("start")}, {"stream", xpc_int64_create(999999)}}), 0);

  // Pictures that are no whole sealed '420f' memfd, to a real sink stream.
  ASSERT_EQ(CreateCamera(provider, "Desk", "U", {Num(4)}), 0);
  const CMIOObjectID sink = IDs(Translate(kCMIOHardwarePropertyDeviceForUID, "U"), kCMIODevicePropertyStreams)[1];
  // A 64x48 surface of the given pixel format and bytes per row, sent as an XPC object.
  const auto surfaceOf = [](uint32_t format, uint32_t rows) {
    const auto n = [](int64_t v) { return cf::CRef<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v)); };
    const cf::CRef<CFNumberRef> w = n(64), h = n(48), r = n(rows), f = n(format);
    const void* keys[] = {kIOSurfaceWidth, kIOSurfaceHeight, kIOSurfaceBytesPerRow, kIOSurfacePixelFormat};
    const void* values[] = {w.get(), h.get(), r.get(), f.get()};
    cf::CRef<CFDictionaryRef> p(CFDictionaryCreate(nullptr, keys, values, 4, &kCFTypeDictionaryKeyCallBacks,
                                                   &kCFTypeDictionaryValueCallBacks));
    cf::CRef<IOSurfaceRef> surface(IOSurfaceCreate(p.get()));
    return IOSurfaceCreateXPCObject(surface.get());
  };
  // A 64 KiB memfd that allows sealing but carries no seals, wrapped as a surface descriptor.
  const auto unsealed = []() -> xpc_object_t {
    const int fd = memfd_create("IOSurface", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ftruncate(fd, 1 << 16);
    return new xpc::CDescriptor(XPC_TYPE_IOSURFACE, fd, -1);
  };
  // Repeated so that descriptors kept from refused messages would add up, and the descriptor check
  // below would catch them.
  for (int round = 0; round < 20; ++round) {
    EXPECT_EQ(ask({{"op", xpc_string_create("enqueue")}, {"stream", xpc_int64_create(sink)},
                   {"pts", xpc_int64_create(1)}, {"scale", xpc_int64_create(1000000000)},
                   {"sid", xpc_int64_create(1)}, {"surface", surfaceOf(FourCC("BGRA"), 256)}}),
              nope);
    EXPECT_EQ(ask({{"op", xpc_string_create("enqueue")}, {"stream", xpc_int64_create(sink)},
                   {"pts", xpc_int64_create(1)}, {"scale", xpc_int64_create(1000000000)},
                   {"sid", xpc_int64_create(2)}, {"surface", surfaceOf(FourCC("420f"), 64)}}),  // luma only: the chroma plane is missing
              nope);
    EXPECT_NE(ask({{"op", xpc_string_create("enqueue")}, {"stream", xpc_int64_create(sink)},
                   {"pts", xpc_int64_create(1)}, {"scale", xpc_int64_create(1000000000)}, {"sid", xpc_int64_create(3)},
                   {"surface", unsealed()}}),
              0);
    // A picture named by an id it never sent.
    EXPECT_EQ(ask({{"op", xpc_string_create("enqueue")}, {"stream", xpc_int64_create(sink)},
                   {"pts", xpc_int64_create(1)}, {"scale", xpc_int64_create(1000000000)},
                   {"sid", xpc_int64_create(99)}}),
              nope);
  }
  // After 80 refused pictures the extension must still hold fewer than 40 descriptors.
  EXPECT_LT(test_common::ProcessUse(m_Extension).descriptors, 40u);
  xpc_connection_cancel(raw);
  xpc_release(raw);
  // The extension and its other clients go on.
  EXPECT_EQ(Translate(kCMIOHardwarePropertyPlugInForBundleID, kBundleID), provider);
  EXPECT_EQ(StringOf(provider, FourCC("lnam")), "ZunoWebcamProvider");
}

TEST_F(ExtensionProgramTest, AVanishedRuntimeAnswersWithAnError) {
  const CMIOObjectID provider = StartExtension();
  ASSERT_NE(provider, 0u);
  ::kill(m_Extension, SIGKILL);
  ::waitpid(m_Extension, nullptr, 0);
  // The extension was reaped here, so nothing is left for TearDown.
  m_Children.clear();
  // Commands fail once the client side notices the extension has gone, rather than hanging.
  EXPECT_TRUE(WaitFor([&]() { return SendCommand(provider, Dict({{"cmd", Str("destroy_all_devices")}})) != 0; }, Sleep(2ms)));
  // And the provider can no longer be found by its bundle ID.
  EXPECT_EQ(Translate(kCMIOHardwarePropertyPlugInForBundleID, kBundleID), 0u);
}
