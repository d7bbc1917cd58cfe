// The manager's animation thread: while a device has users but no real picture,
// it gets the placeholder animation, one picture a tick whatever its number of
// users.
#include <pthread.h>

#include <chrono>

#include "decoder/Animation.h"
#include "session/AnimationPixelPool.h"
#include "session/AnimationTicks.h"
#include "session/StreamSessionsManager.h"

namespace {

constexpr size_t kWorkBytes = 1920 * 1080 * 2;
// Pictures per size: enough for what sink queues and camera users hold at
// 29.97 a second; when all are held the tick is skipped for that size.
constexpr size_t kPicturesPerSize = 4;

}  // namespace

void QStreamSessionsManager::AnimationThread() {
  pthread_setname_np(pthread_self(), "AnimationThread");
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint8_t> work(kWorkBytes, 0);
  std::vector<std::unique_ptr<CAnimationPixelPool>> pools(VideoResolutionType_count);
  for (size_t r = 0; r < pools.size(); ++r) {
    if (m_Animations[r].isEmpty()) continue;
    const SVideoResolution size = CVideoResolution::forType(VideoResolutionType(r));
    pools[r] = std::make_unique<CAnimationPixelPool>(size_t(size.width), size_t(size.height), kPicturesPerSize);
  }

  uint64_t k = 0;
  while (m_Run) {
    k = NextAnimationTick(k, (std::chrono::steady_clock::now() - start).count());
    const auto deadline = start + std::chrono::nanoseconds(AnimationTickDeadlineNs(k));
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      std::map<int32_t, std::vector<const std::string*>> groups;
      for (const auto& device : m_Devices)
        if (!device.second.clients.empty() && !device.second.framesReceived)
          groups[device.second.currentResolution].push_back(&device.first);
      for (const auto& group : groups) {
        if (!pools[size_t(group.first)]) continue;
        CVPixelBufferRef picture = pools[size_t(group.first)]->Take();
        if (!picture) continue;
        const QByteArray& file = m_Animations[size_t(group.first)];
        const int64_t presentationNs = int64_t(m_Clock.NowNs()) + kAnimationTickNs;
        const int64_t ticks = presentationNs * 3 / 3125;
        const size_t width = CVPixelBufferGetWidth(picture), height = CVPixelBufferGetHeight(picture);
        CVPixelBufferLockBaseAddress(picture, 0);
        const bool decoded =
            AnimationDecodeFrame(work.data(), work.size(), width * 2, uint32_t(k),
                                 reinterpret_cast<const uint8_t*>(file.constData()), size_t(file.size()));
        if (decoded)
          AnimationFrameToBiPlanar(work.data(), width * 2,
                                   static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(picture, 0)),
                                   CVPixelBufferGetBytesPerRowOfPlane(picture, 0),
                                   static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(picture, 1)),
                                   CVPixelBufferGetBytesPerRowOfPlane(picture, 1), width, height);
        CVPixelBufferUnlockBaseAddress(picture, 0);
        if (!decoded) continue;
        for (const std::string* id : group.second) {
          int drops = 0;
          m_VirtualCamera.PushVideoFrame(*id, picture, ticks, presentationNs, &drops, false);
        }
      }
    }
    std::this_thread::sleep_until(deadline);
  }
}
