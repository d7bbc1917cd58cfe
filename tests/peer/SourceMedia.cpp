/*
 * Runs one media session: a thread waits for an application's hello, then sends pictures and sound
 * packets in order of their host due times, stamped from the responder's camera clock. The
 * destructor sets the stop flag under the mutex, wakes and joins the thread.
 */
#include "tests/peer/SourceMedia.h"

#include <chrono>

namespace peer {

SZvtpConfig CSourceMedia::Config() {
  SZvtpConfig z;
  z.audioSessionId = z.videoSessionId;  // one media session for both streams
  return z;
}

CSourceMedia::CSourceMedia(const SEncodedStreams& streams, const std::string& address)
    : m_Streams(streams), m_Clock(0, address), m_Sender(Config(), 0, address), m_Thread([this] { Run(); }) {}

CSourceMedia::~CSourceMedia() {
  {
    base::CLockGuard lock(m_Mutex);
    m_Stop = true;
  }
  m_Wake.notify_all();
  m_Thread.join();
}

bool CSourceMedia::SleepUntil(uint64_t ns) {
  base::CUniqueLock lock(m_Mutex);
  const uint64_t now = HostNowNs();
  if (ns > now) lock.WaitFor(m_Wake, std::chrono::nanoseconds(ns - now), [this]() REQUIRES(m_Mutex) { return m_Stop; });
  return !m_Stop;
}

void CSourceMedia::Run() {
  while (!m_Sender.WaitConnected(std::chrono::milliseconds(100))) {
    // SleepUntil(0) returns at once; it only checks for the session's end between connection
    // polls.
    if (!SleepUntil(0)) return;
  }
  // Stamps count the source's clock: 960 kHz ticks, 30 kHz for pictures, 48 kHz
  // for sound. Pictures come at 30000/1001 per second, sound in blocks of 1024.
  const uint64_t startNs = HostNowNs();
  const uint64_t startTicks = m_Clock.CameraTicksAt(startNs);
  const auto& video = m_Streams.video;
  const auto& audio = m_Streams.audio;
  for (uint64_t v = 0, a = 0;;) {
    // Example: v=3 is due 100100000 ns after start, three picture periods of 1001/30000 s.
    const uint64_t videoNs = v * 100100000 / 3;
    const uint64_t audioNs = a * 64000000 / 3;
    // Ties go to the picture; with no sound packets only pictures are sent.
    const bool picture = audio.empty() || videoNs <= audioNs;
    if (!SleepUntil(startNs + (picture ? videoNs : audioNs))) return;
    if (picture) {
      const auto& unit = video[v % video.size()];
      m_Sender.PushFrame(EMediaKind::Video, startTicks / 32 + v * 1001, unit.key, unit.data);
      ++v;
    } else {
      m_Sender.PushFrame(EMediaKind::Audio, startTicks / 20 + a * 1024, false, audio[a % audio.size()]);
      ++a;
    }
  }
}

}  // namespace peer
