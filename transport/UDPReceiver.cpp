/*
 * Receives a media stream over one connected UDP socket with two threads. The receive thread sends
 * hello datagrams until the core marks the stream accepted. It then runs rounds: wait up to 25 ms,
 * feed up to 50 datagrams to the core, output frames, send any control datagram, age out state and
 * queue ready frames. The notifier thread takes the queued frames, wraps them for the observer,
 * feeds the throughput meter and reports statistics. The two threads share the frame queues and
 * the statistics snapshot under m_Mutex.
 */
#include "transport/UDPReceiver.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "transport/CoreErrorLine.h"
#include "transport/ZvtpMessages.h"

namespace {

// The steady clock keeps every interval free of wall-clock changes.
int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Each run of a receive thread greets its source with a number of its own.
uint32_t TakeHelloCounter() {
  static std::mutex mutex;
  static uint32_t counter = 1;
  std::lock_guard<std::mutex> lock(mutex);
  // The count is taken under a function-local mutex, so concurrent receivers never share a number.
  return counter++;
}

// Failures that say nothing about the socket itself: a source not listening yet
// (ICMP port unreachable), a signal, a full buffer.
bool IsTransient(int error) {
  // Consulted only for the hello send; these errors keep the greeting loop going.
  return error == ECONNREFUSED || error == EINTR || error == EAGAIN || error == ENOBUFS;
}

bool SendDatagram(int descriptor, const uint8_t* data, size_t size) {
  // A partial send also counts as failure. errno is meaningful only when send returned -1.
  return send(descriptor, data, size, 0) == static_cast<ssize_t>(size);
}

constexpr int kHelloWaitMs = 500;
constexpr int kRoundWaitMs = 25;
constexpr int kDatagramsPerRound = 50;
// One nanosecond short of 3 s; with the strict comparison below, statistics go out once
// 3,000,000,000 ns have passed.
constexpr int64_t kObserverStatisticsIntervalNs = 2999999999;

}  // namespace

// The socket uses local port 0, so the system picks the port. The first three failures throw
// before any thread starts, so nothing needs joining.
CUDPReceiver::CUDPReceiver(IMediaReceiverObserver* observer, const std::string& localAddress,
                           const std::string& sourceAddress, uint16_t sourcePort, const std::string& ownerName,
                           const SUDPReceiverConfig& config)
    : IMediaReceiver(observer, ownerName, "UDPReceiver"),
      m_Socket(localAddress, 0),
      m_Config(config),
      m_LastObserverStatisticsNs(SteadyNowNs()) {
  if (!m_Socket.createDescriptor())
    throw std::runtime_error(std::string("CUDPReceiver::createDescriptor failed ") + strerror(errno));
  if (!m_Socket.connectRemote(sourceAddress, sourcePort, std::string()))
    throw std::runtime_error(std::string("CUDPReceiver::connect socket failed ") + strerror(errno));
  if (!m_Socket.setNonBlockMode())
    throw std::runtime_error(std::string("CUDPReceiver::setNonBlockMode failed ") + strerror(errno));
  // Watermark failures are only logged; reception goes on.
  if (!m_Socket.setSendLowWatermark(1))
    WriteCoreErrorLine("%s::setSendLowWatermark failed: %s", GetName(), strerror(errno));
  if (!m_Socket.setReceiveLowWatermark(1))
    WriteCoreErrorLine("%s::setReceiveLowWatermark failed: %s", GetName(), strerror(errno));
  m_ReceiveThread = std::thread(&CUDPReceiver::UDPReceiverThread, this);
  m_NotifierThread = std::thread(&CUDPReceiver::ObserverNotifierThread, this);
}

// The receive thread sees m_Stop only after its current hello wait or round. The notifier is woken
// after that join, and once it sees m_Stop it returns without taking the queues.
CUDPReceiver::~CUDPReceiver() {
  {
    base::CLockGuard lock(m_Mutex);
    m_Stop = true;
  }
  m_ReceiveThread.join();
  m_HandOverReady.notify_all();
  m_NotifierThread.join();
}

void CUDPReceiver::SetMediaFormat(uint32_t codec, uint32_t videoRateNumerator, uint32_t videoRateDenominator,
                                  uint32_t audioRateNumerator, uint32_t audioRateDenominator, uint8_t channels) {
  // A zero audio denominator ignores the accept: no format is stored and no connect call is made.
  // ZvtpAccepted still starts the meter.
  if (audioRateDenominator == 0) return;
  m_MediaFormat = {codec, videoRateNumerator, videoRateDenominator, audioRateNumerator, audioRateDenominator,
                   channels};
  m_pObserver->mediaReceiverOnConnect(codec, videoRateNumerator, videoRateDenominator, audioRateNumerator,
                                      audioRateDenominator, channels);
}

void CUDPReceiver::ZvtpUnknownCodec() {
  m_pObserver->mediaReceiverOnDidFailWithError("Wrong video format received from source", -100);
}

void CUDPReceiver::ZvtpAccepted(uint32_t codec, const zvtp::SAccept& accept) {
  SetMediaFormat(codec, accept.videoRateNumerator, accept.videoRateDenominator, accept.audioRate,
                 accept.audioRateDenominator, static_cast<uint8_t>(accept.channels));
  m_Meter.Start(SteadyNowNs());
}

void CUDPReceiver::ZvtpSendAcceptReply() {
  zvtp::CDatagramWriter reply(2);
  zvtp::WriteAcceptReply(reply);
  if (!SendDatagram(m_Socket.getDescriptor(), reply.Data(), reply.Size())) {
    const int error = errno;
    WriteCoreErrorLine("%s:: fd: %d Connected send() error: %d - %s", GetName(), m_Socket.getDescriptor(), error,
                       strerror(error));
  }
}

// Readiness counts a pending socket error as readable: the receive then takes it.
// Before the accept a refused hello only clears the error; a signal never ends a wait.
CUDPReceiver::EWait CUDPReceiver::WaitReadable(int timeoutMs, bool beforeAccept) {
  // The deadline is fixed once, so a wait resumed after EINTR or a cleared error only gets the
  // time left.
  const int64_t deadlineNs = SteadyNowNs() + int64_t(timeoutMs) * 1000000;
  for (;;) {
    const int64_t leftNs = deadlineNs - SteadyNowNs();
    // Rounded up so poll never gets 0 before the deadline. Example: 2,500,000 ns left gives 3 ms.
    const int leftMs = leftNs > 0 ? static_cast<int>((leftNs + 999999) / 1000000) : 0;
    pollfd entry = {m_Socket.getDescriptor(), POLLIN, 0};
    const int result = poll(&entry, 1, leftMs);
    if (result < 0) {
      if (errno == EINTR) {
        // A zero budget means the deadline has passed, so the wait ends instead of looping.
        if (leftMs == 0) return EWait::kTimeout;
        continue;
      }
      return EWait::kError;
    }
    if (result == 0) return EWait::kTimeout;
    if (beforeAccept && !(entry.revents & POLLIN) && (entry.revents & POLLERR)) {
      // A hello that came back refused: take the error off the socket and wait on,
      // the next hello follows when the wait is over.
      int error = 0;
      socklen_t length = sizeof(error);
      // Reading SO_ERROR clears the pending error, so the next poll does not report it again.
      getsockopt(m_Socket.getDescriptor(), SOL_SOCKET, SO_ERROR, &error, &length);
      if (leftMs == 0) return EWait::kTimeout;
      continue;
    }
    // After the accept, a pending error also lands here, and the next recv takes it.
    return EWait::kReadable;
  }
}

void CUDPReceiver::UDPReceiverThread() {
  pthread_setname_np(pthread_self(), std::string("UDPReceiverThread").substr(0, 15).c_str());
  m_Accepted = false;
  std::vector<uint8_t> buffer(zvtp::kMaxDatagram);
  // The core sets m_Accepted through the pointer when the source accepts.
  CZvtpReceiverCore core(GetName(), m_Config, this, &m_Accepted, SteadyNowNs());
  zvtp::CDatagramWriter hello(zvtp::kHelloSize);
  // The hello is built once per thread run, with that run's counter.
  zvtp::WriteHello(hello, m_Config, TakeHelloCounter());
  zvtp::CDatagramWriter control;
  const int fd = m_Socket.getDescriptor();

  for (;;) {
    if (!m_Accepted) {
      // The short-circuit reads errno only after a failed send. Only a failure that is not
      // transient ends the thread.
      if (!SendDatagram(fd, hello.Data(), hello.Size()) && !IsTransient(errno)) {
        WriteCoreErrorLine("%s:: fd: %d Non Connected send() error: %s", GetName(), fd, strerror(errno));
        break;
      }
      const EWait wait = WaitReadable(kHelloWaitMs, true);
      if (wait == EWait::kError) {
        WriteCoreErrorLine("%s:: fd: %d Non Connected select() error: %s", GetName(), fd, strerror(errno));
        break;
      }
      // On timeout the loop repeats the hello, about every 500 ms, until m_Stop is set.
      if (wait == EWait::kTimeout) {
        if (m_Stop) break;
        continue;
      }
    }
    // A timeout is not an error: the round still runs, and the non-blocking recv just fails.
    // Output, control and aging therefore run about every 25 ms even without data.
    if (WaitReadable(kRoundWaitMs, false) == EWait::kError) {
      WriteCoreErrorLine("%s:: fd: %d recv select() error: %s", GetName(), fd, strerror(errno));
      break;
    }
    for (int i = 0; i < kDatagramsPerRound; ++i) {
      const ssize_t received = recv(fd, buffer.data(), buffer.size(), 0);
      // A result under 2 bytes ends the batch, whether it is an error, an empty datagram or a
      // single byte.
      if (received < 2) break;
      core.ParseDatagram(buffer.data(), static_cast<size_t>(received), SteadyNowNs());
    }
    // One timestamp for the whole round keeps output, control and aging consistent.
    const int64_t roundNs = SteadyNowNs();
    core.OutputFrames(roundNs);
    core.BuildControl(control, roundNs);
    if (control.Size() != 0 && !SendDatagram(fd, control.Data(), control.Size()))
      WriteCoreErrorLine("%s:: fd: %d Ping send() error: %s", GetName(), fd, strerror(errno));
    core.AgeOut(roundNs);
    if (core.HasReady()) HandOver(core);
    if (m_Stop) break;
  }
  // On any exit the socket closes and the meter stops, so the rate counts only the time since the
  // accept.
  m_Accepted = false;
  m_Socket.close();
  m_Meter.Stop(SteadyNowNs());
}

void CUDPReceiver::HandOver(CZvtpReceiverCore& core) {
  std::vector<CFrameReassembler::Handover> audio;
  std::vector<CFrameReassembler::Handover> video;
  // Ready frames are taken from the core outside the lock; only the queue append and counter copy
  // hold it.
  core.TakeReady(&audio, &video);
  {
    base::CLockGuard lock(m_Mutex);
    // Frames are appended, so nothing is lost if the notifier has not drained the previous batch.
    m_AudioHandOver.insert(m_AudioHandOver.end(), audio.begin(), audio.end());
    m_VideoHandOver.insert(m_VideoHandOver.end(), video.begin(), video.end());
    m_Snapshot.audioFramesLost = core.Audio().LostFrames();
    m_Snapshot.videoFramesLost = core.Video().LostFrames();
    m_Snapshot.audioFramesRecovered = core.Audio().RecoveredFrames();
    m_Snapshot.videoFramesRecovered = core.Video().RecoveredFrames();
  }
  m_HandOverReady.notify_one();
}

void CUDPReceiver::ObserverNotifierThread() {
  pthread_setname_np(pthread_self(), std::string("UDPRecieverObserverNotifierThread").substr(0, 15).c_str());
  for (;;) {
    std::vector<CFrameReassembler::Handover> audio;
    std::vector<CFrameReassembler::Handover> video;
    SUDPReceiverStatistics snapshot;
    {
      base::CUniqueLock lock(m_Mutex);
      // Wakes for frames or stop; a wake-up for statistics alone never happens.
      lock.Wait(m_HandOverReady, [this]() REQUIRES(m_Mutex) {
        return m_Stop || !m_AudioHandOver.empty() || !m_VideoHandOver.empty();
      });
      if (m_Stop) return;
      // Both queues are swapped out, so observer calls run without m_Mutex and never block the
      // receive thread.
      audio.swap(m_AudioHandOver);
      video.swap(m_VideoHandOver);
      snapshot = m_Snapshot;
    }
    for (const auto& entry : audio) {
      // Audio frames are always marked key frames and are delivered before the video frames of the
      // same batch.
      auto frame = std::make_shared<CEncodedFrame>(entry.frame->timestamp, entry.frame->payload, true);
      m_pObserver->mediaReceiverOnAudioPacket(frame, entry.sessionId);
      m_Meter.AddBytes(frame->GetSize());
    }
    for (const auto& entry : video) {
      auto frame = std::make_shared<CEncodedFrame>(entry.frame->timestamp, entry.frame->payload, entry.frame->keyFrame);
      m_pObserver->mediaReceiverOnVideoPacket(frame, entry.sessionId);
      m_Meter.AddBytes(frame->GetSize());
    }
    const int64_t nowNs = SteadyNowNs();
    // Checked only after a batch, so statistics are sent only while frames keep arriving.
    if (nowNs - m_LastObserverStatisticsNs > kObserverStatisticsIntervalNs) {
      m_LastObserverStatisticsNs = nowNs;
      snapshot.throughputKbps = m_Meter.GetKbitsPerSecond(nowNs);
      m_pObserver->mediaReceiverOnStatistics(snapshot);
    }
  }
}
