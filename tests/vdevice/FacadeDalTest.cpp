// The facade on the DAL camera side: the plug-in loaded into this process as the
// application's, the audio host serving the built driver here too.
#include <stdlib.h>

#include <QDir>

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/audiohost/AudioHostServer.h"
#include "platform/audiohost/HostProtocol.h"
#include "platform/bundle/Foundation.h"
#include "platform/cmioext/CoreMediaExtras.h"
#include "platform/cmiohost/MainBundle.h"
#include "tests/bonjour/LogCapture.h"
#include "vdevice/MacosVirtualCamera.h"

namespace {

using namespace std::chrono_literals;

class CNoUsers : public CMacosVirtualCamera::IObserver {
 public:
  void ExtensionNeedsUserApproval() override { ++calls; }
  void ExtensionInstalled(bool) override { ++calls; }
  void ExtensionInstallationFailed(long) override { ++calls; }
  void DeviceStreamStart(const std::string&, int, long) override { ++calls; }
  void DeviceStreamStop(const std::string&, long) override { ++calls; }
  std::atomic<int> calls{0};
};

class FacadeDal : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/vdevice-dal-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    m_Dir = dir;
    setenv("ZUNO_PLATFORM_DIR", dir, 1);
    setenv("ZUNO_CAMERA_SIDE", "dal", 1);
    setenv("ZUNO_DAL_PLUGINS", ZUNO_DAL_PLUGINS, 1);
    bundle::SetMainBundleFolder(ZUNO_APP_BUNDLE);
    cmiohost::SetMainBundleFolder(ZUNO_APP_BUNDLE);
    m_Host = std::make_unique<CAudioHost>(ZUNO_AUDIO_BUNDLE, "ZunoAudio_Create");
    m_Server = std::make_unique<CAudioHostServer>(*m_Host, audiohost::SocketPath());
  }
  void TearDown() override {
    m_Server.reset();
    m_Host.reset();
    cmiohost::SetMainBundleFolder({});
    bundle::SetMainBundleFolder({});
    unsetenv("ZUNO_CAMERA_SIDE");
    QDir(QString::fromStdString(m_Dir)).removeRecursively();
  }

  bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return done();
  }

  struct SFormats : CMIOHelper::IPropertyObserver {
    void OnCMIOPropertyChanged(CMIOObjectID, UInt32) override {}
  } m_Formats;
  CLogCapture m_Log;
  std::string m_Dir;
  std::unique_ptr<CAudioHost> m_Host;
  std::unique_ptr<CAudioHostServer> m_Server;
};

// The DAL camera's default format at connect is no camera user: nothing is
// reported; pictures reach its sink queue and the drop count is read.
TEST_F(FacadeDal, CamerasConnectAtOnceWithoutAUser) {
  CNoUsers observer;
  auto facade = std::make_unique<CMacosVirtualCamera>("Zuno Wireless Webcam", &observer);
  EXPECT_EQ(m_Log.Count("Get CMIO plugin"), 1);
  facade->CreateCamera("Desk", "D1", {VideoResolutionType720p, VideoResolutionType1080p}, 0);
  EXPECT_EQ(m_Log.Count("CMIO CreateCamera result 0 "), 1);
  ASSERT_TRUE(WaitFor([&] { return m_Log.Count("found device Desk") == 1; }));
  ASSERT_TRUE(WaitFor([&] { return m_Log.Count("ConnectToAudioDevice AudioDeviceCreateIOProcID res = 0") == 1; }));
  const cf::CRef<CVPixelBufferRef> picture(media::CreateSurfacePixelBuffer(64, 48));
  int drops = -1;
  facade->PushVideoFrame("D1", picture.get(), 0, 1000, &drops, false);
  EXPECT_EQ(drops, 0);
  EXPECT_EQ(m_Log.Count("----- resync"), 1);
  EXPECT_EQ(m_Log.Count("Failed to get drop_count"), 0);
  // Its default format, not a user's.
  CMIOObjectID sink = 0, source = 0;
  const CMIOObjectID plugIn = CMIOHelper::GetExtensionProvider(CFSTR("com.zuno.ZunoVirtualCam"));
  UInt32 format = 0;
  ASSERT_EQ(CMIOHelper::AddActiveFormatListener(CMIOHelper::GetDeviceIds(plugIn, "D1", sink, source), &m_Formats,
                                                &format),
            0);
  EXPECT_EQ(format, VideoResolutionType480p);
  CMIOHelper::RemoveActiveFormatListener(CMIOHelper::GetDeviceIds(plugIn, "D1", sink, source), &m_Formats);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(observer.calls, 0);
  facade->DestroyAllCameras();
  EXPECT_EQ(m_Log.Count("CMIO DestroyAllCameras result 0"), 1);
}

}  // namespace
