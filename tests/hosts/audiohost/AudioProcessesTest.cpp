// The audio host and the processes around it: a stand-in for the application that
// speaks the client calls plays a tone into a hidden device and camera-user
// records it from the microphone; the application killed, its pairs go.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hosts/audiohost/AudioHostServer.h"
#include "platform/coreaudio/HostProtocol.h"
#include "hosts/camera-user/WavFile.h"
#include "tests/probe/ProgramRun.h"
#include "tests/hosts/audiohost/TestTone.h"
#include "tests/common/ProgramFolder.h"
#include "tests/common/WaitFor.h"

namespace {

using namespace std::chrono_literals;

class AudioProcesses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string dir = test_common::NewFolder("zunoaudio");
    ASSERT_FALSE(dir.empty());
    setenv("ZUNO_PLATFORM_DIR", dir.c_str(), 1);
    s_Dir = dir;
  }
  AudioProcesses()
      : host(std::make_unique<CAudioHost>(ZUNO_AUDIO_BUNDLE, "ZunoAudio_Create")),
        server(std::make_unique<CAudioHostServer>(*host, audiohost::SocketPath())) {
    host->AddListener([this](AudioObjectID object, const AudioObjectPropertyAddress& address) {
      if (object != CAudioHost::kAudioObjectSystemObject || address.mSelector != kAudioPlugInPropertyDeviceList) return;
      std::lock_guard<std::mutex> lock(mutex);
      ++deviceListChanges;
      changed.notify_all();
    });
  }

  size_t Devices() {
    UInt32 size = 0;
    const AudioObjectPropertyAddress list{kAudioPlugInPropertyDeviceList, kAudioObjectPropertyScopeGlobal, 0};
    EXPECT_EQ(host->GetPropertyDataSize(CAudioHost::kAudioObjectSystemObject, list, 0, nullptr, &size), 0);
    return size / sizeof(AudioObjectID);
  }
  // The pid the application stand-in announced, 0 when it did not get ready.
  static pid_t Ready(CProgramRun& application) {
    const std::string line = application.Await("ready ");
    return line.empty() ? 0 : static_cast<pid_t>(std::atoi(line.c_str() + std::strlen("ready ")));
  }

  static std::string s_Dir;
  std::mutex mutex;
  std::condition_variable changed;
  int deviceListChanges = 0;
  std::unique_ptr<CAudioHost> host;
  std::unique_ptr<CAudioHostServer> server;
};

std::string AudioProcesses::s_Dir;

TEST_F(AudioProcesses, CameraUserRecordsTheToneAnotherProcessPlaysIntoTheHiddenDevice) {
  CProgramRun application({ZUNO_AUDIO_APPLICATION, "--tone", "T1"});
  ASSERT_NE(Ready(application), 0) << application.Output();
  const std::string wav = s_Dir + "/microphone.wav";
  // A second of it, however much silence the start, a pause or a slow run brought first.
  CProgramRun user({ZUNO_CAMERA_USER, "--microphone", "aud_T1", "--out", wav, "--sound", "48000", "--seconds", "60"});
  EXPECT_EQ(user.Await("recording"), "recording aud_T1");
  ASSERT_EQ(user.ExitStatus(), 0) << user.Output();

  const std::vector<float> samples = camera_user::ReadWav(wav.c_str());
  const zunoaudio_test::SToneMeasure tone = zunoaudio_test::MeasureTone(samples.data(), samples.size() / 2);
  ASSERT_GE(tone.frames, 48000u);
  EXPECT_NEAR(tone.level, 0.5 / std::sqrt(2.0), 0.01);
  EXPECT_NEAR(tone.frequency, 1000.0, 20.0);
  for (size_t i = 0; i < samples.size(); i += 2) ASSERT_EQ(samples[i + 1], -samples[i]) << "frame " << i / 2;
}

TEST_F(AudioProcesses, TheApplicationsPairsGoWhenItIsKilled) {
  CProgramRun application({ZUNO_AUDIO_APPLICATION, "K1", "K2"});
  const pid_t pid = Ready(application);
  ASSERT_NE(pid, 0) << application.Output();
  ASSERT_EQ(Devices(), 4u);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // The driver watches the pid the application connected with (pidfd, or a
  // once-a-second poll): about a second, with room for slow runs. A slow run may
  // still be announcing the pairs' creation, so the list itself is what counts.
  size_t devices = 0;
  const auto nextChange = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    const int seen = deviceListChanges;
    changed.wait_for(lock, 100ms, [&] { return deviceListChanges > seen; });
  };
  test_common::WaitFor([&] { return (devices = Devices()) == 0; }, nextChange, 3s);
  EXPECT_EQ(devices, 0u);
  EXPECT_EQ(application.ExitStatus(), -1);  // killed
}

}  // namespace
