/*
 * Records what a stream session hands to its frame observer, and builds sessions for tests. Each
 * video or audio callback appends one record under the observer's mutex, so the main thread can
 * read copies while other threads deliver. Picture pixels are copied only when keepPictures is
 * set. MakeSession gives a localhost session, and SetSourceOffset gives one clock-sync sample that
 * fixes how media ticks map to session ticks.
 */
#include "tests/session/SessionFixture.h"

#include <cstring>

void CCapturingObserver::OnVideoFrame(const std::string& id, CVPixelBufferRef picture, int64_t mediaTime,
                                      int64_t hostTimeNs, int* drops_out) {
  // The size is kept for every picture; the pixel vectors stay empty unless keepPictures is set.
  SVideo v{mediaTime, hostTimeNs, CVPixelBufferGetWidth(picture), CVPixelBufferGetHeight(picture), {}, {}};
  if (keepPictures) {
    CVPixelBufferLockBaseAddress(picture, kCVPixelBufferLock_ReadOnly);
    const auto* y = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(picture, 0));
    const auto* c = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(picture, 1));
    const size_t ys = CVPixelBufferGetBytesPerRowOfPlane(picture, 0);
    const size_t cs = CVPixelBufferGetBytesPerRowOfPlane(picture, 1);
    // Rows are stored packed at width bytes, while the source strides ys and cs may be wider,
    // hence the copy row by row. A 64x32 picture gives 2048 luma bytes, and 16 chroma rows of 64
    // bytes, 1024 in all.
    v.luma.resize(v.width * v.height);
    v.chroma.resize(v.width * (v.height / 2));
    for (size_t r = 0; r < v.height; ++r) std::memcpy(&v.luma[r * v.width], y + r * ys, v.width);
    for (size_t r = 0; r < v.height / 2; ++r) std::memcpy(&v.chroma[r * v.width], c + r * cs, v.width);
    // Pairs with the read-only lock above and comes before the record is stored.
    CVPixelBufferUnlockBaseAddress(picture, kCVPixelBufferLock_ReadOnly);
  }
  // Only the shared fields are written under the mutex; the pixel copy above runs unlocked. The
  // drops value is handed back to the session through drops_out in the same locked section.
  std::lock_guard<std::mutex> lock(m_Mutex);
  deviceId = id;
  m_Video.push_back(std::move(v));
  *drops_out = drops;
}

void CCapturingObserver::OnAudioFrame(const std::string& id, int64_t samplePosition, int64_t hostTime,
                                      uint64_t frameCount, const float* samples, uint64_t byteCount) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  deviceId = id;
  // The float count comes from byteCount, not frameCount: 1024 stereo frames give 8192 bytes and
  // 2048 floats.
  m_Audio.push_back({samplePosition, hostTime, frameCount, byteCount,
                     std::vector<float>(samples, samples + byteCount / sizeof(float))});
}

std::unique_ptr<QStreamSession> MakeSession(QStreamSession::IFrameObserver* observer, const SSessionOptions& o) {
  test_common::TestApp();
  // The local address is fixed to IPv4 localhost and the OS string to "test os", which reappears
  // in the videoStarted event the life-cycle tests check.
  return std::make_unique<QStreamSession>(o.id, o.cameraAddress, o.controlPort,
                                          QHostAddress(QHostAddress::LocalHost), o.resolution, observer, o.origin,
                                          o.kind, 0, QStringLiteral("test os"), o.latencyMs, QString(), false, o.hevc,
                                          nullptr);
}

void SetSourceOffset(QStreamSession& session, int64_t offset) {
  // Disconnecting input 0 first drops earlier samples, so this single sample decides the mapping.
  // With offset 0 the source reads 1440, the session's own tick, and T maps to T.
  session.onSynchroInputDisconnected(0);
  // Request at 1 ms, reply at 2 ms: H = 1440 ticks.
  session.onSynchroPacketReady(0, uint64_t(1440 - offset), 1000000, 2000000);
}
