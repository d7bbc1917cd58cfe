#pragma once
// Receives one media session of one source over ZVTP and hands its complete,
// ordered audio and video frames to the observer. A receive thread owns the
// socket and the protocol state; a notifier thread calls the observer.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Mutex.h"
#include "base/ThreadAnnotations.h"
#include "transport/FrameReassembler.h"
#include "transport/MediaReceiver.h"
#include "transport/MediaReceiverObserver.h"
#include "transport/ThroughputMeter.h"
#include "transport/UDPReceiverConfig.h"
#include "transport/UDPReceiverStatistics.h"
#include "transport/UDPSocket.h"
#include "transport/ZvtpReceiverCore.h"

class CUDPReceiver : public IMediaReceiver, private CZvtpReceiverCore::IHost {
 public:
  using FrameInfo = CFrameReassembler::FrameInfo;
  using StreamContext = CFrameReassembler;

  // Throws std::runtime_error when the socket cannot be set up; no thread runs then.
  CUDPReceiver(IMediaReceiverObserver* observer, const std::string& localAddress, const std::string& sourceAddress,
               uint16_t sourcePort, const std::string& ownerName, const SUDPReceiverConfig& config);
  ~CUDPReceiver() override;
  CUDPReceiver(const CUDPReceiver&) = delete;
  CUDPReceiver& operator=(const CUDPReceiver&) = delete;

  void SetMediaFormat(uint32_t codec, uint32_t videoRateNumerator, uint32_t videoRateDenominator,
                      uint32_t audioRateNumerator, uint32_t audioRateDenominator, uint8_t channels) override;

 private:
  struct MediaFormat {
    uint32_t codec = 0;
    uint32_t videoRateNumerator = 0;
    uint32_t videoRateDenominator = 0;
    uint32_t audioRateNumerator = 0;
    uint32_t audioRateDenominator = 0;
    uint8_t channels = 0;
  };
  enum class EWait { kReadable, kTimeout, kError };

  void UDPReceiverThread();
  void ObserverNotifierThread();
  EWait WaitReadable(int timeoutMs, bool beforeAccept);
  void HandOver(CZvtpReceiverCore& core);

  void ZvtpUnknownCodec() override;
  void ZvtpAccepted(uint32_t codec, const zvtp::SAccept& accept) override;
  void ZvtpSendAcceptReply() override;

  UDPSocket m_Socket;
  const SUDPReceiverConfig m_Config;
  std::atomic<bool> m_Accepted{false};
  std::atomic<bool> m_Stop{false};
  MediaFormat m_MediaFormat;  // receive thread

  base::CMutex m_Mutex;
  std::condition_variable m_HandOverReady;
  std::vector<CFrameReassembler::Handover> m_AudioHandOver GUARDED_BY(m_Mutex);
  std::vector<CFrameReassembler::Handover> m_VideoHandOver GUARDED_BY(m_Mutex);
  SUDPReceiverStatistics m_Snapshot GUARDED_BY(m_Mutex);

  CThroughputMeter m_Meter;
  int64_t m_LastObserverStatisticsNs;  // notifier thread

  std::thread m_ReceiveThread;
  std::thread m_NotifierThread;
};
