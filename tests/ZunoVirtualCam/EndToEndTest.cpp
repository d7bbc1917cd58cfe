// The DAL side as separate processes: the camera assistant under its launcher,
// the application (producer) and camera-user (consumer), each loading the plug-in
// bundle through its factory. Frames, stream requests, the loss of the
// application and the assistant's restart.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hosts/camera-user/FrameFile.h"
#include "tests/ZunoVirtualCam/TestPicture.h"
#include "tests/common/PlatformFolder.h"
#include "tests/common/WaitFor.h"

namespace {

// The DAL side with the build's plug-ins, for the test and every program it
// starts; named before the program's first thread.
const bool kDalNamed =
    setenv("ZUNO_CAMERA_SIDE", "dal", 1) == 0 && setenv("ZUNO_DAL_PLUGINS", ZUNO_DAL_PLUGINS, 1) == 0;

// A child program whose standard output the test reads line by line.
class CChild {
 public:
  CChild(const std::vector<std::string>& args, const std::string& errors) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    m_Pid = fork();
    if (m_Pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], 1);
      const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) dup2(err, 2);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    m_Out = out[0];
    fcntl(m_Out, F_SETFL, O_NONBLOCK);
  }
  ~CChild() {
    Kill(SIGKILL);
    if (m_Out >= 0) close(m_Out);
  }
  void Kill(int signal) {
    if (m_Pid > 0 && !m_Reaped) kill(m_Pid, signal);
  }
  // Waits for a line starting with `prefix` among those not yet taken; empty when none came.
  std::string WaitLine(const std::string& prefix, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      for (size_t at; (at = m_Buffer.find('\n')) != std::string::npos;) {
        const std::string line = m_Buffer.substr(0, at);
        m_Buffer.erase(0, at + 1);
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
      }
      char chunk[256];
      const ssize_t n = read(m_Out, chunk, sizeof chunk);
      if (n > 0) {
        m_Buffer.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (std::chrono::steady_clock::now() > end) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The exit code, or -1 when it did not end in time.
  int Wait(int seconds = 30) {
    int status = 0;
    if (!test_common::WaitFor([&] { return waitpid(m_Pid, &status, WNOHANG) != 0; },
                              test_common::Sleep(std::chrono::milliseconds(20)), std::chrono::seconds(seconds)))
      return -1;
    m_Reaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t m_Pid = -1;
  int m_Out = -1;
  bool m_Reaped = false;
  std::string m_Buffer;
};

class DalEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Launcher = std::make_unique<CChild>(std::vector<std::string>{ZUNO_ASSISTANT_LAUNCHER, ZUNO_CAMERA_ASSISTANT},
                                          Path("launcher.log"));
    const std::string started = m_Launcher->WaitLine("assistant ");
    ASSERT_FALSE(started.empty());
    m_Assistant = std::atoi(started.c_str() + 10);
    m_Application = std::make_unique<CChild>(std::vector<std::string>{ZUNO_DAL_APPLICATION}, Path("application.log"));
    ASSERT_FALSE(m_Application->WaitLine("ready").empty());
  }

  std::string Path(const std::string& name) const { return m_Dir + "/" + name; }
  std::unique_ptr<CChild> CameraUser(const std::string& out, const std::vector<std::string>& more) {
    std::vector<std::string> args{ZUNO_CAMERA_USER, "--camera", "Desk", "--out", Path(out), "--size", "1920x1080"};
    args.insert(args.end(), more.begin(), more.end());
    return std::make_unique<CChild>(args, Path(out + ".log"));
  }
  // Every picture bytes-identical to the one its number names, numbers rising.
  // Checks pictures as they come, in the order a camera user got them.
  struct CPictureOrder {
    size_t count = 0;
    uint64_t last = 0;
    void Expect(const std::vector<camera_user::SFrame>& frames) {
      for (const camera_user::SFrame& frame : frames) {
        const uint64_t index = daltest::PictureIndex(frame.planes);
        EXPECT_EQ(frame.head.width, 1920u);
        if (count > 0) { EXPECT_GT(index, last) << "picture " << count; }
        EXPECT_TRUE(frame.planes == daltest::PackedPicture(index)) << "picture " << count;
        last = index;
        ++count;
      }
    }
  };

  static void ExpectPictures(const std::vector<camera_user::SFrame>& frames) { CPictureOrder().Expect(frames); }

  const std::string m_Dir = test_common::EmptyPlatformFolder();
  std::unique_ptr<CChild> m_Launcher, m_Application;
  pid_t m_Assistant = 0;
};

TEST_F(DalEndToEnd, PicturesReachTheCameraUserAndItsRequestMovesTheActiveFormat) {
  auto user = CameraUser("user.bin", {"--frames", "30", "--seconds", "30"});
  EXPECT_EQ(m_Application->WaitLine("mcaf "), "mcaf 5");
  EXPECT_EQ(user->Wait(), 0);
  EXPECT_EQ(m_Application->WaitLine("mcaf "), "mcaf 7");  // the user stopped
  const std::vector<camera_user::SFrame> frames = camera_user::ReadFrames(Path("user.bin").c_str());
  EXPECT_EQ(frames.size(), 30u);
  ExpectPictures(frames);
}

TEST_F(DalEndToEnd, TheApplicationsEndTakesItsCamerasFromCameraUsers) {
  auto user = CameraUser("user.bin", {"--seconds", "60"});
  ASSERT_EQ(m_Application->WaitLine("mcaf "), "mcaf 5");
  m_Application->Kill(SIGKILL);
  EXPECT_EQ(user->Wait(), 0);  // "camera gone", and a clean end
  ExpectPictures(camera_user::ReadFrames(Path("user.bin").c_str()));
}

TEST_F(DalEndToEnd, ARestartedAssistantLearnsCamerasAndStreamsAgain) {
  auto user = CameraUser("user.bin", {"--seconds", "60"});
  ASSERT_EQ(m_Application->WaitLine("mcaf "), "mcaf 5");
  ASSERT_GT(m_Assistant, 0);
  kill(m_Assistant, SIGKILL);
  ASSERT_FALSE(m_Launcher->WaitLine("assistant ").empty());
  // Both plug-ins register again and the camera user's request reaches the new
  // assistant, which relays frames only to consumers that asked: the stream resumes.
  // The file grows by 90 MB a second: only new records are read, and none is kept.
  camera_user::CFrameReader reader(Path("user.bin"));
  CPictureOrder order;
  order.Expect(reader.ReadNew());
  const size_t before = order.count;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (order.count < before + 15 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    order.Expect(reader.ReadNew());
  }
  EXPECT_GE(order.count, before + 15);
}

}  // namespace
