// The facade against the camera extension program (a child of the test) and the
// audio host serving the built driver in the test's own process: devices made
// and connected, camera users ('mcaf') and microphone users (running somewhere)
// reported to the observer as stream starts and stops, pushes delivered.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/MachTime.h"
#include "platform/cf/BinaryCoding.h"
#include "Utils/SomeUtils.h"
#include "tests/vdevice/HostFixture.h"
#include "tests/vdevice/FormatChoice.h"
#include "tests/common/WaitFor.h"
#include "vdevice/MacosVirtualCamera.h"
#include "platform/cmio/CameraSide.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using vdevice_test::CHostFixture;
using test_common::WaitFor;

constexpr const char* kExtensionID = "com.zuno.wireless.webcam.CameraExtension";

// What the facade tells the sessions manager, one line per call.
class CRecorder : public CMacosVirtualCamera::IObserver {
 public:
  void ExtensionNeedsUserApproval() override { Add("approval"); }
  void ExtensionInstalled(bool needReboot) override { Add(needReboot ? "installed reboot" : "installed"); }
  void ExtensionInstallationFailed(long code) override { Add("failed " + std::to_string(code)); }
  void DeviceStreamStart(const std::string& uuid, int resolution, long client) override {
    Add("start " + uuid + " " + std::to_string(resolution) + " " + std::to_string(client));
  }
  void DeviceStreamStop(const std::string& uuid, long client) override {
    Add("stop " + uuid + " " + std::to_string(client));
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Events;
  }
  ::testing::AssertionResult WaitCount(size_t n) {
    if (WaitFor([&] { return Events().size() >= n; })) return ::testing::AssertionSuccess();
    std::string all;
    for (const std::string& e : Events()) all += e + "; ";
    return ::testing::AssertionFailure() << "events: " << all;
  }

 private:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Events.push_back(event);
  }
  std::mutex m_Mutex;
  std::vector<std::string> m_Events;
};

class Facade : public CHostFixture {
 protected:
  void SetUp() override {
    cmio::ChooseCameraSide(cmio::ECameraSide::Extension);
    CHostFixture::SetUp();
    m_Extension = Spawn({ZUNO_EXTENSION_PROGRAM}, "extension.log");
    ASSERT_TRUE(WaitFor([] { return CMIOHelper::GetExtensionProvider(CFSTR("com.zuno.wireless.webcam.CameraExtension")); }));
  }
  void TearDown() override {
    m_Facade.reset();
    for (pid_t p : m_Children) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    CHostFixture::TearDown();
  }

  pid_t Spawn(const std::vector<std::string>& args, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string path = m_Dir + "/" + log;
    posix_spawn_file_actions_addopen(&actions, 1, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    m_Children.push_back(pid);
    return pid;
  }
  void Kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    m_Children.erase(std::find(m_Children.begin(), m_Children.end(), pid));
  }
  pid_t CameraUser(const char* name) {
    const std::string n = std::to_string(++m_Users);
    return Spawn({ZUNO_CAMERA_USER, "--camera", name, "--out", m_Dir + "/user" + n + ".bin"}, "user" + n + ".log");
  }
  // A camera user's choice of the source stream's format, as it reaches the
  // extension (the client calls carry no format index).
  void ChooseFormat(const char* uuid, int64_t index) {
    CMIOObjectID sink = 0, source = 0;
    CMIOHelper::GetDeviceIds(CMIOHelper::GetExtensionProvider(CFSTR("com.zuno.wireless.webcam.CameraExtension")), uuid,
                             sink, source);
    vdevice_test::ChooseFormat(kExtensionID, source, index);
  }

  // The first user of camera "U" leaves, another comes and asks for the second
  // format: 'mcaf' goes 7, 4, 5 after the first user's 4. Returns that user.
  pid_t ReplaceUserAndChooseFormat(pid_t first) {
    Kill(first);
    EXPECT_TRUE(m_Recorder.WaitCount(4));
    const pid_t second = CameraUser("Desk");
    EXPECT_TRUE(m_Recorder.WaitCount(5));
    ChooseFormat("U", 1);
    EXPECT_TRUE(m_Recorder.WaitCount(7));
    return second;
  }

  // A facade whose extension activation has finished.
  void MakeConnectedFacade() {
    m_Facade = std::make_unique<CMacosVirtualCamera>("Zuno Wireless Webcam", &m_Recorder);
    m_Facade->RequestDidFinish(false);
  }

  CMIOObjectID Camera(const char* uuid) {
    CMIOObjectID sink = 0, source = 0;
    return CMIOHelper::GetDeviceIds(CMIOHelper::GetExtensionProvider(CFSTR("com.zuno.wireless.webcam.CameraExtension")),
                                    uuid, sink, source);
  }
  UInt32 ActiveFormat(const char* uuid) {
    UInt32 format = 0, size = sizeof format;
    const CMIOObjectPropertyAddress mcaf{FourCC("mcaf"), kCMIOObjectPropertyScopeWildcard,
                                         kCMIOObjectPropertyElementWildcard};
    return CMIOObjectGetPropertyData(Camera(uuid), &mcaf, 0, nullptr, size, &size, &format) == 0 ? format : 0;
  }
  AudioObjectID Microphone(const char* uuid) {
    AudioObjectID source = 0, microphone = 0;
    CoreAudioHelper::GetDeviceIds(uuid, source, microphone);
    return microphone;
  }

  pid_t m_Extension = -1;
  std::vector<pid_t> m_Children;
  CRecorder m_Recorder;
  std::unique_ptr<CMacosVirtualCamera> m_Facade;
  int m_Users = 0;
};

TEST_F(Facade, CamerasAndMicrophonesAreMadeNamedAndGone) {
  MakeConnectedFacade();
  EXPECT_EQ(m_Recorder.Events(), std::vector<std::string>{"installed"});
  m_Facade->CreateCamera("K\xC3\xBC" "che", "U1", {VideoResolutionType720p, VideoResolutionType1080p}, 0);
  ASSERT_TRUE(WaitFor([&] { return Camera("U1") && Microphone("U1"); }));
  EXPECT_EQ(m_Log.Count("CMIO CreateCamera result 0 "), 1);
  EXPECT_EQ(m_Log.Count("Audio CreateCamera result 0"), 1);
  // The visible microphone bears the name as the driver received it.
  const AudioObjectPropertyAddress name{kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, 0};
  CFStringRef text = nullptr;
  UInt32 size = sizeof text;
  ASSERT_EQ(AudioObjectGetPropertyData(Microphone("U1"), &name, 0, nullptr, &size, &text), 0);
  EXPECT_EQ(StrFromCFString(text), "K\xC3\xBC" "che");
  CFRelease(text);

  m_Facade->DestroyCamera("U1");
  EXPECT_TRUE(WaitFor([&] { return !Camera("U1") && !Microphone("U1"); }));
  // Unknown: nothing is sent.
  const int sent = m_Log.Count("Send Command length");
  m_Facade->DestroyCamera("U1");
  EXPECT_EQ(m_Log.Count("Send Command length"), sent);
  int drops = -5;
  EXPECT_EQ(m_Facade->PushVideoFrame("U1", nullptr, 0, 0, &drops, false), 0);
  EXPECT_EQ(drops, -5);
  EXPECT_EQ(m_Log.Count("No such device U1"), 1);
}

// Camera users as the extension reports them through 'mcaf'.
TEST_F(Facade, CameraUsersStartAndStopClientZero) {
  MakeConnectedFacade();
  m_Facade->CreateCamera("Desk", "U", {VideoResolutionType720p, VideoResolutionType1080p}, 0);
  ASSERT_TRUE(WaitFor([&] { return m_Log.Count("found device Desk") == 1; }));
  // 7 at connect is stored: the first user's 4 differs from it.
  const pid_t first = CameraUser("Desk");
  ASSERT_TRUE(m_Recorder.WaitCount(3));
  const pid_t second = ReplaceUserAndChooseFormat(first);
  Kill(second);
  ASSERT_TRUE(m_Recorder.WaitCount(8));
  EXPECT_EQ(m_Recorder.Events(), (std::vector<std::string>{"installed", "stop U 0", "start U 4 0", "stop U 0",
                                                           "start U 4 0", "stop U 0", "start U 5 0", "stop U 0"}));
}

// Users who came before the facade connected to the devices (activation finishing
// after the source was added): a non-7 'mcaf' and a running microphone are
// reported at connect; then 4, 7, 4 and 4, 5 report as the users change.
TEST_F(Facade, UsersPresentAtConnectAreReported) {
  m_Facade = std::make_unique<CMacosVirtualCamera>("Zuno Wireless Webcam", &m_Recorder);
  m_Facade->CreateCamera("Desk", "U", {VideoResolutionType720p, VideoResolutionType1080p}, 0);
  EXPECT_EQ(m_Log.Count("CMIO CreateCamera result 0 "), 0);  // no plug-in yet
  // What the facade would have sent, had it been connected.
  const auto create = CMacosVirtualCamera::MakeCreateDeviceCommand("Desk", "U", {VideoResolutionType720p,
                                                                                VideoResolutionType1080p});
  const CMIOObjectID provider = CMIOHelper::GetExtensionProvider(CFSTR("com.zuno.wireless.webcam.CameraExtension"));
  ASSERT_EQ(CMIOHelper::SendCommand(provider, create.get()), 0);
  ASSERT_EQ(CoreAudioHelper::SendCommand(CAudioHost::kPlugInObjectID, create.get()), 0);
  const pid_t first = CameraUser("Desk");
  ASSERT_TRUE(WaitFor([&] { return ActiveFormat("U") == 4; }));
  const AudioObjectID microphone = Microphone("U");
  ASSERT_EQ(m_Host->AddClient(microphone, 9, getpid(), nullptr), 0);
  ASSERT_EQ(m_Host->StartIO(microphone, 9, [](const AudioTimeStamp&, Float32*, UInt32) {}), 0);

  m_Facade->RequestDidFinish(false);
  // Another source's devices change the lists, and the first one's connect.
  m_Facade->CreateCamera("Hall", "V", {VideoResolutionType720p}, 0);
  ASSERT_TRUE(m_Recorder.WaitCount(3));
  auto events = m_Recorder.Events();
  std::sort(events.begin() + 1, events.end());  // the two sides connect on their own threads
  EXPECT_EQ(events, (std::vector<std::string>{"installed", "start U 0 1", "start U 4 0"}));

  const pid_t second = ReplaceUserAndChooseFormat(first);
  ASSERT_EQ(m_Host->RemoveClient(microphone, 9), 0);
  ASSERT_TRUE(m_Recorder.WaitCount(8));
  events = m_Recorder.Events();
  EXPECT_EQ(std::vector<std::string>(events.begin() + 3, events.end()),
            (std::vector<std::string>{"stop U 0", "start U 4 0", "stop U 0", "start U 5 0", "stop U 1"}));
  Kill(second);
}

// A sink stream that cannot start leaves the camera unconnected, without its
// 'mcaf' listener; the next device-list change connects it with one listener.
TEST_F(Facade, ACameraWhoseSinkCannotStartIsConnectedLater) {
  m_Facade = std::make_unique<CMacosVirtualCamera>("Zuno Wireless Webcam", &m_Recorder);
  m_Facade->CreateCamera("Desk", "U", {VideoResolutionType720p}, 0);
  const CMIOObjectID provider = CMIOHelper::GetExtensionProvider(CFSTR("com.zuno.wireless.webcam.CameraExtension"));
  ASSERT_EQ(CMIOHelper::SendCommand(
                provider, CMacosVirtualCamera::MakeCreateDeviceCommand("Desk", "U", {VideoResolutionType720p}).get()),
            0);
  // Another feeder holds the sink: the extension takes one.
  CMIOObjectID sink = 0, source = 0;
  const CMIOObjectID device = CMIOHelper::GetDeviceIds(provider, "U", sink, source);
  CMSimpleQueueRef held = nullptr;
  ASSERT_EQ(CMIOHelper::StartSinkStream(device, sink, &held), 0);

  m_Facade->RequestDidFinish(false);
  m_Facade->CreateCamera("Hall", "V", {VideoResolutionType720p}, 0);
  ASSERT_TRUE(WaitFor([&] { return m_Log.Count("Error starting sink stream") == 1; }));
  // Pictures meanwhile go nowhere; the count is still written. This one is due a
  // minute ahead: no pause makes it late, which would count it as a drop.
  const cf::CRef<CVPixelBufferRef> picture(media::CreateSurfacePixelBuffer(64, 48));
  int drops = -5;
  EXPECT_EQ(m_Facade->PushVideoFrame("U", picture.get(), 0, static_cast<int64_t>(mach_absolute_time()) + 60000000000,
                                     &drops, false),
            0);
  EXPECT_EQ(drops, 0);
  CMIOHelper::StopSinkStream(device, sink, &held);
  // A user comes before the next change connects the camera: reported at connect.
  const pid_t user = CameraUser("Desk");
  ASSERT_TRUE(WaitFor([&] { return ActiveFormat("U") == 4; }));
  m_Facade->CreateCamera("Porch", "W", {VideoResolutionType720p}, 0);
  ASSERT_TRUE(m_Recorder.WaitCount(2));
  Kill(user);
  ASSERT_TRUE(m_Recorder.WaitCount(3));
  std::this_thread::sleep_for(200ms);  // a second listener would have doubled the stop by now
  EXPECT_EQ(m_Recorder.Events(), (std::vector<std::string>{"installed", "start U 4 0", "stop U 0"}));
  EXPECT_EQ(m_Log.Count("Error starting sink stream"), 1);
}

// Samples pushed at 48 kHz positions since the record's start play at the host
// times those positions stand for.
TEST_F(Facade, PushedAudioPlaysAtItsPositions) {
  MakeConnectedFacade();
  const uint64_t start = mach_absolute_time();
  m_Facade->CreateCamera("Desk", "U", {VideoResolutionType720p}, start);
  ASSERT_TRUE(WaitFor([&] { return m_Log.Count("ConnectToAudioDevice AudioDeviceCreateIOProcID res = 0") == 1; }));
  const AudioObjectID microphone = Microphone("U");

  std::mutex mutex;
  int heard = 0, misplaced = 0;
  ASSERT_EQ(m_Host->AddClient(microphone, 9, getpid(), nullptr), 0);
  ASSERT_EQ(m_Host->StartIO(microphone, 9,
                            [&](const AudioTimeStamp& time, Float32* frames, UInt32 count) {
                              std::lock_guard<std::mutex> lock(mutex);
                              for (UInt32 i = 0; i < count; ++i) {
                                if (frames[2 * i] == 0.0f) continue;
                                const double host = static_cast<double>(time.mHostTime) + i * 1e9 / 48000.0;
                                const double expected = (host - static_cast<double>(start)) * 48000.0 / 1e9;
                                ++(std::fabs(frames[2 * i] - 1.0 - expected) <= 1.0 ? heard : misplaced);
                              }
                            }),
            0);
  // Decoded blocks of 1024 frames, kept 100 to 200 ms ahead of the clock as it
  // stands at each look: after a pause the next block starts ahead again.
  int64_t next = 0;
  EXPECT_TRUE(WaitFor([&] {
    const auto now = static_cast<int64_t>((mach_absolute_time() - start) * 48000 / 1000000000);
    for (next = std::max(next, now + 4800); next < now + 9600; next += 1024) {
      std::vector<float> block(2048);
      for (int64_t i = 0; i < 1024; ++i) block[2 * i] = block[2 * i + 1] = static_cast<float>(next + i + 1);
      m_Facade->PushAudio("U", next, 0, 1024, block.data(), block.size() * sizeof(float));
    }
    std::lock_guard<std::mutex> lock(mutex);
    return heard >= 2048;  // a few cycles, also on slow (instrumented) runs
  }));
  m_Host->RemoveClient(microphone, 9);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(misplaced, 0);
}

TEST_F(Facade, ASecondInstanceIsRefused) {
  MakeConnectedFacade();
  CRecorder other;
  try {
    CMacosVirtualCamera second("Zuno Wireless Webcam", &other);
    ADD_FAILURE() << "a second instance was made";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Another instance is already running");
  }
  EXPECT_EQ(m_Log.Count("Another instance is pid: " + std::to_string(getpid())), 1);
  // The first one's lock stays; once it goes another may start.
  m_Facade.reset();
  EXPECT_NO_THROW(CMacosVirtualCamera("Zuno Wireless Webcam", &other));
}

}  // namespace
