#pragma once
// The protocol side of a ZVTP receiver, without sockets or threads: parses the
// source's datagrams, runs the output pass, builds the control datagram and ages
// the state. The receiver's receive thread owns one per run.
#include <atomic>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "transport/FrameReassembler.h"
#include "transport/ResendTracker.h"
#include "transport/SequenceExtender.h"
#include "transport/UDPReceiverConfig.h"
#include "transport/ZvtpMessages.h"

class CZvtpReceiverCore {
 public:
  // What the core needs of its receiver when the source accepts the session.
  class IHost {
   public:
    virtual void ZvtpUnknownCodec() = 0;
    virtual void ZvtpAccepted(uint32_t codec, const zvtp::SAccept& accept) = 0;
    virtual void ZvtpSendAcceptReply() = 0;

   protected:
    ~IHost() = default;
  };

  static constexpr size_t kMaxSessionEchoes = 512;

  CZvtpReceiverCore(const char* logName, const SUDPReceiverConfig& config, IHost* host,
                    std::atomic<bool>* accepted, int64_t nowNs);

  void ParseDatagram(const uint8_t* data, size_t size, int64_t arrivalNs);
  void OutputFrames(int64_t roundNs);
  // Fills `writer` (cleared first) with this round's control datagram.
  void BuildControl(zvtp::CDatagramWriter& writer, int64_t roundNs);
  void AgeOut(int64_t roundNs);

  bool HasReady() const { return m_Audio.HasReady() || m_Video.HasReady(); }
  void TakeReady(std::vector<CFrameReassembler::Handover>* audio, std::vector<CFrameReassembler::Handover>* video);

  const CFrameReassembler& Video() const { return m_Video; }
  const CFrameReassembler& Audio() const { return m_Audio; }
  CResendTracker& Tracker() { return m_Tracker; }
  const zvtp::SWidths& Widths() const { return m_Widths; }
  uint32_t TransportMode() const { return m_TransportMode; }

 private:
  void OnFragment(const zvtp::SMessage& message, int64_t arrivalNs);
  void OnAccept(const zvtp::SMessage& message);
  void OnStreamSession(const zvtp::SMessage& message);
  void OnFrameFlags(const zvtp::SMessage& message, int64_t arrivalNs);
  void OnControl(const zvtp::SMessage& message, int64_t arrivalNs);

  const char* m_LogName;
  SUDPReceiverConfig m_Config;
  IHost* m_pHost;
  std::atomic<bool>* m_pAccepted;
  zvtp::SWidths m_Widths;
  uint32_t m_TransportMode = 0;
  bool m_StatisticsWanted = false;
  CSequenceExtender m_PacketSequences;
  CResendTracker m_Tracker;
  CFrameReassembler m_Video;
  CFrameReassembler m_Audio;
  // (session id, stream) pairs to echo.
  std::set<std::pair<int32_t, uint8_t>> m_SessionEchoes;
  int64_t m_LastStatisticsNs;
};
