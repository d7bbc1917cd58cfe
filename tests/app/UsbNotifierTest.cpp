// The USB watch over simulated devices: the product's cameras present at start,
// attached and detached are reported by their normalised names; other devices
// are not; the watch runs one thread and ends promptly in any state.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <QStringList>
#include <QThread>
#include <fstream>
#include <memory>
#include <string>

#include "app/UsbDeviceNotifier.h"
#include "app/UsbMonitor.h"
#include "tests/common/TestApp.h"
#include "tests/common/UsbTestbed.h"

namespace {

using test_common::Drain;
using test_common::Events;
using test_common::WaitFor;

constexpr int kMaker = ZUNO_USB_MAKER_VENDOR_ID;
constexpr int kSecond = ZUNO_USB_SECOND_VENDOR_ID;
constexpr int kFirstProduct = ZUNO_USB_FIRST_PRODUCT_ID;
constexpr int kSecondProduct = ZUNO_USB_SECOND_PRODUCT_ID;
constexpr int kOtherVendor = 0x1234;

// Threads of this process named as the USB watch names its own.
int WatchThreads() {
  int count = 0;
  DIR* tasks = opendir("/proc/self/task");
  while (dirent* task = readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "UsbWatch") ++count;
  }
  closedir(tasks);
  return count;
}

// The lowest limit on descriptor numbers that leaves two free.
rlim_t TwoFreeDescriptorsBelow() {
  int free = 0;
  for (int fd = 0;; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && ++free == 2) return fd + 1;
}

class UsbNotifierTest : public testing::Test {
 protected:
  void SetUp() override {
    test_common::TestApp();
    m_Usb = std::make_unique<test_common::CUsbTestbed>();
    // Received by an object of the main thread: queued there, as the application gets them.
    QObject::connect(&m_Notifier, &QUsbDeviceNotifier::UsbDeviceAdded, &m_Receiver, [this](const QString& n) {
      m_OffMainThread |= QThread::currentThread() != m_Receiver.thread();
      m_Added << n;
    });
    QObject::connect(&m_Notifier, &QUsbDeviceNotifier::UsbDeviceRemoved, &m_Receiver, [this](const QString& n) {
      m_OffMainThread |= QThread::currentThread() != m_Receiver.thread();
      m_Removed << n;
    });
  }
  void TearDown() override {
    m_Notifier.Stop();
    EXPECT_FALSE(m_OffMainThread);
    m_Usb.reset();
  }

  std::unique_ptr<test_common::CUsbTestbed> m_Usb;
  QObject m_Receiver;
  QUsbDeviceNotifier m_Notifier;
  bool m_OffMainThread = false;
  QStringList m_Added;
  QStringList m_Removed;
};

TEST_F(UsbNotifierTest, ACameraPresentAtStartIsReportedByItsNormalisedName) {
  m_Usb->Plug("1-1", kOtherVendor, kFirstProduct, "Other Cam", false);
  m_Usb->Plug("1-2", kMaker, kFirstProduct, "Zuno Cam 7", false);
  m_Notifier.Start();
  ASSERT_TRUE(WaitFor([&] { return !m_Added.isEmpty(); }, Events()));
  Drain(std::chrono::milliseconds(100));
  EXPECT_EQ(m_Added, QStringList{"zuno-Cam-7"});
  EXPECT_TRUE(m_Removed.isEmpty());
}

TEST_F(UsbNotifierTest, AttachAndDetachOfTheProductsCamerasAreReportedAndNothingElse) {
  m_Notifier.Start();
  ASSERT_TRUE(WaitFor([] { return WatchThreads() == 1; }, Events()));
  m_Usb->Plug("1-1", kOtherVendor, kFirstProduct, "Other Cam");
  m_Usb->Plug("1-2", kMaker, 0x7777, "Unknown Product");
  const std::string any = m_Usb->Plug("1-3", kSecond, 0x4242, "Zuno Pro");
  const std::string second = m_Usb->Plug("1-4", kMaker, kSecondProduct, "Zuno Cam 2");
  ASSERT_TRUE(WaitFor([&] { return m_Added.size() == 2; }, Events()));
  EXPECT_EQ(m_Added, (QStringList{"zuno-Pro", "zuno-Cam-2"}));
  m_Usb->Unplug(second);
  m_Usb->Unplug(any);
  ASSERT_TRUE(WaitFor([&] { return m_Removed.size() == 2; }, Events()));
  Drain(std::chrono::milliseconds(100));
  EXPECT_EQ(m_Removed, (QStringList{"zuno-Cam-2", "zuno-Pro"}));
  EXPECT_EQ(m_Added.size(), 2);
}

TEST_F(UsbNotifierTest, ACameraWithoutAProductNameIsNotReported) {
  m_Notifier.Start();
  ASSERT_TRUE(WaitFor([] { return WatchThreads() == 1; }, Events()));
  testing::internal::CaptureStderr();
  m_Usb->Plug("1-1", kMaker, kFirstProduct, "");
  m_Usb->Plug("1-2", kMaker, kSecondProduct, "Zuno Cam");
  const bool seen = WaitFor([&] { return !m_Added.isEmpty(); }, Events());
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(seen);
  EXPECT_EQ(m_Added, QStringList{"zuno-Cam"});
  EXPECT_NE(errors.find("IORegistryEntryGetName\n"), std::string::npos) << errors;
}

TEST_F(UsbNotifierTest, StartingTwiceRunsOneThreadAndStopEndsIt) {
  m_Usb->Plug("1-1", kMaker, kFirstProduct, "Zuno Cam", false);
  m_Notifier.Start();
  m_Notifier.Start();
  ASSERT_TRUE(WaitFor([&] { return !m_Added.isEmpty(); }, Events()));
  Drain(std::chrono::milliseconds(100));
  EXPECT_EQ(WatchThreads(), 1);
  EXPECT_EQ(m_Added, QStringList{"zuno-Cam"});
  m_Notifier.Stop();
  EXPECT_EQ(WatchThreads(), 0);
  // Started again after a stop, it watches anew.
  m_Notifier.Start();
  ASSERT_TRUE(WaitFor([&] { return m_Added.size() == 2; }, Events()));
}

TEST_F(UsbNotifierTest, NeverStartedItEndsAtOnce) {
  QUsbDeviceNotifier idle;
  EXPECT_EQ(WatchThreads(), 0);
}

// No descriptor left for the notification port: registration fails, the thread
// ends early, and the teardown still finds a loop to stop and a thread to join.
// Without simulated devices: nothing else in the process may want a descriptor meanwhile.
TEST(UsbNotifierFailureTest, AFailedRegistrationEndsTheWatchAndTheTeardownReturns) {
  test_common::TestApp();
  {
    // The sanitizers check each type the first time they meet it, with
    // descriptors of their own: let them meet the watch's types while there are.
    QUsbDeviceNotifier warmUp;
    warmUp.Start();
    warmUp.Stop();
  }
  QUsbDeviceNotifier notifier;
  testing::internal::CaptureStderr();
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit tight = saved;
  tight.rlim_cur = TwoFreeDescriptorsBelow();  // the run loop's two, none for udev
  setrlimit(RLIMIT_NOFILE, &tight);
  notifier.Start();
  setrlimit(RLIMIT_NOFILE, &saved);
  notifier.Stop();
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, "IOServiceAddMatchingNotification failed for kIOMatchedNotification\n");
}

struct SNameCase {
  const char* registryName;
  const char* normalised;
};

class UsbNameTest : public testing::TestWithParam<SNameCase> {};

TEST_P(UsbNameTest, BlanksBecomeDashesAndTheFirstCharacterAZ) {
  EXPECT_EQ(CUsbMonitor::NormalisedName(GetParam().registryName), QString::fromUtf8(GetParam().normalised));
}

INSTANTIATE_TEST_SUITE_P(Names, UsbNameTest,
                         testing::Values(SNameCase{"Zuno Cam 7", "zuno-Cam-7"}, SNameCase{"Zuno  Cam", "zuno--Cam"},
                                         SNameCase{"ZunoCam", "zunoCam"}, SNameCase{"Y", "z"},
                                         SNameCase{" Cam", "zCam"}, SNameCase{"Äpfel Kamera", "zpfel-Kamera"},
                                         SNameCase{"", ""}));

}  // namespace
