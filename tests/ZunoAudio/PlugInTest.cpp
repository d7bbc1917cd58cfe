// The plug-in object: factory, function table, commands, device pairs, clients and IO.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "DriverFixture.h"
#include "tests/common/Sleeper.h"
#include "tests/common/WaitFor.h"

using test_common::Sleep;
using test_common::SpawnSleeper;
using test_common::WaitFor;

// Declared here so the test calls the factory linked into it directly, without dlopen.
extern "C" void* ZunoAudio_Create(CFAllocatorRef allocator, CFUUIDRef requestedTypeUUID);

namespace zuno_audio_test {
namespace {

using namespace std::chrono_literals;

TEST(Factory, AnswersOnlyTheAudioServerPlugInType) {
  CLogCapture log;
  cf::CRef<CFUUIDRef> other(CFUUIDCreate(nullptr));
  EXPECT_EQ(ZunoAudio_Create(nullptr, other.get()), nullptr);
  // The greeting is logged even though this call refused the type.
  EXPECT_EQ(CLogCapture::Count("🟢 ZunoAudio"), 1);
  auto driver = static_cast<AudioServerPlugInDriverRef>(ZunoAudio_Create(nullptr, kAudioServerPlugInTypeUUID));
  ASSERT_NE(driver, nullptr);
  AudioServerPlugInDriverInterface& table = **driver;
  EXPECT_EQ(table._reserved, nullptr);
  void* out = nullptr;
  // A successful QueryInterface hands back the driver itself and adds a reference. The AddRef
  // result of 3 below counts on that.
  EXPECT_EQ(table.QueryInterface(driver, CFUUIDGetUUIDBytes(IUnknownUUID), &out), S_OK);
  EXPECT_EQ(out, driver);
  EXPECT_EQ(table.QueryInterface(driver, CFUUIDGetUUIDBytes(other.get()), &out), E_NOINTERFACE);
  EXPECT_EQ(table.QueryInterface(driver, CFUUIDGetUUIDBytes(IUnknownUUID), nullptr), E_POINTER);
  // A null driver gives E_FAIL, distinct from the E_POINTER given for a null out pointer.
  EXPECT_EQ(table.QueryInterface(nullptr, CFUUIDGetUUIDBytes(IUnknownUUID), &out), E_FAIL);
  EXPECT_EQ(table.AddRef(driver), 3u);  // created 1, found interface 2
  EXPECT_EQ(table.Release(driver), 2u);
  EXPECT_EQ(table.Release(driver), 1u);
  EXPECT_EQ(table.Release(driver), 0u);
}

class PlugIn : public CDriverTest {};

TEST_F(PlugIn, StartsWithAnEmptyDeviceList) {
  EXPECT_TRUE(DeviceList().empty());
  // The plug-in object answers 'lnam' with its bundle identifier and 'clas' with 'aplg'.
  EXPECT_EQ(ReadString(kAudioObjectPlugInObject, FourCC("lnam")), "com.zuno.ZunoAudio");
  EXPECT_EQ(ReadUInt32(kAudioObjectPlugInObject, FourCC("clas")), FourCC("aplg"));
}

TEST_F(PlugIn, CreateAndDestroyPairs) {
  ASSERT_EQ(CreatePair("Cam", "U1"), 0);
  // A pair takes four consecutive IDs: the microphone (2), its stream (3), the hidden source
  // device (4) and its stream (5). Only the devices appear in the list.
  EXPECT_EQ(DeviceList(), (std::vector<AudioObjectID>{2, 4}));
  EXPECT_EQ(m_Host.Count(1, FourCC("dev#")), 2);  // Initialize, then the pair
  // The hidden device's UID is the microphone's with "_source" appended.
  EXPECT_EQ(DeviceByUID("aud_U1_source"), 4u);
  EXPECT_EQ(CLogCapture::Count("🟢 Device:U1, name:Cam"), 1);
  ASSERT_EQ(CreatePair("Other", "U2"), 0);
  EXPECT_EQ(DeviceList(), (std::vector<AudioObjectID>{2, 4, 6, 8}));

  // "U1_source" removes only the hidden device 4, and "U1" removes only the microphone 2. The uuid
  // is matched against each device's own UID, not against the pair.
  EXPECT_EQ(Send(MakeDestroyDeviceCommand("U1_source").get()), 0);
  EXPECT_EQ(DeviceList(), (std::vector<AudioObjectID>{2, 6, 8}));
  EXPECT_EQ(Send(MakeDestroyDeviceCommand("U1").get()), 0);
  EXPECT_EQ(DeviceList(), (std::vector<AudioObjectID>{6, 8}));
  const int before = m_Host.Count(1, FourCC("dev#"));
  // An unknown uuid is not an error, and the device list is still announced once more.
  EXPECT_EQ(Send(MakeDestroyDeviceCommand("nothing").get()), 0);
  EXPECT_EQ(m_Host.Count(1, FourCC("dev#")), before + 1);
  EXPECT_EQ(Send(MakeDestroyAllDevicesCommand().get()), 0);
  EXPECT_TRUE(DeviceList().empty());
}

// The application sends "create_device" again for a source it already shows.
TEST_F(PlugIn, RepeatedCreateKeepsThePair) {
  ASSERT_EQ(CreatePair("Cam", "U1"), 0);
  const int notes = m_Host.Count(1, FourCC("dev#"));
  // A repeat create returns 0 and keeps the existing IDs and the old name, yet still sends one
  // device-list notification.
  EXPECT_EQ(CreatePair("Renamed", "U1"), 0);
  EXPECT_EQ(DeviceList(), (std::vector<AudioObjectID>{2, 4}));
  EXPECT_EQ(ReadString(2, FourCC("lnam")), "Cam");
  EXPECT_EQ(m_Host.Count(1, FourCC("dev#")), notes + 1);
}

TEST_F(PlugIn, CommandsThatAreRefused) {
  cf::CRef<CFNumberRef> five;
  {
    int32_t v = 5;
    // The CFNumber holds its own copy of v, so v may leave scope.
    five = cf::CRef<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberSInt32Type, &v));
  }
  struct {
    const char* what;
    cf::CRef<CFDictionaryRef> command;
  } rows[] = {
      {"unknown command", MakeDictionary({{"cmd", CFSTR("reboot")}})},
      {"no command", MakeDictionary({{"name", CFSTR("x")}})},
      {"command not a string", MakeDictionary({{"cmd", five.get()}})},
      {"create without name", MakeDictionary({{"cmd", CFSTR("create_device")}, {"uuid", CFSTR("U1")}})},
      {"create without uuid", MakeDictionary({{"cmd", CFSTR("create_device")}, {"name", CFSTR("Cam")}})},
      {"destroy without uuid", MakeDictionary({{"cmd", CFSTR("destroy_device")}})},
      {"connect pid 0", MakeConnectCommand(0)},
      {"connect pid -1", MakeConnectCommand(-1)},
      {"connect no pid", MakeDictionary({{"cmd", CFSTR("connect")}})},
  };
  // Every malformed command is refused with 'nope', and none of them creates a device.
  for (const auto& r : rows) EXPECT_EQ(Send(r.command.get()), FourCC("nope")) << r.what;
  EXPECT_TRUE(DeviceList().empty());

  // The value must be a dictionary reference of 8 bytes.
  const AudioObjectPropertyAddress cmdc{FourCC("cmdc"), kAudioObjectPropertyScopeGlobal, 0};
  cf::CRef<CFDictionaryRef> create = MakeCreateDeviceCommand("Cam", "U1", {});
  CFDictionaryRef ref = create.get();
  CFStringRef notADictionary = CFSTR("create_device");
  // The three refusals are null data, a size of 4 (smaller than a reference) and a CFString where
  // a dictionary is required. Only the last write, an 8-byte dictionary reference, creates the
  // pair.
  EXPECT_EQ(Table().SetPropertyData(m_Driver, 1, 0, &cmdc, 0, nullptr, 8, nullptr), FourCC("nope"));
  EXPECT_EQ(Table().SetPropertyData(m_Driver, 1, 0, &cmdc, 0, nullptr, 4, &ref), FourCC("nope"));
  EXPECT_EQ(Table().SetPropertyData(m_Driver, 1, 0, &cmdc, 0, nullptr, 8, &notADictionary), FourCC("nope"));
  EXPECT_TRUE(DeviceList().empty());
  EXPECT_EQ(Table().SetPropertyData(m_Driver, 1, 0, &cmdc, 0, nullptr, 8, &ref), 0);
  EXPECT_EQ(DeviceList().size(), 2u);
}

TEST_F(PlugIn, PidOutsideTheProcessRangeIsLoggedThenRefused) {
  // 4294967295 is 2^32−1. Taken as a 32-bit pid it becomes -1, which is what the log line shows,
  // and -1 is then refused as in the rows above.
  int64_t big = 4294967295LL;
  cf::CRef<CFNumberRef> n(CFNumberCreate(nullptr, kCFNumberSInt64Type, &big));
  EXPECT_EQ(Send(MakeDictionary({{"cmd", CFSTR("connect")}, {"pid", n.get()}}).get()), FourCC("nope"));
  EXPECT_EQ(CLogCapture::Count("🟢 pid -1"), 1);
}

TEST_F(PlugIn, ConnectWatchesTheApplication) {
  const pid_t a = SpawnSleeper();
  const pid_t b = SpawnSleeper();
  EXPECT_EQ(Send(MakeConnectCommand(a).get()), 0);
  // While a is watched, a different live pid is refused, but a's own pid is accepted again.
  EXPECT_EQ(Send(MakeConnectCommand(b).get()), FourCC("nope"));
  EXPECT_EQ(Send(MakeConnectCommand(a).get()), 0);
  ASSERT_EQ(CreatePair("Cam", "U1"), 0);
  ASSERT_EQ(CreatePair("Cam2", "U2"), 0);
  kill(a, SIGKILL);
  waitpid(a, nullptr, 0);
  // The driver removes every pair by itself once a exits. The check is polled every 10 ms for up
  // to 5 s.
  EXPECT_TRUE(WaitFor([&] { return DeviceList().empty(); }, Sleep(10ms), 5s));
  // Watching again after the exit.
  EXPECT_EQ(Send(MakeConnectCommand(b).get()), 0);
  kill(b, SIGKILL);
  waitpid(b, nullptr, 0);
  // Once b has been killed and reaped, its pid is refused.
  EXPECT_EQ(Send(MakeConnectCommand(b).get()), FourCC("nope"));
}

// The relaunched application connects before the old one's exit was handled: the
// old devices go first, the new application's pairs stay.
TEST_F(PlugIn, RelaunchedApplicationTakesOver) {
  const pid_t old = SpawnSleeper();
  ASSERT_EQ(Send(MakeConnectCommand(old).get()), 0);
  ASSERT_EQ(CreatePair("Cam", "U1"), 0);
  kill(old, SIGKILL);
  waitpid(old, nullptr, 0);
  const pid_t relaunched = SpawnSleeper();
  EXPECT_EQ(Send(MakeConnectCommand(relaunched).get()), 0);
  ASSERT_EQ(CreatePair("Cam", "U1"), 0);
  // The sleep gives a late exit event of the old process time to arrive. The count of 2 shows it
  // did not remove the new pair.
  std::this_thread::sleep_for(1200ms);  // any late exit event of the old process had its chance
  EXPECT_EQ(DeviceList().size(), 2u);
  kill(relaunched, SIGKILL);
  waitpid(relaunched, nullptr, 0);
  // Only the relaunched process's exit clears the devices.
  EXPECT_TRUE(WaitFor([&] { return DeviceList().empty(); }, Sleep(10ms), 5s));
}

TEST_F(PlugIn, ClientsAndRunningState) {
  ASSERT_EQ(CreatePair("Cam", "U1"), 0);
  // The fields are client ID, process ID, native-endian flag and bundle ID. A null bundle ID is
  // logged as "(null)".
  const AudioServerPlugInClientInfo one{11, 100, 1, CFSTR("com.test.recorder")};
  const AudioServerPlugInClientInfo two{12, 101, 1, nullptr};
  EXPECT_EQ(Table().AddDeviceClient(m_Driver, 2, &one), 0);
  EXPECT_EQ(Table().AddDeviceClient(m_Driver, 2, &two), 0);
  EXPECT_EQ(CLogCapture::Count("🟢 Client com.test.recorder Connected"), 1);
  EXPECT_EQ(CLogCapture::Count("🟢 Client (null) Connected"), 1);
  EXPECT_EQ(CLogCapture::Count("🟢 new client: ID=12, new=YES, total_clients=2"), 1);
  // Object 3 is the microphone's stream, and a stream is refused as a device.
  EXPECT_EQ(Table().AddDeviceClient(m_Driver, 3, &one), FourCC("!obj"));  // a stream is no device
  EXPECT_EQ(Table().AddDeviceClient(m_Driver, 2, nullptr), FourCC("nope"));

  // Two clients start; the first stop leaves the device running.
  EXPECT_EQ(Table().StartIO(m_Driver, 2, 11), 0);
  EXPECT_EQ(Table().StartIO(m_Driver, 2, 12), 0);
  // Starts are counted per client, not per call. After starting 11, 12 and 12 again, the device is
  // running with one 'goin' notification. Stopping 11 leaves it running. Stopping 12 ends it and
  // sends a second notification. A further stop of 12 changes nothing and announces nothing.
  EXPECT_EQ(Table().StartIO(m_Driver, 2, 12), 0);
  EXPECT_EQ(ReadUInt32(2, FourCC("goin")), 1u);
  EXPECT_EQ(m_Host.Count(2, FourCC("goin")), 1);
  EXPECT_EQ(Table().StopIO(m_Driver, 2, 11), 0);
  EXPECT_EQ(ReadUInt32(2, FourCC("goin")), 1u);
  EXPECT_EQ(Table().StopIO(m_Driver, 2, 12), 0);
  EXPECT_EQ(ReadUInt32(2, FourCC("goin")), 0u);
  EXPECT_EQ(m_Host.Count(2, FourCC("goin")), 2);
  EXPECT_EQ(Table().StopIO(m_Driver, 2, 12), 0);
  EXPECT_EQ(m_Host.Count(2, FourCC("goin")), 2);

  EXPECT_EQ(Table().RemoveDeviceClient(m_Driver, 2, &two), 0);
  EXPECT_EQ(CLogCapture::Count("🟢 Client (null) Disconnected"), 1);
  // The log reports that the set erased one entry, leaving one client.
  EXPECT_EQ(CLogCapture::Count("🟢 remove client: ID=12 (erased=1), total_clients=1"), 1);
  EXPECT_EQ(Table().PerformDeviceConfigurationChange(m_Driver, 2, 0, nullptr), 0);
  // 99 is no object, so the configuration change is refused.
  EXPECT_EQ(Table().PerformDeviceConfigurationChange(m_Driver, 99, 0, nullptr), FourCC("!obj"));
}

// What the hidden device is given comes out of the microphone bit-exact, across
// the ring's wrap, through the function table.
TEST_F(PlugIn, LoopbackThroughTheFunctionTable) {
  ASSERT_EQ(CreatePair("Cam", "U1"), 0);
  const AudioServerPlugInClientInfo app{1, 1, 1, nullptr};
  const AudioServerPlugInClientInfo recorder{2, 2, 1, nullptr};
  // The application writes through the hidden device 4 as client 1, and the recorder reads the
  // microphone 2 as client 2.
  ASSERT_EQ(Table().AddDeviceClient(m_Driver, 4, &app), 0);
  ASSERT_EQ(Table().AddDeviceClient(m_Driver, 2, &recorder), 0);
  const UInt32 frames = 512;
  std::vector<Float32> in(frames * 2), out(frames * 2);
  UInt32 seed = 1;
  Boolean willDo = 0, inPlace = 0;
  // Only the hidden device performs WriteMix. The microphone declines it, and a null in-place
  // pointer is accepted.
  ASSERT_EQ(Table().WillDoIOOperation(m_Driver, 4, 1, kAudioServerPlugInIOOperationWriteMix, &willDo, &inPlace), 0);
  EXPECT_TRUE(willDo);
  ASSERT_EQ(Table().WillDoIOOperation(m_Driver, 2, 2, kAudioServerPlugInIOOperationWriteMix, &willDo, nullptr), 0);
  EXPECT_FALSE(willDo);
  // 100 cycles × 512 frames = 51200 frames. Against the 16384-frame ring (read as 'ring' in
  // another test), 51200 / 16384 = 3.125, so the ring wraps three times.
  for (UInt64 cycle = 1; cycle <= 100; ++cycle) {  // 51200 frames: the ring wraps three times
    // A linear congruential step makes a new 32-bit value per sample, scaled into [-0.5, 0.5) so
    // each cycle's data differs.
    for (auto& s : in) s = static_cast<Float32>(seed = seed * 1103515245u + 12345u) / 4294967296.0f - 0.5f;
    // The write and the read of a cycle use the same sample time t, so the read returns exactly
    // the frames just written.
    const Float64 t = static_cast<Float64>((cycle - 1) * frames);
    const auto write = Cycle(cycle, 0, t);
    ASSERT_EQ(Table().DoIOOperation(m_Driver, 4, 5, 1, kAudioServerPlugInIOOperationWriteMix, frames, &write,
                                    in.data(), nullptr),
              0);
    const auto read = Cycle(cycle, t, 0);
    ASSERT_EQ(Table().DoIOOperation(m_Driver, 2, 3, 2, kAudioServerPlugInIOOperationReadInput, frames, &read,
                                    out.data(), nullptr),
              0);
    // memcmp requires bit-exact equality, not closeness.
    ASSERT_EQ(0, memcmp(in.data(), out.data(), in.size() * sizeof(Float32))) << "cycle " << cycle;
  }
  // Wrong operation, wrong stream, missing buffers, missing time, unknown client.
  const auto read = Cycle(2, 0, 0);
  // The zero fourth argument matches the flags=0 in the expected log line. That read is refused
  // with '!dat'.
  const auto noTime = Cycle(2, 0, 0, 0);
  struct {
    AudioObjectID device, stream;
    UInt32 client, op;
    const AudioServerPlugInIOCycleInfo* cycle;
    void* buffer;
    OSStatus status;
  } rows[] = {
      {4, 5, 1, kAudioServerPlugInIOOperationReadInput, &read, out.data(), FourCC("nope")},
      {2, 5, 2, kAudioServerPlugInIOOperationReadInput, &read, out.data(), FourCC("!obj")},
      {2, 3, 2, kAudioServerPlugInIOOperationReadInput, nullptr, out.data(), FourCC("nope")},
      {2, 3, 2, kAudioServerPlugInIOOperationReadInput, &read, nullptr, FourCC("nope")},
      {2, 3, 2, kAudioServerPlugInIOOperationReadInput, &noTime, out.data(), FourCC("!dat")},
      {2, 3, 9, kAudioServerPlugInIOOperationReadInput, &read, out.data(), FourCC("what")},
      {9, 3, 2, kAudioServerPlugInIOOperationReadInput, &read, out.data(), FourCC("!obj")},
  };
  // The rows, in order: ReadInput on the hidden device ('nope'), the hidden device's stream 5 on
  // the microphone ('!obj'), a null cycle or a null buffer ('nope'), no time ('!dat'), unknown
  // client 9 ('what'), and unknown device 9 ('!obj').
  for (const auto& r : rows)
    EXPECT_EQ(Table().DoIOOperation(m_Driver, r.device, r.stream, r.client, r.op, frames, r.cycle, r.buffer, nullptr),
              r.status);
  // The refused operation is printed as a decimal number, from the first row only.
  EXPECT_EQ(CLogCapture::Count("🔴 Illegal Operation 1919246692"), 1);
  EXPECT_EQ(CLogCapture::Count("🔴 bad stream ID"), 1);
  EXPECT_EQ(CLogCapture::Count("🟢 No client"), 1);
  // prev_sample_time=51200 is where the loop's last read ended: 100 × 512.
  EXPECT_EQ(CLogCapture::Count("🟢 NO INPUT TIMESTAMP (flags=0), client_ID=2, size=512, prev_sample_time=51200"), 1);

  Float64 sample;
  UInt64 host, seedOut;
  EXPECT_EQ(Table().GetZeroTimeStamp(m_Driver, 2, 2, &sample, &host, &seedOut), 0);
  EXPECT_EQ(seedOut, 1u);
  // A null sample-time pointer is refused.
  EXPECT_EQ(Table().GetZeroTimeStamp(m_Driver, 2, 2, nullptr, &host, &seedOut), FourCC("nope"));
}

// Statistics pass Int64 in the reserved-host-time product after ~41 h of uptime,
// and are logged once per 768000 frames.
TEST(Device, StatisticsLineEvery768000Frames) {
  CLogCapture log;
  CInputDevice mic(nullptr, nullptr, 50, "S", "Stats", 0, nullptr);
  mic.AddClient(1);
  std::vector<Float32> buffer(512 * 2);
  // 1500 reads × 512 frames = 768000 frames, exactly enough for the one statistics line counted
  // below.
  for (UInt32 i = 0; i < 1500; ++i) {
    const auto cycle = Cycle(i + 1, i * 512.0, 0);
    ASSERT_EQ(mic.ReadInput(51, 1, kAudioServerPlugInIOOperationReadInput, 512, &cycle, buffer.data(), nullptr), 0);
  }
  int stats = 0;
  for (const auto& l : CLogCapture::Lines()) stats += l.text.find("client_ID=1, packet=") != std::string::npos;
  EXPECT_EQ(stats, 1);
  // 9e15 frames at 48000 per second is about 1.9e11 s, roughly 6000 years. The read must still
  // succeed.
  const auto far = Cycle(1, 9e15, 0);  // ~6000 years of frames: the product needs 128 bits
  EXPECT_EQ(mic.ReadInput(51, 1, kAudioServerPlugInIOOperationReadInput, 512, &far, buffer.data(), nullptr), 0);
}

}  // namespace
}  // namespace zuno_audio_test
