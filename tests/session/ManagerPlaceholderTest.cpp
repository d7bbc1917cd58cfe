// The placeholder animation as a camera user sees it: the manager with its
// facade against the camera extension program, a camera-user child reading the
// virtual camera, pictures compared with the animation's own.
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "decoder/Animation.h"
#include "session/AnimationTicks.h"
#include "hosts/camera-user/FrameFile.h"
#include "tests/session/ExtensionFixture.h"
#include "vdevice/CMIOHelper.h"

namespace manager_test {
namespace {

// A camera user that asks for no size streams the first one offered: 1080p.
constexpr size_t kWidth = 1920, kHeight = 1080;
constexpr qint64 kRecordBytes = 32 + kWidth * kHeight * 3 / 2;  // head and planes

// The luma of every picture of the 1080p animation, by its hash.
QSet<QByteArray> AnimationLumas() {
  QFile file(QStringLiteral(":/animation/images/animation_1080p.bin"));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  std::vector<uint8_t> work(kWidth * kHeight * 2), luma(kWidth * kHeight), chroma(kWidth * kHeight / 2);
  QSet<QByteArray> hashes;
  for (uint32_t k = 0; k < 239; ++k) {
    EXPECT_TRUE(AnimationDecodeFrame(work.data(), work.size(), kWidth * 2, k,
                                     reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())));
    AnimationFrameToBiPlanar(work.data(), kWidth * 2, luma.data(), kWidth, chroma.data(), kWidth, kWidth, kHeight);
    hashes.insert(QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(luma.data()), int(luma.size())),
                                           QCryptographicHash::Md5));
  }
  return hashes;
}

class ManagerPlaceholderTest : public CExtensionFixture {
 protected:
  void TearDown() override {
    if (m_Decoder.joinable()) StopDecoder();
    CExtensionFixture::TearDown();
  }

  // Each picture the camera user got: 'A' a picture of the animation, 'R' the
  // source's, '?' anything else; less one 'A' right after the first 'R', which
  // the tick under way as the first real picture came may still deliver.
  QString KindsPastTheTickUnderWay() {
    const QSet<QByteArray> animation = AnimationLumas();
    const QByteArray real =
        QCryptographicHash::hash(QByteArray(int(kWidth * kHeight), char(128)), QCryptographicHash::Md5);
    QString kinds;
    for (const camera_user::SFrame& f : camera_user::ReadFrames(m_Frames.toUtf8().constData())) {
      EXPECT_EQ(f.head.width, kWidth);
      const QByteArray luma = QCryptographicHash::hash(
          QByteArray(reinterpret_cast<const char*>(f.planes.data()), int(kWidth * kHeight)), QCryptographicHash::Md5);
      kinds += animation.contains(luma) ? QLatin1Char('A') : luma == real ? QLatin1Char('R') : QLatin1Char('?');
    }
    const int firstReal = kinds.indexOf(QLatin1Char('R'));
    if (firstReal >= 0 && kinds.mid(firstReal + 1, 1) == QLatin1String("A")) kinds.remove(firstReal + 1, 1);
    return kinds;
  }

  // A source that sends nothing yet, and a camera user of `frames` pictures
  // that has had some of the animation.
  void StreamAnimation(int frames) {
    Add(QStringLiteral("dev-1"), 1);
    ASSERT_TRUE(Found(QStringLiteral("dev-1"), 1));
    StartCameraUser(frames);
    ASSERT_TRUE(WaitFor([&] { return Pictures() >= 4; }, Events(), kSlow));
  }
  // Pictures the camera user has written so far, and whether the last is the source's.
  qint64 Pictures() const { return QFileInfo(m_Frames).size() / kRecordBytes; }
  bool LastIsReal() const {
    QFile file(m_Frames);
    const qint64 count = Pictures();
    if (count == 0 || !file.open(QIODevice::ReadOnly) || !file.seek((count - 1) * kRecordBytes + 32)) return false;
    const QByteArray luma = file.read(qint64(kWidth * kHeight));
    return luma.size() == int(kWidth * kHeight) && luma.count(char(128)) == luma.size();
  }

  // The source's pictures, mid-grey, pushed at 30 a second as a decoder does;
  // `inTicks`: each a moment into a tick of the animation, while it is drawn.
  void StartDecoder(bool inTicks = false) {
    CVPixelBufferRef pixels = nullptr;
    ASSERT_EQ(CVPixelBufferCreate(nullptr, kWidth, kHeight, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, nullptr,
                                  &pixels),
              kCVReturnSuccess);
    m_Picture = cf::CRef<CVPixelBufferRef>(pixels);
    CVPixelBufferLockBaseAddress(pixels, 0);
    for (size_t plane = 0; plane < 2; ++plane)
      std::memset(CVPixelBufferGetBaseAddressOfPlane(pixels, plane), 128,
                  CVPixelBufferGetBytesPerRowOfPlane(pixels, plane) * CVPixelBufferGetHeightOfPlane(pixels, plane));
    CVPixelBufferUnlockBaseAddress(pixels, 0);
    m_Pushing = true;
    m_Decoder = std::thread([this, inTicks] {
      const CMonotonicClock clock;
      for (int64_t n = 0; m_Pushing; ++n) {
        if (inTicks) {
          const uint64_t tick = NextAnimationTick(0, (std::chrono::steady_clock::now() - m_AnimationStart).count());
          std::this_thread::sleep_until(m_AnimationStart + std::chrono::nanoseconds(AnimationTickDeadlineNs(tick)) +
                                        2ms);
        }
        int drops = 0;
        m_Manager->OnVideoFrame("dev-1", m_Picture.get(), n, int64_t(clock.NowNs()) + 33366666, &drops);
        if (!inTicks) std::this_thread::sleep_for(33ms);
      }
    });
  }
  void StopDecoder() {
    m_Pushing = false;
    m_Decoder.join();
  }

  cf::CRef<CVPixelBufferRef> m_Picture;
  std::atomic<bool> m_Pushing{false};
  std::thread m_Decoder;
};

// Pictures of the animation until real ones arrive, then only those (the tick
// under way may still deliver one); after a reset the animation is back.
TEST_F(ManagerPlaceholderTest, AnimationUntilRealPicturesAndAfterAReset) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "pictures stamped one period ahead arrive late under the thread sanitizer and are dropped";
#endif
  StreamAnimation(30);
  if (HasFatalFailure()) return;
  StartDecoder();
  ASSERT_TRUE(WaitFor([&] { return Pictures() >= 8 && LastIsReal(); }, Events(), kSlow));
  StopDecoder();
  m_Manager->ResetFramesReceived(QStringLiteral("dev-1"));
  ASSERT_TRUE(WaitFor([&] { return m_User.state() == QProcess::NotRunning; }, Events(), kSlow));

  const QString kinds = KindsPastTheTickUnderWay();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^A+R+A+$")).match(kinds).hasMatch()) << kinds.toStdString();
}

// A real picture coming while the animation thread draws or pushes a tick (as
// a source in step with its clock sends them all) ends the animation too: the
// thread leaves the mutex free meanwhile.
TEST_F(ManagerPlaceholderTest, RealPicturesComingWhileATickIsDrawnEndTheAnimation) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "pictures stamped one period ahead arrive late under the thread sanitizer and are dropped";
#endif
  StreamAnimation(45);
  if (HasFatalFailure()) return;
  StartDecoder(true);
  ASSERT_TRUE(WaitFor([&] { return m_User.state() == QProcess::NotRunning; }, Events(), kSlow));
  StopDecoder();

  const QString kinds = KindsPastTheTickUnderWay();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^A+R+$")).match(kinds).hasMatch()) << kinds.toStdString();
}

// The source goes, again and again, while its camera user streams and its
// decoder pushes; then the manager itself goes under a streaming camera user.
TEST_F(ManagerPlaceholderTest, SourceRemovedWhileItsCameraStreams) {
  for (int cycle = 0; cycle < 3; ++cycle) {
    Add(QStringLiteral("dev-1"), 1);
    ASSERT_TRUE(Found(QStringLiteral("dev-1"), cycle + 1));
    StartCameraUser(0);
    StartDecoder();
    ASSERT_TRUE(WaitFor([&] { return m_Manager->HasStartedClients(); }, Events(), kSlow));
    Drain(300ms);
    m_Manager->RemoveDevice(QStringLiteral("dev-1"));
    EXPECT_FALSE(m_Manager->HasStartedClients());
    StopDecoder();
    m_User.kill();
    m_User.waitForFinished();
  }
  EXPECT_TRUE(m_Manager->GetActiveDeviceId().isNull());

  // And the manager goes while a camera user streams the animation.
  Add(QStringLiteral("dev-1"), 1);
  ASSERT_TRUE(Found(QStringLiteral("dev-1"), 4));
  StartCameraUser(0);
  ASSERT_TRUE(WaitFor([&] { return m_Manager->HasStartedClients(); }, Events(), kSlow));
  m_Manager.reset();
}

}  // namespace
}  // namespace manager_test
