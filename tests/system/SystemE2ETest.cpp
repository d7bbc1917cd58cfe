// The system end to end in network namespaces, on both camera sides: the
// simulated source in the peer namespace; the audio host, the camera side's
// hosts, the application and camera-user in the client namespace. The
// application connects the source it used last, and its camera and microphone
// give the source's pictures and tone to camera-user; another source found beside
// it gets no devices; its loss takes them from their users; a second instance is
// refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/peer/MdnsFixture.h"
#include "tests/system/ReceivedMedia.h"
#include "tests/system/SystemRun.h"
#include "tests/common/FileText.h"
#include "tests/common/WaitFor.h"

using namespace std::chrono_literals;
using test_common::ReadFile;
using test_common::Sleep;
using test_common::WaitFor;

namespace {

using e2e::CSeen;
using e2e::FromTheSourcesFirst;
using e2e::kCycle;
using e2e::kLeastPsnr;
using e2e::kPeriodNs;
using e2e::SSeen;

constexpr size_t kPictures = 90;

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

class SystemTest : public CMdnsTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    CMdnsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    e2e::UseCameraSide(GetParam());
    m_System = std::make_unique<e2e::CSystemRun>(*m_Network);
    std::string error;
    ASSERT_TRUE(m_System->Start(&error)) << error;
  }
  void TearDown() override {
    m_System.reset();
    CMdnsTest::TearDown();
  }

  std::string Log(const std::string& name) const {
    return name + ":\n" + ReadFile(m_System->Path(name));
  }
  // What the programs said, for a failure that stops the pictures: the end of
  // their standard errors and of the application's own log.
  std::string Said() const {
    const auto end = [](const std::string& text) {
      size_t from = text.size();
      for (int lines = 0; from > 0 && lines <= 80; --from) lines += text[from - 1] == '\n';
      return text.substr(from);
    };
    std::string said;
    for (const char* name : {"application.log", "camera-user.log", "sysextd.log", "assistant.log"})
      said += std::string(name) + ", its end:\n" + end(ReadFile(m_System->Path(name)));
    return said + "webcam.log, its end:\n" + end(m_System->ApplicationLog());
  }

  std::unique_ptr<e2e::CSystemRun> m_System;
};

TEST_P(SystemTest, CameraUserGetsTheSourcesPicturesAndTheMicrophoneItsTone) {
  const std::string out = m_System->Path("user.bin");
  auto user = m_System->OpenCamera(out, {"--seconds", "300"});
  ASSERT_TRUE(user) << Log("application.log");
  CSeen seen(out);
  std::vector<SSeen> stream;
  EXPECT_TRUE(WaitFor([&] {
    stream = FromTheSourcesFirst(seen.Update());
    return stream.size() >= kPictures;
  }, Sleep(100ms), 60s)) << stream.size() << " of the source's pictures\n"
      << Said();

  // The microphone, recorded while the camera streams: 2 s, the tone in half of them.
  const e2e::SRecording microphone =
      e2e::RecordTone(*m_System, m_System->Path("microphone.wav"), 96000, e2e::CSystemRun::kSourceName);
  user->End();

  // In order, close to the source's, on a rising clock, each the source's picture
  // for its time. The camera side takes one picture per tick of its own 29.97 Hz
  // clock: one stamped at a tick's edge may be passed over (and counted as a drop),
  // a few at most. A program held up for a while loses pictures, as stale ones or
  // ones the receiver gave up: the camera side then goes on with the source's
  // picture of the moment, and the decoder may show damaged ones until the next
  // key picture (every 15). So pictures passed over are counted only where the
  // camera user had them a tick apart and in time.
  stream = FromTheSourcesFirst(seen.Update());
  ASSERT_GE(stream.size(), kPictures);
  const auto periods = [](uint64_t from, uint64_t to) { return double(int64_t(to - from)) / kPeriodNs; };
  std::vector<double> lateness, gaps{0};
  for (size_t i = 0; i < stream.size(); ++i) {
    lateness.push_back(periods(stream[i].hostTime, stream[i].arrivalTime));
    if (i > 0) gaps.push_back(periods(stream[i - 1].arrivalTime, stream[i].arrivalTime));
  }
  EXPECT_NEAR(Median(gaps), 1.0, 0.5) << "the camera side's ticks, in pictures' times";
  const double usualLateness = Median(lateness);
  size_t missing = 0;
  std::optional<uint64_t> wentOn;  // the presentation time of the last picture after a hold-up
  for (size_t i = 1, last = 0; i < stream.size(); ++i) {
    EXPECT_GT(stream[i].hostTime, stream[i - 1].hostTime) << "picture " << i;
    const bool inTime = gaps[i] < 1.5 && lateness[i] < usualLateness + 1;
    if (!inTime) wentOn = stream[i].hostTime;
    if (stream[i].psnr < kLeastPsnr) {
      EXPECT_TRUE(wentOn && periods(*wentOn, stream[i].hostTime) <= 16) << "picture " << i << " damaged";
      continue;
    }
    const int step = (stream[i].number - stream[last].number + kCycle) % kCycle;
    EXPECT_EQ(step, std::lround(periods(stream[last].hostTime, stream[i].hostTime)) % kCycle) << "picture " << i;
    if (inTime && last == i - 1) missing += size_t(step > 0 ? step - 1 : 0);
    last = i;
  }
  EXPECT_LE(missing * 10, stream.size());
  EXPECT_TRUE(e2e::CarriesTone(microphone, stream, 48000));
}

// The application connects one source at a time: the one last used, not another
// it finds beside it.
TEST_P(SystemTest, TheLastUsedOfTwoSourcesStreamsTheOtherGetsNoDevices) {
  const std::string other = "Hall Cam";
  ASSERT_TRUE(m_System->AddSource(other)) << m_System->SourceSaid(other);
  const std::string out = m_System->Path("user.bin");
  auto camera = m_System->OpenCamera(out, {"--seconds", "300"});
  ASSERT_TRUE(camera) << Log("application.log");
  CSeen seen(out);
  EXPECT_TRUE(WaitFor([&] { return !FromTheSourcesFirst(seen.Update()).empty(); }, Sleep(100ms), 60s));
  const e2e::SRecording microphone =
      e2e::RecordTone(*m_System, m_System->Path("microphone.wav"), 48000, e2e::CSystemRun::kSourceName);
  EXPECT_TRUE(e2e::CarriesTone(microphone, seen.Update(), 4800));

  // Once the application has taken the other source in (its record is watched
  // only after the application heard of it), it has made no device for it.
  EXPECT_TRUE(WaitFor([&] {
    return m_System->ApplicationLog().find(other + " Updated port : ") != std::string::npos;
  }, Sleep(100ms), 60s)) << m_System->ApplicationLog();
  EXPECT_NE(m_System->CameraUser({"--camera", e2e::CSystemRun::CameraName(other), "--out",
                                  m_System->Path("other.bin"), "--frames", "1"})->ExitStatus(),
            0);
  EXPECT_NE(m_System->CameraUser({"--microphone", e2e::CSystemRun::MicrophoneUID(other), "--out",
                                  m_System->Path("other.wav"), "--frames", "1"})->ExitStatus(),
            0);
  const std::string users = Log("camera-user.log");
  EXPECT_NE(users.find("No camera named " + e2e::CSystemRun::CameraName(other)), std::string::npos) << users;
  EXPECT_NE(users.find("No microphone " + e2e::CSystemRun::MicrophoneUID(other)), std::string::npos) << users;
}

TEST_P(SystemTest, TheApplicationsLossTakesItsCameraAndMicrophone) {
  auto camera = m_System->OpenCamera(m_System->Path("user.bin"), {"--seconds", "300"});
  ASSERT_TRUE(camera) << Log("application.log");
  auto microphone = m_System->CameraUser(
      {"--microphone", e2e::CSystemRun::MicrophoneUID(), "--out", m_System->Path("microphone.wav"), "--seconds", "300"});
  ASSERT_EQ(microphone->Await("recording "), "recording " + e2e::CSystemRun::MicrophoneUID());
  m_System->KillApplication();
  // Nothing tells the hosts: they see the application end and take its devices.
  EXPECT_EQ(camera->Await("camera gone"), "camera gone");
  EXPECT_EQ(microphone->Await("microphone gone"), "microphone gone") << Log("camera-user.log");
  EXPECT_EQ(camera->ExitStatus(), 0);
  EXPECT_EQ(microphone->ExitStatus(), 0);
}

TEST_P(SystemTest, ASecondApplicationIsRefused) {
  ASSERT_TRUE(m_System->OpenCamera(m_System->Path("user.bin"), {"--frames", "1"})) << Log("application.log");
  auto second = m_System->StartApplication(m_System->Path("second.log"));
  EXPECT_EQ(second->ExitStatus(), 0) << Log("second.log");
  EXPECT_NE(Log("second.log").find("Another instance is already running"), std::string::npos) << Log("second.log");
  // The first one still serves.
  auto user = m_System->OpenCamera(m_System->Path("after.bin"), {"--frames", "1"});
  ASSERT_TRUE(user);
  EXPECT_EQ(user->ExitStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(CameraSides, SystemTest, ::testing::Values("extension", "dal"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
