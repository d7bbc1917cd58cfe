// The provider: identity, version, and the application's commands.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/cmioext/UptimeClock.h"
#include "tests/webcam/ZunoVirtualWebcam/ExtensionFixture.h"

using namespace cmioext_test;
namespace zw = zuno_webcam;

namespace {

// Converts a CFString to UTF-8 through a 256-byte buffer. Any other CF type yields a marker, so a
// wrong type fails the comparison instead of being cast.
std::string TextOf(CFTypeRef s) {
  char buf[256] = {};
  if (CFGetTypeID(s) != CFStringGetTypeID()) return "<not a string>";
  CFStringGetCString(static_cast<CFStringRef>(s), buf, sizeof buf, kCFStringEncodingUTF8);
  return buf;
}

using ProviderSourceTest = CExtensionFixture;

// A device's name and its frame sizes, in the order its formats are listed.
struct SDeviceShape {
  std::string name;
  std::vector<std::pair<int32_t, int32_t>> sizes;
};

SDeviceShape Shape(const CMIOExtensionDeviceRef& device) {
  SDeviceShape s{device->localizedName(), {}};
  // Reads stream 0, which the create test shows is the source stream, and turns each of its
  // formats into a width-height pair.
  auto source = std::dynamic_pointer_cast<CMIOExtensionStreamSource>(device->streams()[0]->source());
  for (const CMIOExtensionStreamFormatRef& f : source->formats()) {
    const CMVideoDimensions d = CMVideoFormatDescriptionGetDimensions(f->formatDescription());
    s.sizes.emplace_back(d.width, d.height);
  }
  return s;
}

}  // namespace

// Test: the provider's identity strings, the fixed reply read back from camera_cmd, an empty
// version, and how a property name maps to its selector.
TEST_F(ProviderSourceTest, IdentityAndCommandReadBack) {
  CMIOExtensionPropertyStates states;
  ASSERT_EQ(m_Runtime->GetProperties(m_ProviderSource->provider()->objectID(),
                                     {CMIOExtensionPropertyProviderManufacturer, CMIOExtensionPropertyProviderName,
                                      zw::CMIOExtensionPropertyProvider_camera_cmd,
                                      zw::CMIOExtensionPropertyProvider_version},
                                     states),
            0);
  EXPECT_EQ(TextOf(states[CMIOExtensionPropertyProviderManufacturer].value()), "Quillrex");
  EXPECT_EQ(TextOf(states[CMIOExtensionPropertyProviderName].value()), "ZunoWebcamProvider");
  auto data = static_cast<CFDataRef>(states[zw::CMIOExtensionPropertyProvider_camera_cmd].value());
  // Reading camera_cmd gives back a fixed 42-byte text, not the last command written.
  ASSERT_EQ(CFDataGetLength(data), 42);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), 42),
            "This is not a property you are looking for");
  EXPECT_EQ(TextOf(states[zw::CMIOExtensionPropertyProvider_version].value()), "");
  EXPECT_EQ(zw::CMIOExtensionPropertyProvider_camera_cmd, "4cc_cmdc_glob_0000");
  // The four characters after 4cc_ become the selector: 4cc_epvb_glob_0000 gives epvb.
  EXPECT_EQ(cmioext::PropertySelector("4cc_epvb_glob_0000"), FourCC("epvb"));
}

// Both keys must be present and both must be strings. 1.2.0 with 45 gives 1.2.0(45); a missing
// build or a numeric build gives empty text.
TEST(ExtensionVersionText, ShortVersionAndBuildOrNothing) {
  EXPECT_EQ(zw::VersionText(static_cast<CFDictionaryRef>(
                Make(Dict({{"CFBundleShortVersionString", Str("1.2.0")}, {"CFBundleVersion", Str("45")}})).get())),
            "1.2.0(45)");
  EXPECT_EQ(zw::VersionText(static_cast<CFDictionaryRef>(Make(Dict({{"CFBundleShortVersionString", Str("1.2.0")}})).get())),
            "");
  EXPECT_EQ(zw::VersionText(static_cast<CFDictionaryRef>(
                Make(Dict({{"CFBundleShortVersionString", Str("1.2.0")}, {"CFBundleVersion", Num(45)}})).get())),
            "");
}

TEST_F(ProviderSourceTest, CreateDevicePublishesOneCameraWithItsStreams) {
  // Codes 4 and 5 give two formats, 1280x720 then 1920x1080, as the last check expects.
  CreateDevice("N", "U", {Num(4), Num(5)});
  ASSERT_EQ(m_ProviderSource->provider()->devices().size(), 1u);
  CMIOExtensionDeviceRef device = DeviceByLegacyID("U");
  ASSERT_TRUE(device);
  EXPECT_EQ(device->localizedName(), "N");
  ASSERT_EQ(device->streams().size(), 2u);
  // Each stream's name is the device name plus .Video.Source or .Video.Sink; stream 0 is the
  // source and stream 1 the sink.
  EXPECT_EQ(device->streams()[0]->localizedName(), "N.Video.Source");
  EXPECT_EQ(device->streams()[0]->direction(), CMIOExtensionStreamDirection::source);
  EXPECT_EQ(device->streams()[1]->localizedName(), "N.Video.Sink");
  EXPECT_EQ(device->streams()[1]->direction(), CMIOExtensionStreamDirection::sink);
  // Every format on the sink stream must be 420f, with a minimum duration value of 1001 and a
  // maximum timescale of 30000.
  auto source = device->streams()[1]->source();
  for (const CMIOExtensionStreamFormatRef& f : source->formats()) {
    EXPECT_EQ(CMFormatDescriptionGetMediaSubType(f->formatDescription()), FourCC("420f"));
    EXPECT_EQ(f->minFrameDuration().value, 1001);
    EXPECT_EQ(f->maxFrameDuration().timescale, 30000);
  }
  EXPECT_EQ(Shape(device).sizes, (std::vector<std::pair<int32_t, int32_t>>{{1280, 720}, {1920, 1080}}));
}

// The cases show how code lists become formats. Codes 7 and 9 yield no format, a repeated 4 is
// kept once, input order is kept, and 0 gives a 0x0 format.
TEST_F(ProviderSourceTest, ResolutionListsBecomeFormats) {
  const struct {
    std::vector<SValue> codes;
    std::vector<std::pair<int32_t, int32_t>> sizes;
  } cases[] = {
      {{Num(4), Num(9)}, {{1280, 720}}},
      {{Num(4), Num(5), Num(4)}, {{1280, 720}, {1920, 1080}}},
      {{Num(5), Num(4)}, {{1920, 1080}, {1280, 720}}},
      {{Num(0), Num(4), Num(7)}, {{0, 0}, {1280, 720}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own uuid, since a repeated uuid would keep the earlier camera.
    const std::string uuid = "U" + std::to_string(++n);
    CreateDevice("N", uuid, c.codes);
    ASSERT_TRUE(DeviceByLegacyID(uuid)) << uuid;
    EXPECT_EQ(Shape(DeviceByLegacyID(uuid)).sizes, c.sizes) << uuid;
  }
}

// Test: a second create with the same uuid leaves the first camera untouched, and one destroy
// removes it.
TEST_F(ProviderSourceTest, ARepeatedUuidKeepsTheFirstCamera) {
  CreateDevice("First", "U", {Num(4)});
  CreateDevice("Second", "U", {Num(5)});
  ASSERT_EQ(m_ProviderSource->provider()->devices().size(), 1u);
  EXPECT_EQ(Shape(DeviceByLegacyID("U")).name, "First");
  ASSERT_EQ(SendCommand(Dict({{"cmd", Str("destroy_device")}, {"uuid", Str("U")}})), 0);
  EXPECT_TRUE(m_ProviderSource->provider()->devices().empty());
}

TEST_F(ProviderSourceTest, DestroyCommands) {
  CreateDevice("A", "UA", {Num(4)});
  CreateDevice("B", "UB", {Num(4)});
  m_Log.Clear();
  // Destroying an unknown uuid returns 0, changes nothing and, per the check at the end, logs no
  // Error line.
  ASSERT_EQ(SendCommand(Dict({{"cmd", Str("destroy_device")}, {"uuid", Str("nobody")}})), 0);
  EXPECT_EQ(m_ProviderSource->provider()->devices().size(), 2u);
  ASSERT_EQ(SendCommand(Dict({{"cmd", Str("destroy_device")}, {"uuid", Str("UA")}})), 0);
  ASSERT_EQ(m_ProviderSource->provider()->devices().size(), 1u);
  EXPECT_EQ(m_ProviderSource->provider()->devices()[0]->legacyDeviceID(), "UB");
  ASSERT_EQ(SendCommand(Dict({{"cmd", Str("destroy_all_devices")}})), 0);
  EXPECT_TRUE(m_ProviderSource->provider()->devices().empty());
  // m_Log was cleared after both creates, so this check covers only the destroy commands.
  for (const std::string& line : m_Log.Lines()) EXPECT_EQ(line.find("Error"), std::string::npos) << line;
}

// Test: each malformed command still returns status 0, logs two error lines and leaves the one
// kept camera.
TEST_F(ProviderSourceTest, FailedCommandsLogTwoLinesAndChangeNothing) {
  CreateDevice("Keep", "K", {Num(4)});
  // Each command is paired with the error text its log line must carry. An unknown cmd, including
  // the wrong-case Connect, gives Error 0; a missing or non-string cmd gives Error 1; a missing or
  // non-number pid gives Error 2. A missing name gives Error 3, a missing uuid Error 4, missing or
  // malformed resolutions Error 5, and destroy without a uuid Error 6.
  const struct {
    SValue command;
    const char* error;
  } cases[] = {
      {Dict({{"cmd", Str("launch")}}), "Error 0"},
      {Dict({{"cmd", Str("Connect")}, {"pid", Num(getpid())}}), "Error 0"},
      {Dict({{"name", Str("x")}}), "Error 1"},
      {Dict({{"cmd", Num(1)}}), "Error 1"},
      {Dict({{"cmd", Str("connect")}}), "Error 2"},
      {Dict({{"cmd", Str("connect")}, {"pid", Str("12")}}), "Error 2"},
      {Dict({{"cmd", Str("create_device")}, {"uuid", Str("X")}, {"resolutions", Arr({Num(4)})}}), "Error 3"},
      {Dict({{"cmd", Str("create_device")}, {"name", Str("X")}, {"resolutions", Arr({Num(4)})}}), "Error 4"},
      {Dict({{"cmd", Str("create_device")}, {"name", Str("X")}, {"uuid", Str("X")}}), "Error 5"},
      {Dict({{"cmd", Str("create_device")}, {"name", Str("X")}, {"uuid", Str("X")}, {"resolutions", Num(4)}}),
       "Error 5"},
      {Dict({{"cmd", Str("create_device")},
             {"name", Str("X")},
             {"uuid", Str("X")},
             {"resolutions", Arr({Num(4), Str("5")})}}),
       "Error 5"},
      {Dict({{"cmd", Str("destroy_device")}}), "Error 6"},
  };
  for (const auto& c : cases) {
    m_Log.Clear();
    ASSERT_EQ(SendCommand(c.command), 0) << c.error;
    const std::vector<std::string> lines = m_Log.Lines();
    ASSERT_EQ(lines.size(), 2u) << c.error;
    // The first line is the error's description. The second starts with its localized text and a
    // length whose remainder is not compared.
    EXPECT_EQ(lines[0], std::string("Error: UnknownPropertyError(error: \"") + c.error + "\")");
    EXPECT_EQ(lines[1].rfind("Error test The operation couldn’t be completed. (ZunoVirtualWebcam.Errors error 1.) "
                             "{length = ",
                             0),
              0u)
        << lines[1];
    // The failed command must leave the device count at one.
    ASSERT_EQ(m_ProviderSource->provider()->devices().size(), 1u) << c.error;
  }
}

// Test: payloads that are not a valid command dictionary.
TEST_F(ProviderSourceTest, BytesThatAreNoCommand) {
  CreateDevice("Keep", "K", {Num(4)});
  m_Log.Clear();
  // Bytes that cannot be unarchived log two lines, the first a Cocoa error with code 4864.
  ASSERT_EQ(SendBytes(Bytes("not an archive").get()), 0);
  ASSERT_EQ(m_Log.Lines().size(), 2u);
  EXPECT_EQ(m_Log.Lines()[0].rfind("Error: Error Domain=NSCocoaErrorDomain Code=4864", 0), 0u);
  // A root array: silent.
  m_Log.Clear();
  // A well-formed archive whose root is an array is dropped without logging anything.
  ASSERT_EQ(SendCommand(Arr({Str("create_device")})), 0);
  EXPECT_TRUE(m_Log.Lines().empty());
  // Classes other than the four: a decoding error.
  SValue data{SValue::Data, "bytes"};
  // A single data value anywhere in the dictionary fails decoding of the whole command, so
  // destroy_all_devices never runs.
  ASSERT_EQ(SendCommand(Dict({{"cmd", Str("destroy_all_devices")}, {"x", data}})), 0);
  EXPECT_EQ(m_Log.Lines().size(), 2u);
  // A command value that is not data is ignored.
  m_Log.Clear();
  ASSERT_EQ(m_Runtime->SetProperties(m_ProviderSource->provider()->objectID(),
                                     {{zw::CMIOExtensionPropertyProvider_camera_cmd,
                                       CMIOExtensionPropertyState::WithString("destroy_all_devices")}}),
            0);
  EXPECT_TRUE(m_Log.Lines().empty());
  // Keep survives every payload above, so none of them ran as a command.
  EXPECT_EQ(m_ProviderSource->provider()->devices().size(), 1u);
}

TEST_F(ProviderSourceTest, ConnectRefusesNoneAndNegativePids) {
  // 0, -1 and 2^32-1 = 4294967295 are each refused with res=false.
  for (int64_t pid : {int64_t{0}, int64_t{-1}, (int64_t{1} << 32) - 1}) {
    m_Log.Clear();
    ASSERT_EQ(SendCommand(Dict({{"cmd", Str("connect")}, {"pid", Num(pid)}})), 0);
    EXPECT_EQ(m_Log.Lines(), std::vector<std::string>{"res=false"}) << pid;
  }
}

// The application connects, creates two cameras and is killed: both go.
TEST_F(ProviderSourceTest, ApplicationExitRemovesEveryCamera) {
  // The forked child pauses forever, so its pid stays alive until the test kills it.
  const pid_t app = fork();
  if (app == 0) {
    for (;;) pause();
  }
  ASSERT_EQ(SendCommand(Dict({{"cmd", Str("connect")}, {"pid", Num(app)}})), 0);
  // connect registers the child's pid, and res=true in the log marks that it was accepted.
  EXPECT_TRUE(m_Log.Has("res=true"));
  CreateDevice("A", "UA", {Num(4)});
  CreateDevice("B", "UB", {Num(4)});
  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  // Removal happens asynchronously after the kill, so the test polls every 5 ms for up to 5 s.
  EXPECT_TRUE(WaitFor([&]() { return m_ProviderSource->provider()->devices().empty(); }, Sleep(5ms), 5s));
  EXPECT_TRUE(WaitFor([&]() { return m_Log.Has("Application exited"); }, Sleep(5ms), 5s));
  // A second pid is refused while one lives; a new one is accepted after the exit.
  const pid_t next = fork();
  if (next == 0) {
    for (;;) pause();
  }
  m_Log.Clear();
  ASSERT_EQ(SendCommand(Dict({{"cmd", Str("connect")}, {"pid", Num(next)}})), 0);
  // next is alive and connected, so the test's own pid is refused.
  ASSERT_EQ(SendCommand(Dict({{"cmd", Str("connect")}, {"pid", Num(getpid())}})), 0);
  EXPECT_EQ(m_Log.Lines(), (std::vector<std::string>{"res=true", "res=false"}));
  ::kill(next, SIGKILL);
  ::waitpid(next, nullptr, 0);
}

// The application dies while frames flow: ticks, pulls, resets, commands and the
// watchdog's removal of every camera meet.
TEST_F(ProviderSourceTest, ApplicationExitWhileFramesFlow) {
  const pid_t app = fork();
  if (app == 0) {
    for (;;) pause();
  }
  ASSERT_EQ(SendCommand(Dict({{"cmd", Str("connect")}, {"pid", Num(app)}})), 0);
  CreateDevice("A", "UA", {Num(4)});
  CreateDevice("B", "UB", {Num(4)});
  std::vector<CMIOExtensionDeviceRef> devices = m_ProviderSource->provider()->devices();
  // user starts the source stream and feeder the sink stream of each device.
  CMIOExtensionClientRef user = NewClient(), feeder = NewClient();
  for (const CMIOExtensionDeviceRef& d : devices) {
    ASSERT_EQ(m_Runtime->StartStream(user, d->streams()[0]->objectID()), 0);
    ASSERT_EQ(m_Runtime->StartStream(feeder, d->streams()[1]->objectID()), 0);
  }
  std::atomic<bool> stop{false};
  // Until stopped, this thread sends each sink a sample stamped with the current uptime every 5 ms
  // and writes 4 zero bytes to each device's Drops property. These writes race the watchdog's
  // removal of the cameras.
  std::thread feed([&]() {
    const uint8_t zero[4] = {};
    while (!stop) {
      for (const CMIOExtensionDeviceRef& d : devices) {
        m_Runtime->EnqueueSampleBuffer(feeder, d->streams()[1]->objectID(),
                                       SampleAt(static_cast<int64_t>(clock_gettime_nsec_np(CLOCK_UPTIME_RAW))).get());
        m_Runtime->SetProperties(d->objectID(), {{zw::CMIOExtensionPropertyDevice_Drops,
                                                  CMIOExtensionPropertyState::WithData(zero, 4)}});
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // About 150 ms of flow comes before the kill, so the removal meets streams that are running.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ::kill(app, SIGKILL);
  ::waitpid(app, nullptr, 0);
  EXPECT_TRUE(WaitFor([&]() { return m_ProviderSource->provider()->devices().empty(); }, Sleep(5ms), 5s));
  // The feeder keeps writing to the removed devices, which devices still holds, until this point.
  stop = true;
  feed.join();
  // Both clients are disconnected before TearDown removes what is left.
  m_Runtime->Disconnect(feeder);
  m_Runtime->Disconnect(user);
  EXPECT_TRUE(m_Log.Has("Application exited"));
}
