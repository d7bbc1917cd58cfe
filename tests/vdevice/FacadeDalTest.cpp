// The facade on the DAL camera side: the plug-in loaded into this process as the
// application's, the audio host serving the built driver here too.
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/MachTime.h"
#include "platform/media/CoreMediaExtras.h"
#include "platform/cmiohost/MainBundle.h"
#include "tests/vdevice/HostFixture.h"
#include "tests/common/WaitFor.h"
#include "vdevice/MacosVirtualCamera.h"
#include "platform/cmio/CameraSide.h"

namespace {

using namespace std::chrono_literals;

// The build's plug-ins; named before the program's first thread.
const bool kPlugInsNamed = setenv("ZUNO_DAL_PLUGINS", ZUNO_DAL_PLUGINS, 1) == 0;

class CNoUsers : public CMacosVirtualCamera::IObserver {
 public:
  void ExtensionNeedsUserApproval() override { ++calls; }
  void ExtensionInstalled(bool) override { ++calls; }
  void ExtensionInstallationFailed(long) override { ++calls; }
  void DeviceStreamStart(const std::string&, int, long) override { ++calls; }
  void DeviceStreamStop(const std::string&, long) override { ++calls; }
  std::atomic<int> calls{0};
};

class FacadeDal : public vdevice_test::CHostFixture {
 protected:
  void SetUp() override {
    cmio::ChooseCameraSide(cmio::ECameraSide::Dal);
    cmiohost::SetMainBundleFolder(ZUNO_APP_BUNDLE);
    CHostFixture::SetUp();
  }
  void TearDown() override {
    CHostFixture::TearDown();
    cmiohost::SetMainBundleFolder({});
    cmio::ChooseCameraSide(cmio::ECameraSide::Extension);
  }

  struct SFormats : CMIOHelper::IPropertyObserver {
    void OnCMIOPropertyChanged(CMIOObjectID, UInt32) override {}
  } m_Formats;
};

// The DAL camera's default format at connect is no camera user: nothing is
// reported; pictures reach its sink queue and the drop count is read.
TEST_F(FacadeDal, CamerasConnectAtOnceWithoutAUser) {
  CNoUsers observer;
  auto facade = std::make_unique<CMacosVirtualCamera>("Zuno Wireless Webcam", &observer);
  EXPECT_EQ(m_Log.Count("Get CMIO plugin"), 1);
  facade->CreateCamera("Desk", "D1", {VideoResolutionType720p, VideoResolutionType1080p}, 0);
  EXPECT_EQ(m_Log.Count("CMIO CreateCamera result 0 "), 1);
  ASSERT_TRUE(test_common::WaitFor([&] { return m_Log.Count("found device Desk") == 1; }));
  ASSERT_TRUE(test_common::WaitFor([&] { return m_Log.Count("ConnectToAudioDevice AudioDeviceCreateIOProcID res = 0") == 1; }));
  const cf::CRef<CVPixelBufferRef> picture(media::CreateSurfacePixelBuffer(64, 48));
  // One already a camera tick late counts as a drop and never reaches the queue.
  int drops = -1;
  facade->PushVideoFrame("D1", picture.get(), 0, 1000, &drops, false);
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(m_Log.Count("----- resync"), 0);
  // One due a minute ahead, which no pause makes late, is queued.
  facade->PushVideoFrame("D1", picture.get(), 0, static_cast<int64_t>(mach_absolute_time()) + 60000000000, &drops,
                         false);
  EXPECT_EQ(drops, 1);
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
