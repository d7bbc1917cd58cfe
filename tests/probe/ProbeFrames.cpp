/*
 * Collects what a ZVTP media receiver reports (frames, the media format, errors and statistics)
 * under one mutex, so the receiver's callbacks and a waiting thread can share them. Each callback
 * updates its field and wakes m_Changed. Each getter returns a copy taken under the lock. WaitFor
 * tests a predicate over those getters until it holds or the timeout passes. Every frame is kept
 * as an SReceivedFrame that holds the camera's frame line, and the line can also be written to a
 * file as it arrives. ReceiverConfigFor derives all of the receiver's timing from one latency.
 */
#include "tests/probe/ProbeFrames.h"

#include "tests/peer/FrameLine.h"

namespace probe {

// Every interval follows from one latency; e.g. 200 gives key frames 400, both halves 100, a third
// of 66 (integer division), confirm and repeat 50, and statistics 250.
SUDPReceiverConfig ReceiverConfigFor(int32_t latencyMs) {
  SUDPReceiverConfig c;
  c.latencyMs = latencyMs;
  c.keyFrameLatencyMs = 2 * latencyMs;
  c.halfLatency1Ms = latencyMs / 2;
  c.halfLatency2Ms = latencyMs / 2;
  c.confirmIntervalMs = 50;
  c.repeatIntervalMs = 50;
  c.thirdLatencyMs = latencyMs / 3;
  c.statisticsIntervalMs = 250;
  return c;
}

void CProbeFrames::mediaReceiverOnConnect(uint32_t codec, uint32_t videoRateNumerator, uint32_t videoRateDenominator,
                                          uint32_t audioRateNumerator, uint32_t audioRateDenominator,
                                          uint8_t channels) {
  base::CLockGuard lock(m_Mutex);
  // Replaces any earlier format, so Format shows the latest connect.
  m_Format = SMediaFormat{codec, videoRateNumerator, videoRateDenominator, audioRateNumerator, audioRateDenominator,
                          channels};
  m_Changed.notify_all();
}

void CProbeFrames::mediaReceiverOnVideoPacket(const std::shared_ptr<CEncodedFrame>& frame, uint32_t mediaSessionId) {
  Record(peer::EMediaKind::Video, frame, mediaSessionId);
}

void CProbeFrames::mediaReceiverOnAudioPacket(const std::shared_ptr<CEncodedFrame>& frame, uint32_t mediaSessionId) {
  Record(peer::EMediaKind::Audio, frame, mediaSessionId);
}

void CProbeFrames::mediaReceiverOnDidFailWithError(const std::string& message, int32_t code) {
  base::CLockGuard lock(m_Mutex);
  // Stored as "message (code)", e.g. "timeout (-3)".
  m_Errors.push_back(message + " (" + std::to_string(code) + ")");
  m_Changed.notify_all();
}

void CProbeFrames::mediaReceiverOnStatistics(SUDPReceiverStatistics& statistics) {
  base::CLockGuard lock(m_Mutex);
  m_Statistics = statistics;
  ++m_StatisticsCalls;
  m_Changed.notify_all();
}

void CProbeFrames::Record(peer::EMediaKind kind, const std::shared_ptr<CEncodedFrame>& frame, uint32_t session) {
  // The frame line is built before taking the lock, so formatting the payload does not hold
  // m_Mutex.
  SReceivedFrame f{kind, frame->GetTimestamp(), frame->IsKeyFrame(), session,
                   peer::FrameLine(kind, frame->GetTimestamp(), static_cast<const uint8_t*>(frame->GetData()),
                                   frame->GetSize())};
  base::CLockGuard lock(m_Mutex);
  if (m_Out) {
    // Printed and flushed under the lock, so lines from video and audio callbacks never interleave
    // and reach a reader at once.
    std::fprintf(m_Out, "%s\n", f.line.c_str());
    std::fflush(m_Out);
  }
  m_Frames.push_back(std::move(f));
  // Host steady time when the frame was recorded, not the frame's own timestamp.
  m_LastFrame = std::chrono::steady_clock::now();
  m_Changed.notify_all();
}

std::vector<SReceivedFrame> CProbeFrames::Frames() const {
  base::CLockGuard lock(m_Mutex);
  return m_Frames;
}

std::vector<SReceivedFrame> CProbeFrames::Frames(peer::EMediaKind kind) const {
  std::vector<SReceivedFrame> out;
  // Filters one locked snapshot, so the result is consistent even while frames keep arriving.
  for (auto& f : Frames()) {
    if (f.kind == kind) out.push_back(f);
  }
  return out;
}

// Copies the matching frames just to count them, so the cost grows with the number recorded.
size_t CProbeFrames::Count(peer::EMediaKind kind) const { return Frames(kind).size(); }

std::optional<SMediaFormat> CProbeFrames::Format() const {
  base::CLockGuard lock(m_Mutex);
  return m_Format;
}

std::vector<std::string> CProbeFrames::Errors() const {
  base::CLockGuard lock(m_Mutex);
  return m_Errors;
}

size_t CProbeFrames::StatisticsCalls() const {
  base::CLockGuard lock(m_Mutex);
  return m_StatisticsCalls;
}

SUDPReceiverStatistics CProbeFrames::LastStatistics() const {
  base::CLockGuard lock(m_Mutex);
  return m_Statistics;
}

std::chrono::steady_clock::time_point CProbeFrames::LastFrameTime() const {
  base::CLockGuard lock(m_Mutex);
  return m_LastFrame;
}

bool CProbeFrames::WaitFor(const std::function<bool(const CProbeFrames&)>& pred,
                           std::chrono::milliseconds timeout) const {
  // The predicate reads through the public getters, so it runs without the lock;
  // short waits make up for a change that lands between the test and the wait.
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!pred(*this)) {
    // With a zero timeout the predicate is tested exactly once.
    if (std::chrono::steady_clock::now() >= until) return false;
    base::CUniqueLock lock(m_Mutex);
    // Waking after at most 20 ms bounds the delay from a notify that lands between the test and
    // the wait; the timeout can overshoot by about that slice plus the predicate's time.
    lock.WaitFor(m_Changed, std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace probe
