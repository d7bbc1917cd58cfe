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
    // The mutex is held only to read which devices wait, never to draw or push:
    // a decoder's first real picture, which only tries the mutex, must find it
    // free to end the animation.
    for (int32_t size : AnimationSizes()) {
      if (!pools[size_t(size)]) continue;
      CVPixelBufferRef picture = pools[size_t(size)]->Take();
      if (!picture) continue;
      const QByteArray& file = m_Animations[size_t(size)];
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
      // Read again after drawing: a device whose real picture came meanwhile gets
      // none (one already on its way may still arrive).
      for (const std::string& id : AnimationDevices(size)) {
        int drops = 0;
        m_VirtualCamera.PushVideoFrame(id, picture, ticks, presentationNs, &drops, false);
      }
    }
    std::this_thread::sleep_until(deadline);
  }
}

bool QStreamSessionsManager::WantsAnimation(const SDeviceInfo& device) const {
  return !device.clients.empty() && !device.framesReceived;
}

std::set<int32_t> QStreamSessionsManager::AnimationSizes() {
  base::CLockGuard lock(m_Mutex);
  std::set<int32_t> sizes;
  for (const auto& device : m_Devices)
    if (WantsAnimation(device.second)) sizes.insert(device.second.currentResolution);
  return sizes;
}

std::vector<std::string> QStreamSessionsManager::AnimationDevices(int32_t size) {
  base::CLockGuard lock(m_Mutex);
  std::vector<std::string> ids;
  for (const auto& device : m_Devices)
    if (WantsAnimation(device.second) && device.second.currentResolution == size) ids.push_back(device.first);
  return ids;
}
